#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>

#include "UiTestSupport.hpp"
#include "ZorvShared/VaultSync/Views/PassphraseSheet.hpp"
#include "ZorvShared/VaultSync/Views/SyncSettingsView.hpp"
#include "tests/Vault/VaultTestSupport.hpp"

namespace zorv {
namespace {

using uitest::named;

TEST(PassphraseSheetTest, FieldsButtonsAndWhatTheyHandOver) {
    uitest::app();
    struct Case {
        PassphraseSheetMode mode;
        const char* title;
        const char* commit;
        bool hasConfirm;
    };
    for (const Case& c : {Case{PassphraseSheetMode::enable, "Set master password", "Save", true},
                          Case{PassphraseSheetMode::change, "Change master password", "Save", true},
                          Case{PassphraseSheetMode::unlock, "Unlock vault", "Unlock", false}}) {
        SCOPED_TRACE(c.title);
        std::vector<std::pair<QString, std::optional<QString>>> commits;
        int cancels = 0;
        PassphraseSheet sheet(
            c.mode, [&](const QString& p, const std::optional<QString>& confirm) { commits.emplace_back(p, confirm); },
            [&] { ++cancels; });
        sheet.show();
        EXPECT_GE(sheet.minimumWidth(), 380);
        EXPECT_GE(sheet.minimumHeight(), 240);
        EXPECT_EQ(named<QLabel>(&sheet, "passphrase.title")->text(), c.title);
        auto* commit = named<QPushButton>(&sheet, "passphrase.commit");
        EXPECT_EQ(commit->text(), c.commit);
        EXPECT_EQ(named<QLineEdit>(&sheet, "passphrase.confirm") != nullptr, c.hasConfirm);
        EXPECT_EQ(named<QLineEdit>(&sheet, "passphrase.password")->echoMode(), QLineEdit::Password);

        // Empty: nothing to confirm, also by Return. One space is a password.
        EXPECT_FALSE(commit->isEnabled());
        QTest::keyClick(named<QLineEdit>(&sheet, "passphrase.password"), Qt::Key_Return);
        EXPECT_TRUE(commits.empty());
        QTest::keyClicks(named<QLineEdit>(&sheet, "passphrase.password"), " ");
        EXPECT_TRUE(commit->isEnabled());
        QTest::keyClick(named<QLineEdit>(&sheet, "passphrase.password"), Qt::Key_Return);
        ASSERT_EQ(commits.size(), 1u) << "Return confirms once";
        EXPECT_EQ(commits[0].first, " ");
        EXPECT_EQ(commits[0].second, c.hasConfirm ? std::optional<QString>(QString()) : std::nullopt);

        // The presenter's message shows under the fields; what was typed stays.
        auto* error = named<QLabel>(&sheet, "passphrase.error");
        EXPECT_TRUE(error->isHidden());
        sheet.setError(QString("Passwords don't match."));
        EXPECT_FALSE(error->isHidden());
        EXPECT_EQ(error->text(), "Passwords don't match.");
        EXPECT_EQ(named<QLineEdit>(&sheet, "passphrase.password")->text(), " ");

        QTest::mouseClick(named<QPushButton>(&sheet, "passphrase.cancel"), Qt::LeftButton);
        EXPECT_EQ(cancels, 1);
        EXPECT_EQ(commits.size(), 1u);
        EXPECT_TRUE(sheet.isVisible()) << "the presenter closes it";
    }
}

class SyncSettingsViewTest : public vaulttest::VaultFixture {
protected:
    void SetUp() override {
        uitest::app();
        VaultFixture::SetUp();
        vault = openVault();
        VaultSyncService::ProviderFactories factories;
        factories.googleDrive = [] { return std::unique_ptr<VaultSyncProvider>(std::make_unique<NullSyncProvider>()); };
        service = std::make_shared<VaultSyncService>(
            VaultSyncService::Dependencies{io.get_executor(), vault, UserDefaults::inMemory(), clock, factories});
        service->setGoogleAccessTokenProvider([](bool) -> Task<Result<std::string, VaultSyncError>> { co_return "t"; });
        model = SyncSettingsModel::create({io.get_executor(), service, vault, {}, "en"});
        view = std::make_unique<SyncSettingsView>(model, io.get_executor());
        view->resize(520, 640);
        view->show();
        settle();
    }
    void TearDown() override {
        view.reset();
        settle();
        model.reset();
        service.reset();
        VaultFixture::TearDown();
    }
    // Runs the model's executor and the UI's events until both are quiet.
    void settle() {
        for (int i = 0; i < 40; ++i) {
            io.restart();
            io.run_for(std::chrono::milliseconds(5));
            QApplication::processEvents();
        }
    }
    template <class W = QWidget>
    W* find(const char* name) const {
        return named<W>(view.get(), name);
    }
    PassphraseSheet* sheet() const { return view->passphraseSheet(); }
    // Confirms the open sheet and waits until the model has closed it, or shown its message.
    void commitSheet(bool closes) {
        QTest::mouseClick(named<QPushButton>(sheet(), "passphrase.commit"), Qt::LeftButton);
        drive([&] {
            QApplication::processEvents();
            return closes ? !sheet() : !named<QLabel>(sheet(), "passphrase.error")->isHidden();
        });
        settle();
    }
    void type(const char* field, const QString& text) {
        auto* edit = named<QLineEdit>(sheet(), field);
        edit->clear();
        QTest::keyClicks(edit, text);
    }

    std::shared_ptr<CredentialVault> vault;
    std::shared_ptr<VaultSyncService> service;
    std::shared_ptr<SyncSettingsModel> model;
    std::unique_ptr<SyncSettingsView> view;
};

TEST_F(SyncSettingsViewTest, PickingAProviderShowsThePasswordAndStatusSections) {
    auto* provider = find<QComboBox>("sync.provider");
    ASSERT_EQ(provider->count(), 3);
    EXPECT_EQ(provider->currentText(), "Off");
    auto* items = qobject_cast<QStandardItemModel*>(provider->model());
    EXPECT_FALSE(items->item(1)->isEnabled()) << "iCloud is not ready";
    EXPECT_FALSE(find("sync.icloudUnavailable")->isHidden());
    EXPECT_TRUE(find("sync.section.password")->isHidden());
    EXPECT_TRUE(find("sync.section.status")->isHidden());

    vault->upsert(vaulttest::profile("p1", "Office", 3389));
    Q_EMIT provider->activated(2);
    settle();
    EXPECT_EQ(service->provider(), VaultSyncService::Provider::googleDrive);
    EXPECT_FALSE(find("sync.section.password")->isHidden());
    EXPECT_FALSE(find("sync.section.status")->isHidden());
    EXPECT_EQ(find<QLabel>("sync.state")->text(), "Synced");
    EXPECT_TRUE(find("sync.detail")->isHidden());
    EXPECT_FALSE(find<QLabel>("sync.lastSynced")->text().isEmpty());
    EXPECT_NE(find<QLabel>("sync.lastSynced")->text(), "Never");
    EXPECT_TRUE(find<QPushButton>("sync.syncNow")->isEnabled());
    EXPECT_EQ(find<QPushButton>("sync.syncNow")->text(), QString::fromUtf8("Sync now"));

    // Setting a password through the sheet: the model's message, then success closes it.
    EXPECT_FALSE(find("sync.password.set")->isHidden());
    QTest::mouseClick(find<QPushButton>("sync.password.set"), Qt::LeftButton);
    settle();
    ASSERT_TRUE(sheet());
    EXPECT_EQ(sheet()->mode(), PassphraseSheetMode::enable);
    type("passphrase.password", "long enough");
    type("passphrase.confirm", "long enougH");
    commitSheet(false);
    ASSERT_TRUE(sheet());
    EXPECT_EQ(named<QLabel>(sheet(), "passphrase.error")->text(), "Passwords don't match.");
    type("passphrase.confirm", "long enough");
    commitSheet(true);
    EXPECT_FALSE(sheet());
    EXPECT_EQ(vault->keyMode(), CredentialVault::KeyMode::passphrase);
    EXPECT_FALSE(find("sync.password.unlocked")->isHidden());
    EXPECT_FALSE(find("sync.password.change")->isHidden());

    // Locked: the label and the recovery buttons of the state; "Unlock vault" opens the sheet.
    ASSERT_TRUE(run(vault->lock()));
    run(service->pull());
    settle();
    EXPECT_FALSE(find("sync.password.locked")->isHidden());
    EXPECT_EQ(find<QLabel>("sync.state")->text(), "Vault locked");
    EXPECT_FALSE(find<QPushButton>("sync.syncNow")->isEnabled());
    ASSERT_TRUE(find<QPushButton>("sync.recovery.unlockVault"));
    ASSERT_TRUE(find<QPushButton>("sync.recovery.disableSync"));
    EXPECT_EQ(find<QPushButton>("sync.recovery.unlockVault")->text(), "Unlock vault");
    QTest::mouseClick(find<QPushButton>("sync.recovery.unlockVault"), Qt::LeftButton);
    settle();
    ASSERT_TRUE(sheet());
    EXPECT_EQ(sheet()->mode(), PassphraseSheetMode::unlock);
    type("passphrase.password", "long enough");
    commitSheet(true);
    EXPECT_FALSE(sheet());
    EXPECT_TRUE(vault->isUnlocked());
    EXPECT_EQ(find<QLabel>("sync.state")->text(), "Synced");
    EXPECT_FALSE(find<QPushButton>("sync.recovery.unlockVault"));

    // "Disable sync" hides the sections at once.
    run(vault->lock());
    run(service->pull());
    settle();
    QTest::mouseClick(find<QPushButton>("sync.recovery.disableSync"), Qt::LeftButton);
    settle();
    EXPECT_EQ(provider->currentText(), "Off");
    EXPECT_TRUE(find("sync.section.status")->isHidden());
    EXPECT_EQ(service->provider(), VaultSyncService::Provider::none);
}

}  // namespace
}  // namespace zorv
