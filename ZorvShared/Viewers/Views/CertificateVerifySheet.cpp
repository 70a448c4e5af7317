#include "ZorvShared/Viewers/Views/CertificateVerifySheet.hpp"

#include <QClipboard>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "Platform/TaskHandle.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvSymbolIcons.hpp"
#include "ZorvShared/Vault/Views/CredentialVaultMirror.hpp"

namespace zorv {

namespace {

QFont certMonoCaption() {
    QFont f = toQFont(textFont(TextStyle::caption));
    f.setFamily(QStringLiteral("monospace"));
    f.setStyleHint(QFont::Monospace);
    return f;
}

ZorvLabel* certValueLabel(const QString& text, bool multiline, const QString& id) {
    auto* value = new ZorvLabel(text, textFont(TextStyle::caption), color(ZorvColorToken::textPrimary));
    value->setFont(certMonoCaption());
    value->setTextFormat(Qt::PlainText);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    value->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    value->setWordWrap(multiline);
    value->setObjectName(id);
    if (multiline) value->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    return value;
}

ZorvLabel* certSectionTitle(const QString& text) {
    auto* title = new ZorvLabel(text, textFont(TextStyle::footnote, FontWeight::semibold, true),
                                color(ZorvColorToken::textSecondary));
    return title;
}

// The fingerprint on a rounded box; a tap on it copies it.
class CertFingerprintBox : public ZorvLabel {
public:
    CertFingerprintBox(const QString& text, std::function<void()> onTap)
        : ZorvLabel(text, textFont(TextStyle::caption), color(ZorvColorToken::textPrimary)),
          onTap_(std::move(onTap)) {
        setFont(certMonoCaption());
        setTextFormat(Qt::PlainText);
        setTextInteractionFlags(Qt::TextSelectableByMouse);
        setWordWrap(true);
        setMargin(8);
        setObjectName(QStringLiteral("rdp.cert.fingerprint"));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(continuousRoundedRect(QRectF(rect()), 6),
                   tokenColor(ZorvColorToken::textPrimary, this, 0.08));
        p.end();
        ZorvLabel::paintEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        ZorvLabel::mouseReleaseEvent(event);
        if (event->button() == Qt::LeftButton && !hasSelectedText() && onTap_) onTap_();
    }

private:
    std::function<void()> onTap_;
};

}  // namespace

QString CertificateVerifySheet::titleText(bool isMismatch) {
    return isMismatch ? QStringLiteral("Certificate changed") : QStringLiteral("Unverified certificate");
}

QString CertificateVerifySheet::messageText(const RDPCertChallenge& challenge) {
    if (!challenge.isMismatch)
        return QStringLiteral(
            "Zorv has no record of this server's certificate. Verify the fingerprint with the person who "
            "runs the "
            "server before you trust it.");
    return QStringLiteral("The server at ") + QString::fromStdString(challenge.host) +
           QStringLiteral(
               " is presenting a different certificate than the one you previously trusted. This could mean "
               "the "
               "certificate was renewed \u2014 or that you're connecting to a different server.");
}

QString CertificateVerifySheet::warningText() {
    return QStringLiteral(
        "Only accept if you just rotated the server's certificate. Otherwise, cancel and investigate \u2014 "
        "the "
        "server may have been replaced, or someone could be intercepting your connection.");
}

CertificateVerifySheet::CertificateVerifySheet(RDPCertChallenge challenge, Decision onDecision,
                                               QWidget* parent, Scheduler schedule)
    : QDialog(parent),
      challenge_(std::move(challenge)),
      onDecision_(std::move(onDecision)),
      schedule_(std::move(schedule)) {
    if (!schedule_)
        schedule_ = [this](int ms, std::function<void()> fire) {
            QTimer::singleShot(ms, this, std::move(fire));
        };
    setWindowTitle(QStringLiteral("Certificate"));
    setObjectName(QStringLiteral("rdp.cert.sheet"));
    setMinimumSize(480, 460);
    resize(560, 460);
    const bool mismatch = challenge_.isMismatch;
    const ZorvColorToken tint = mismatch ? ZorvColorToken::danger : ZorvColorToken::warning;

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(20, 20, 20, 16);
    root->setSpacing(16);

    // Header: the variant's icon, the title and the message.
    auto* header = new QHBoxLayout;
    header->setSpacing(14);
    header->setContentsMargins(0, 4, 0, 4);
    auto* icon = new ZorvSymbolView(
        mismatch ? SymbolName("exclamationmark.shield.fill") : SymbolName("exclamationmark.triangle.fill"),
        40, color(tint));
    icon->setObjectName(QStringLiteral("rdp.cert.icon"));
    icon->setAccessibleName(QString());
    header->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    auto* title =
        new ZorvLabel(titleText(mismatch), ZorvTypography::sectionTitle, color(ZorvColorToken::textPrimary));
    title->setObjectName(QStringLiteral("rdp.cert.title"));
    auto* message = new ZorvLabel(messageText(challenge_), textFont(TextStyle::callout),
                                  color(ZorvColorToken::textSecondary));
    message->setObjectName(QStringLiteral("rdp.cert.message"));
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    texts->addWidget(title);
    texts->addWidget(message);
    header->addLayout(texts, 1);
    root->addLayout(header);

    // Server.
    root->addWidget(certSectionTitle(QStringLiteral("Server")));
    auto* rows = new QGridLayout;
    rows->setHorizontalSpacing(8);
    rows->setVerticalSpacing(6);
    rows->setColumnMinimumWidth(0, 110);
    rows->setColumnStretch(1, 1);
    int row = 0;
    auto addRow = [&](const QString& label, const std::string& value, bool multiline, const QString& id) {
        auto* name = new ZorvLabel(label, textFont(TextStyle::body), color(ZorvColorToken::textSecondary));
        name->setFixedWidth(110);
        name->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        rows->addWidget(name, row, 0, Qt::AlignTop);
        rows->addWidget(certValueLabel(QString::fromStdString(value), multiline, id), row, 1);
        ++row;
    };
    addRow(QStringLiteral("Host"), challenge_.host, false, QStringLiteral("rdp.cert.row.host"));
    addRow(QStringLiteral("Port"), std::to_string(challenge_.port), false,
           QStringLiteral("rdp.cert.row.port"));
    if (!challenge_.commonName.empty())
        addRow(QStringLiteral("Common name"), challenge_.commonName, false,
               QStringLiteral("rdp.cert.row.common-name"));
    if (!challenge_.subject.empty())
        addRow(QStringLiteral("Subject"), challenge_.subject, true, QStringLiteral("rdp.cert.row.subject"));
    if (!challenge_.issuer.empty())
        addRow(QStringLiteral("Issuer"), challenge_.issuer, true, QStringLiteral("rdp.cert.row.issuer"));
    root->addLayout(rows);

    // Fingerprint.
    auto* fingerprint = new QVBoxLayout;
    fingerprint->setSpacing(8);
    fingerprint->setContentsMargins(0, 4, 0, 4);
    auto* fpHeader = new QHBoxLayout;
    fpHeader->addWidget(new ZorvLabel(QStringLiteral("SHA-256 fingerprint"),
                                      textFont(TextStyle::callout, FontWeight::medium, true),
                                      color(ZorvColorToken::textPrimary)));
    fpHeader->addStretch(1);
    copyButton_ = new QPushButton;
    copyButton_->setObjectName(QStringLiteral("rdp.cert.copy"));
    copyButton_->setAccessibleName(QStringLiteral("Copy fingerprint"));
    copyButton_->setFont(toQFont(textFont(TextStyle::caption)));
    copyButton_->setAutoDefault(false);
    connect(copyButton_, &QPushButton::clicked, this, [this] { copyFingerprint(); });
    fpHeader->addWidget(copyButton_);
    fingerprint->addLayout(fpHeader);
    fingerprint->addWidget(new CertFingerprintBox(QString::fromStdString(challenge_.fingerprintSHA256),
                                                  [this] { copyFingerprint(); }));
    root->addLayout(fingerprint);
    setCopied(false);

    // Warning, for a changed certificate only.
    if (mismatch) {
        auto* warning = new QWidget;
        warning->setObjectName(QStringLiteral("rdp.cert.warning"));
        warning->setAutoFillBackground(true);
        QPalette pal = warning->palette();
        pal.setColor(QPalette::Window, toneColor(ZorvStatusTone::danger, this, 0.10));
        warning->setPalette(pal);
        auto* w = new QHBoxLayout(warning);
        w->setContentsMargins(10, 8, 10, 8);
        w->setSpacing(8);
        w->addWidget(new ZorvSymbolView("shield.lefthalf.filled.slash", 16, color(ZorvColorToken::danger)), 0,
                     Qt::AlignTop);
        auto* text =
            new ZorvLabel(warningText(), textFont(TextStyle::caption), color(ZorvColorToken::textPrimary));
        text->setWordWrap(true);
        w->addWidget(text, 1);
        root->addWidget(warning);
    }
    root->addStretch(1);

    // Buttons: cancel, accept once (secondary), accept and remember (default, Return).
    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("rdp.cert.cancel"));
    cancel->setAutoDefault(false);
    auto* once = new QPushButton(QStringLiteral("Accept once"));
    once->setObjectName(QStringLiteral("rdp.cert.accept-once"));
    once->setAutoDefault(false);
    auto* remember = new QPushButton(QStringLiteral("Accept and remember"));
    remember->setObjectName(QStringLiteral("rdp.cert.accept-remember"));
    remember->setDefault(true);
    QFont bold = remember->font();
    bold.setBold(true);
    remember->setFont(bold);
    const QColor rememberTint = tokenColor(mismatch ? ZorvColorToken::danger : ZorvColorToken::accent, this);
    remember->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; color: white; border-radius: 6px; "
                       "padding: 5px 14px; }")
            .arg(rememberTint.name()));
    remember->setProperty("zorvTint", rememberTint.name());
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    buttons->addWidget(once);
    buttons->addWidget(remember);
    root->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, [this] { decide(false, false); });
    connect(once, &QPushButton::clicked, this, [this] { decide(true, false); });
    connect(remember, &QPushButton::clicked, this, [this] { decide(true, true); });
}

void CertificateVerifySheet::decide(bool accept, bool remember) {
    if (onDecision_) onDecision_(accept, remember);
}

void CertificateVerifySheet::reject() {
    decide(false, false);
}

void CertificateVerifySheet::copyFingerprint() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(QString::fromStdString(challenge_.fingerprintSHA256));
    setCopied(true);
    // Each copy starts its own wait and none is cut short: the earliest ends the feedback.
    schedule_(copiedFeedbackMs, [guard = QPointer<CertificateVerifySheet>(this)] {
        if (guard) guard->setCopied(false);
    });
}

void CertificateVerifySheet::setCopied(bool copied) {
    copiedFeedback_ = copied;
    const QColor ink = tokenColor(ZorvColorToken::textPrimary, this);
    copyButton_->setText(copied ? QStringLiteral("Copied") : QStringLiteral("Copy"));
    copyButton_->setIcon(symbolIcon(copied ? SymbolName("checkmark") : SymbolName("doc.on.doc"), ink, 12));
}

// ---- Presenter

RDPPinStore vaultPinStore(CredentialVaultMirror& vault) {
    return [mirror = QPointer<CredentialVaultMirror>(&vault)](
               const std::string& profileId, const std::string& pinKey, const std::string& fingerprint) {
        if (!mirror) return;
        mirror->post([profileId, pinKey, fingerprint](CredentialVault& v) {
            v.updateCertFingerprint(profileId, pinKey, fingerprint);
        });
    };
}

RDPCertificatePresenter::RDPCertificatePresenter(std::shared_ptr<RDPTransport> transport, Executor executor,
                                                 std::string profileId, CredentialVaultMirror& vault,
                                                 QWidget* parent)
    : RDPCertificatePresenter(std::move(transport), std::move(executor), std::move(profileId),
                              vaultPinStore(vault), parent) {}

RDPCertificatePresenter::RDPCertificatePresenter(std::shared_ptr<RDPTransport> transport, Executor executor,
                                                 std::string profileId, RDPPinStore rememberPin,
                                                 QWidget* parent)
    : transport_(std::move(transport)),
      executor_(std::move(executor)),
      profileId_(std::move(profileId)),
      rememberPin_(std::move(rememberPin)),
      parent_(parent) {}

RDPCertificatePresenter::~RDPCertificatePresenter() {
    *alive_ = false;
    if (sheet_) sheet_->deleteLater();
}

void RDPCertificatePresenter::bind() {
    // The loop holds the stream only: the session's teardown finishes it, which ends the loop.
    auto stream = transport_->certChallenges();
    std::weak_ptr<bool> alive = alive_;
    QPointer<QWidget> context = parent_;
    spawnDetached(
        executor_,
        [](std::shared_ptr<ValueStream<RDPCertChallenge>> challenges, std::weak_ptr<bool> aliveToken,
           QPointer<QWidget> ui, RDPCertificatePresenter* self) -> Task<void> {
            while (auto challenge = co_await challenges->next()) {
                if (!ui) co_return;
                QMetaObject::invokeMethod(
                    ui.data(),
                    [aliveToken, self, c = std::move(*challenge)] {
                        if (auto a = aliveToken.lock(); a && *a) self->present(c);
                    },
                    Qt::QueuedConnection);
            }
        }(stream, alive, context, this),
        "rdp certificate challenges");
}

CertificateVerifySheet* RDPCertificatePresenter::present(const RDPCertChallenge& challenge) {
    if (sheet_) sheet_->deleteLater();
    auto* sheet = new CertificateVerifySheet(
        challenge, [this, challenge](bool accept, bool remember) { decided(challenge, accept, remember); },
        parent_);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet_ = sheet;
    sheet->show();
    return sheet;
}

void RDPCertificatePresenter::decided(const RDPCertChallenge& challenge, bool accept, bool remember) {
    rememberRDPCertificate(challenge, accept, remember, profileId_, rememberPin_);
    spawnDetached(
        executor_,
        [](std::shared_ptr<RDPTransport> transport, RDPCertChallenge c, bool acceptIt) -> Task<void> {
            co_await transport->resolveCertChallenge(std::move(c), acceptIt);
        }(transport_, challenge, accept),
        "rdp certificate answer");
    // done() hides without a close event, which would count as one more Cancel.
    if (sheet_) sheet_->done(accept ? QDialog::Accepted : QDialog::Rejected);
}

}  // namespace zorv
