#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>

#include <boost/asio/io_context.hpp>

#include "MirroredVaultFixture.hpp"
#include "UiTestSupport.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"
#include "ZorvShared/Viewers/Views/CertificateVerifySheet.hpp"
#include "ZorvShared/Viewers/Views/RDPCredentialPromptSheet.hpp"

namespace zorv {
namespace {

using uitest::named;

RDPCertChallenge sampleChallenge(bool mismatch) {
    return {"rdp.example.com", 3389,    "rdp.example.com", "CN=rdp.example.com, O=Example", "CN=Example CA",
            "AB:CD:EF:01:23",  mismatch};
}

QString sheetLabelText(const QWidget* root, const QString& name) {
    auto* label = named<QLabel>(root, name);
    return label ? label->text() : QStringLiteral("(missing)");
}

// Collects the feedback waits instead of sleeping through them.
struct ManualTimers {
    std::vector<std::pair<int, std::function<void()>>> pending;
    CertificateVerifySheet::Scheduler scheduler() {
        return [this](int ms, std::function<void()> fire) { pending.emplace_back(ms, std::move(fire)); };
    }
};

TEST(CertificateVerifySheet, VariantsShowTheirTitleMessageWarningAndTint) {
    uitest::app();
    for (bool mismatch : {false, true}) {
        CertificateVerifySheet sheet(sampleChallenge(mismatch), {});
        EXPECT_EQ(sheetLabelText(&sheet, "rdp.cert.title"),
                  mismatch ? "Certificate changed" : "Unverified certificate");
        const QString message = sheetLabelText(&sheet, "rdp.cert.message");
        if (mismatch) {
            EXPECT_TRUE(
                message.startsWith("The server at rdp.example.com is presenting a different certificate"));
            EXPECT_TRUE(message.contains(QString::fromUtf8("renewed \u2014 or that you're connecting")));
        } else {
            EXPECT_EQ(message,
                      "Zorv has no record of this server's certificate. Verify the fingerprint with the "
                      "person who runs the server before you trust it.");
        }
        EXPECT_EQ(named<QWidget>(&sheet, "rdp.cert.warning") != nullptr, mismatch);
        auto* icon = named<ZorvSymbolView>(&sheet, "rdp.cert.icon");
        ASSERT_TRUE(icon);
        EXPECT_EQ(icon->symbolName(), mismatch ? SymbolName("exclamationmark.shield.fill")
                                               : SymbolName("exclamationmark.triangle.fill"));
        auto* remember = named<QPushButton>(&sheet, "rdp.cert.accept-remember");
        ASSERT_TRUE(remember);
        EXPECT_TRUE(remember->isDefault());
        EXPECT_EQ(remember->property("zorvTint").toString(),
                  tokenColor(mismatch ? ZorvColorToken::danger : ZorvColorToken::accent, &sheet).name());
    }
}

TEST(CertificateVerifySheet, ServerRowsShowOnlyWhatTheCertificateCarriesAsPlainText) {
    uitest::app();
    RDPCertChallenge bare{"", 3389, "", "", "", "", false};
    CertificateVerifySheet empty(bare, {});
    EXPECT_EQ(sheetLabelText(&empty, "rdp.cert.row.host"), "");
    EXPECT_EQ(sheetLabelText(&empty, "rdp.cert.row.port"), "3389");
    EXPECT_FALSE(named<QLabel>(&empty, "rdp.cert.row.common-name"));
    EXPECT_FALSE(named<QLabel>(&empty, "rdp.cert.row.subject"));
    EXPECT_FALSE(named<QLabel>(&empty, "rdp.cert.row.issuer"));
    EXPECT_TRUE(named<QLabel>(&empty, "rdp.cert.fingerprint"));

    auto marked = sampleChallenge(false);
    marked.subject = "CN=<b>evil</b>, O=" + std::string(300, 'x');
    CertificateVerifySheet full(marked, {});
    auto* subject = named<QLabel>(&full, "rdp.cert.row.subject");
    ASSERT_TRUE(subject);
    EXPECT_EQ(subject->textFormat(), Qt::PlainText);
    EXPECT_TRUE(subject->wordWrap());  // a long subject wraps instead of being cut off
    EXPECT_FALSE(named<QLabel>(&full, "rdp.cert.row.host")->wordWrap());
    EXPECT_EQ(sheetLabelText(&full, "rdp.cert.row.common-name"), "rdp.example.com");
}

TEST(CertificateVerifySheet, ButtonsAndKeysReportTheirDecisionAndNeverClose) {
    uitest::app();
    std::vector<std::pair<bool, bool>> decisions;
    CertificateVerifySheet sheet(sampleChallenge(true),
                                 [&](bool a, bool r) { decisions.emplace_back(a, r); });
    sheet.show();
    QApplication::processEvents();
    QTest::mouseClick(named<QPushButton>(&sheet, "rdp.cert.cancel"), Qt::LeftButton);
    QTest::keyClick(&sheet, Qt::Key_Escape);
    QTest::mouseClick(named<QPushButton>(&sheet, "rdp.cert.accept-once"), Qt::LeftButton);
    QTest::mouseClick(named<QPushButton>(&sheet, "rdp.cert.accept-remember"), Qt::LeftButton);
    QTest::keyClick(&sheet, Qt::Key_Return);
    const std::vector<std::pair<bool, bool>> expected = {
        {false, false}, {false, false}, {true, false}, {true, true}, {true, true}};
    EXPECT_EQ(decisions, expected);
    EXPECT_TRUE(sheet.isVisible());
}

TEST(CertificateVerifySheet, CopyPutsOnlyTheFingerprintOnTheClipboardAndShowsCopiedFor1200ms) {
    uitest::app();
    ManualTimers timers;
    CertificateVerifySheet sheet(sampleChallenge(false), {}, nullptr, timers.scheduler());
    sheet.show();
    QGuiApplication::clipboard()->setText("old");
    auto* copy = named<QPushButton>(&sheet, "rdp.cert.copy");
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->text(), "Copy");
    EXPECT_EQ(copy->accessibleName(), "Copy fingerprint");
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "AB:CD:EF:01:23");
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->formats(), QStringList{"text/plain"});
    EXPECT_TRUE(sheet.copiedFeedback());
    EXPECT_EQ(copy->text(), "Copied");

    // A tap on the fingerprint copies too; the earliest wait ends the feedback.
    QTest::mouseClick(named<QLabel>(&sheet, "rdp.cert.fingerprint"), Qt::LeftButton);
    ASSERT_EQ(timers.pending.size(), 2u);
    EXPECT_EQ(timers.pending[0].first, 1200);
    timers.pending[0].second();
    EXPECT_FALSE(sheet.copiedFeedback());
    EXPECT_EQ(copy->text(), "Copy");
    timers.pending[1].second();
    EXPECT_FALSE(sheet.copiedFeedback());

    CertificateVerifySheet blank(RDPCertChallenge{"h", 1, "", "", "", "", false}, {}, nullptr,
                                 timers.scheduler());
    blank.copyFingerprint();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "");
}

// A transport that records the answers it is given.
class RecordingTransport final : public RDPTransport {
public:
    explicit RecordingTransport(Executor e)
        : frames_(ValueStream<RDPFrame>::make(e, 4)),
          clipboard_(ValueStream<RDPClipboardEvent>::make(e, 16)),
          challenges_(ValueStream<RDPCertChallenge>::make(e, 1)),
          audio_(ValueStream<RDPAudioFrame>::make(e, 64)) {}
    const std::shared_ptr<ValueStream<RDPFrame>>& frames() const override { return frames_; }
    const std::shared_ptr<ValueStream<RDPClipboardEvent>>& clipboard() const override { return clipboard_; }
    const std::shared_ptr<ValueStream<RDPCertChallenge>>& certChallenges() const override {
        return challenges_;
    }
    const std::shared_ptr<ValueStream<RDPAudioFrame>>& audio() const override { return audio_; }
    std::optional<RDPError> lastRDPError() const override { return std::nullopt; }
    Task<Result<void, RDPError>> connect() override { co_return Result<void, RDPError>{}; }
    Task<void> disconnect() override { co_return; }
    void pause() override {}
    void resume() override {}
    void send(const RDPInput&) override {}
    void sendClipboard(const std::string&) override {}
    Result<void, RDPError> resize(double, double, double) override { return {}; }
    void setAudioEnabled(bool) override {}
    Task<void> resolveCertChallenge(RDPCertChallenge challenge, bool accept) override {
        answers.emplace_back(challenge.host, accept);
        co_return;
    }
    std::vector<std::pair<std::string, bool>> answers;

private:
    std::shared_ptr<ValueStream<RDPFrame>> frames_;
    std::shared_ptr<ValueStream<RDPClipboardEvent>> clipboard_;
    std::shared_ptr<ValueStream<RDPCertChallenge>> challenges_;
    std::shared_ptr<ValueStream<RDPAudioFrame>> audio_;
};

TEST(RDPCertificatePresenter, ShowsEachChallengeStoresARememberedPinAnswersAndCloses) {
    uitest::app();
    boost::asio::io_context io;
    auto transport = std::make_shared<RecordingTransport>(io.get_executor());
    std::vector<std::tuple<std::string, std::string, std::string>> stored;
    QWidget window;
    RDPCertificatePresenter presenter(
        transport, io.get_executor(), "profile-7",
        [&](const std::string& id, const std::string& key, const std::string& fp) {
            stored.emplace_back(id, key, fp);
        },
        &window);
    presenter.bind();
    auto pump = [&] {
        for (int i = 0; i < 3; ++i) {
            io.restart();
            io.poll();
            QApplication::processEvents();
        }
    };
    pump();
    auto challenge = sampleChallenge(false);
    challenge.host = "RDP.Example.com";
    transport->certChallenges()->push(challenge);
    pump();
    ASSERT_TRUE(presenter.sheet());
    EXPECT_TRUE(presenter.sheet()->isVisible());
    QTest::mouseClick(named<QPushButton>(presenter.sheet(), "rdp.cert.accept-remember"), Qt::LeftButton);
    pump();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0], std::make_tuple(std::string("profile-7"), std::string("rdp.example.com:3389"),
                                         std::string("AB:CD:EF:01:23")));
    ASSERT_EQ(transport->answers.size(), 1u);
    EXPECT_TRUE(transport->answers[0].second);
    EXPECT_FALSE(presenter.sheet() && presenter.sheet()->isVisible());

    // Accept once and cancel store nothing.
    for (const char* button : {"rdp.cert.accept-once", "rdp.cert.cancel"}) {
        transport->certChallenges()->push(sampleChallenge(true));
        pump();
        ASSERT_TRUE(presenter.sheet());
        QTest::mouseClick(named<QPushButton>(presenter.sheet(), button), Qt::LeftButton);
        pump();
    }
    EXPECT_EQ(stored.size(), 1u);
    ASSERT_EQ(transport->answers.size(), 3u);
    EXPECT_TRUE(transport->answers[1].second);
    EXPECT_FALSE(transport->answers[2].second);
    transport->certChallenges()->finish();
    pump();
}

// Wired to the vault, "Accept and remember" lands in the profile's accepted certificates.
class RDPCertificatePresenterVaultTest : public uitest::MirroredVaultFixture {};

TEST_F(RDPCertificatePresenterVaultTest, ARememberedCertificateIsStoredInTheProfile) {
    vault->upsert(vaulttest::profile("p1", "Office"));
    auto transport = std::make_shared<RecordingTransport>(io.get_executor());
    QWidget window;
    RDPCertificatePresenter presenter(transport, io.get_executor(), "p1", *mirror, &window);
    presenter.bind();
    transport->certChallenges()->push(sampleChallenge(false));
    settle([&] { return presenter.sheet() != nullptr; });
    QTest::mouseClick(named<QPushButton>(presenter.sheet(), "rdp.cert.accept-remember"), Qt::LeftButton);
    settle([&] { return transport->answers.size() == 1; });
    settleJobs();
    EXPECT_EQ(vault->profile("p1")->options.rdpAcceptedCertFingerprints,
              (std::map<std::string, std::string>{{"rdp.example.com:3389", "AB:CD:EF:01:23"}}));
    transport->certChallenges()->finish();
    settleJobs();
}

TEST(RDPCredentialPromptSheet, ConnectNeedsAPasswordAndAUserNameAndSubmitsTrimmedValues) {
    uitest::app();
    std::vector<std::tuple<QString, QString, QString, bool>> submitted;
    int cancels = 0;
    RDPCredentialPromptSheet sheet(
        "Office PC", "alice", "CORP", [&] { ++cancels; },
        [&](const QString& u, const QString& p, const QString& d, bool r) {
            submitted.emplace_back(u, p, d, r);
        });
    sheet.show();
    QApplication::processEvents();
    EXPECT_EQ(sheetLabelText(&sheet, "rdp.credentials.header"), "Sign in to Office PC");
    EXPECT_EQ(sheet.windowTitle(), "Enter Credentials");
    EXPECT_FALSE(sheet.rememberSwitch()->isChecked());
    EXPECT_EQ(sheet.passwordField()->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(sheet.connectButton()->isEnabled());  // a user name but no password
    QTest::keyClicks(sheet.passwordField(), "x");
    EXPECT_TRUE(sheet.connectButton()->isEnabled());

    sheet.usernameField()->setText("   ");
    EXPECT_FALSE(sheet.connectButton()->isEnabled());  // blank user name
    QTest::keyClick(&sheet, Qt::Key_Return);
    EXPECT_TRUE(submitted.empty());

    sheet.usernameField()->setText(" bob@example.com\n");
    sheet.passwordField()->setText("  ");  // a password of spaces counts and is kept as typed
    sheet.domainField()->setText(" \t ");
    sheet.rememberSwitch()->setChecked(true);
    QTest::mouseClick(sheet.connectButton(), Qt::LeftButton);
    QTest::keyClick(sheet.passwordField(), Qt::Key_Return);
    ASSERT_EQ(submitted.size(), 2u);
    EXPECT_EQ(submitted[0], std::make_tuple(QString("bob@example.com"), QString("  "), QString(""), true));
    EXPECT_EQ(submitted[1], submitted[0]);

    QTest::mouseClick(named<QPushButton>(&sheet, "rdp.credentials.cancel"), Qt::LeftButton);
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_EQ(cancels, 2);
    EXPECT_TRUE(sheet.isVisible());
}

}  // namespace
}  // namespace zorv
