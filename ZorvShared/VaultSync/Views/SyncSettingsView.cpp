#include "ZorvShared/VaultSync/Views/SyncSettingsView.hpp"

#include <boost/asio/post.hpp>

#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "ZorvShared/DesignSystem/Views/UiThread.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"
#include "ZorvShared/SSHSettings/Views/SSHSettingsSupport.hpp"
#include "ZorvShared/VaultSync/Views/PassphraseSheet.hpp"

namespace zorv {

namespace {

QString syncText(const char* source) { return QCoreApplication::translate("SyncSettings", source); }

AppearanceColor syncRed() { return AppearanceColor::fromHex("#DC2626", "#F87171"); }

AppearanceColor syncToneColor(SyncStateTone tone) {
    switch (tone) {
        case SyncStateTone::plain: return color(ZorvColorToken::textPrimary);
        case SyncStateTone::secondary: return sshsettingsui::secondaryGrey();
        case SyncStateTone::green: return sshsettingsui::trustedGreen();
        case SyncStateTone::orange: return sshsettingsui::untrustedAmber();
        case SyncStateTone::red: break;
    }
    return syncRed();
}

QWidget* syncSmallSpinner(QWidget* parent, const char* name) {
    auto* spinner = new QProgressBar(parent);
    spinner->setObjectName(QString::fromLatin1(name));
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(18, 6);
    return spinner;
}

QPushButton* syncButton(QWidget* parent, const QString& title, const char* name) {
    auto* button = new QPushButton(title, parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

ZorvLabel* syncCaption(QWidget* parent, const QString& text, AppearanceColor tint) {
    auto* label = new ZorvLabel(text, textFont(TextStyle::caption), tint, parent);
    label->setWordWrap(true);
    return label;
}

// "symbol label" in one colour: the vault's lock state.
QWidget* syncLockStateRow(QWidget* parent, SymbolName symbol, const QString& text, AppearanceColor tint,
                          const char* name) {
    auto* row = new QWidget(parent);
    row->setObjectName(QString::fromLatin1(name));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(new ZorvSymbolView(symbol, 14, tint, row));
    layout->addWidget(new ZorvLabel(text, textFont(TextStyle::body), tint, row));
    layout->addStretch(1);
    return row;
}

SecretBytes syncSecretOf(const QString& text) {
    QByteArray bytes = text.toUtf8();
    SecretBytes secret(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    bytes.fill('\0');
    return secret;
}

}  // namespace

SyncSettingsView::SyncSettingsView(std::shared_ptr<SyncSettingsModel> model, Executor modelExecutor, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), modelExecutor_(std::move(modelExecutor)) {
    setObjectName(QStringLiteral("sync-settings"));
    using Provider = VaultSyncService::Provider;
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(static_cast<int>(ZorvSpacing::md));

    // 1. Provider.
    auto* providerSection = new QWidget(this);
    auto providerFrame = sshsettingsui::makeSection(providerSection, syncText("Encrypted cloud sync"));
    provider_ = new QComboBox(providerSection);
    provider_->setObjectName(QStringLiteral("sync.provider"));
    for (Provider p : {Provider::none, Provider::iCloud, Provider::googleDrive}) {
        provider_->addItem(QString::fromUtf8(std::string(VaultSyncService::displayName(p))), static_cast<int>(p));
    }
    sshsettingsui::addLabelledRow(providerFrame.content, syncText("Provider"), provider_);
    auto* footer = new QVBoxLayout;
    footer->setSpacing(4);
    footer->addWidget(syncCaption(providerSection,
                              syncText("Zorv syncs connection metadata, tombstones, preferences, and SSH known-host "
                                       "metadata. Credentials stay local unless a separate credential-sync approval "
                                       "gate is enabled."),
                              color(ZorvColorToken::textPrimary)));
    iCloudNote_ = syncCaption(providerSection, syncText("iCloud sync is not available on this build."),
                          sshsettingsui::secondaryGrey());
    iCloudNote_->setObjectName(QStringLiteral("sync.icloudUnavailable"));
    footer->addWidget(iCloudNote_);
    providerFrame.content->addLayout(footer);
    page->addWidget(providerSection);
    connect(provider_, &QComboBox::activated, this, [this](int index) {
        const auto chosen = static_cast<Provider>(provider_->itemData(index).toInt());
        withModel([chosen](SyncSettingsModel& m) { m.pickProvider(chosen); });
    });

    // 2. Master password.
    passwordSection_ = new QWidget(this);
    passwordSection_->setObjectName(QStringLiteral("sync.section.password"));
    auto passwordFrame = sshsettingsui::makeSection(passwordSection_, syncText("Master password"));
    passwordSet_ = new QWidget(passwordSection_);
    {
        auto* layout = new QVBoxLayout(passwordSet_);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* set = syncButton(passwordSet_, syncText("Set master password\u2026"), "sync.password.set");
        layout->addWidget(set, 0, Qt::AlignLeft);
        layout->addWidget(syncCaption(passwordSet_,
                                  syncText("Without a master password, sync only works across your Apple devices via "
                                           "iCloud Keychain. Set one to also roam to Android, web, or new Apple "
                                           "accounts."),
                                  sshsettingsui::secondaryGrey()));
        connect(set, &QPushButton::clicked, this,
                [this] { withModel([](SyncSettingsModel& m) { m.openPassphraseSheet(PassphraseSheetMode::enable); }); });
    }
    passwordUnlocked_ = new QWidget(passwordSection_);
    {
        auto* layout = new QVBoxLayout(passwordUnlocked_);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(syncLockStateRow(passwordUnlocked_, "lock.open.fill", syncText("Vault unlocked"),
                                       sshsettingsui::trustedGreen(), "sync.password.unlocked"));
        auto* change = syncButton(passwordUnlocked_, syncText("Change master password\u2026"), "sync.password.change");
        auto* disable = syncButton(passwordUnlocked_, syncText("Disable master password (use iCloud Keychain only)"),
                                   "sync.password.disable");
        disable->setProperty("destructive", true);
        layout->addWidget(change, 0, Qt::AlignLeft);
        layout->addWidget(disable, 0, Qt::AlignLeft);
        connect(change, &QPushButton::clicked, this,
                [this] { withModel([](SyncSettingsModel& m) { m.openPassphraseSheet(PassphraseSheetMode::change); }); });
        connect(disable, &QPushButton::clicked, this,
                [this] { withModel([](SyncSettingsModel& m) { m.disableMasterPassword(); }); });
    }
    passwordLocked_ = new QWidget(passwordSection_);
    {
        auto* layout = new QVBoxLayout(passwordLocked_);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(syncLockStateRow(passwordLocked_, "lock.fill", syncText("Vault is locked"),
                                       sshsettingsui::untrustedAmber(), "sync.password.locked"));
        auto* unlock = syncButton(passwordLocked_, syncText("Unlock with master password\u2026"), "sync.password.unlock");
        layout->addWidget(unlock, 0, Qt::AlignLeft);
        connect(unlock, &QPushButton::clicked, this,
                [this] { withModel([](SyncSettingsModel& m) { m.openPassphraseSheet(PassphraseSheetMode::unlock); }); });
    }
    for (QWidget* content : {passwordSet_, passwordUnlocked_, passwordLocked_}) passwordFrame.content->addWidget(content);
    page->addWidget(passwordSection_);

    // 3. Status.
    statusSection_ = new QWidget(this);
    statusSection_->setObjectName(QStringLiteral("sync.section.status"));
    auto statusFrame = sshsettingsui::makeSection(statusSection_, syncText("Status"));
    auto* stateValue = new QWidget(statusSection_);
    {
        auto* layout = new QHBoxLayout(stateValue);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        spinner_ = syncSmallSpinner(stateValue, "sync.state.spinner");
        state_ = new ZorvLabel(QString(), textFont(TextStyle::body), color(ZorvColorToken::textPrimary), stateValue);
        state_->setObjectName(QStringLiteral("sync.state"));
        layout->addWidget(spinner_, 0, Qt::AlignVCenter);
        layout->addWidget(state_);
    }
    sshsettingsui::addLabelledRow(statusFrame.content, syncText("State"), stateValue);
    detail_ = syncCaption(statusSection_, QString(), sshsettingsui::secondaryGrey());
    detail_->setObjectName(QStringLiteral("sync.detail"));
    statusFrame.content->addWidget(detail_);
    recovery_ = new QWidget(statusSection_);
    recoveryLayout_ = new QVBoxLayout(recovery_);
    recoveryLayout_->setContentsMargins(0, 0, 0, 0);
    statusFrame.content->addWidget(recovery_);
    lastSynced_ = new ZorvLabel(QString(), textFont(TextStyle::body), sshsettingsui::secondaryGrey(), statusSection_);
    lastSynced_->setObjectName(QStringLiteral("sync.lastSynced"));
    sshsettingsui::addLabelledRow(statusFrame.content, syncText("Last synced"), lastSynced_);
    auto* syncRow = new QHBoxLayout;
    syncSpinner_ = syncSmallSpinner(statusSection_, "sync.syncNow.spinner");
    syncNow_ = syncButton(statusSection_, syncText("Sync now"), "sync.syncNow");
    syncRow->addWidget(syncSpinner_, 0, Qt::AlignVCenter);
    syncRow->addWidget(syncNow_);
    syncRow->addStretch(1);
    statusFrame.content->addLayout(syncRow);
    connect(syncNow_, &QPushButton::clicked, this, [this] { withModel([](SyncSettingsModel& m) { m.manualSync(); }); });
    page->addWidget(statusSection_);
    page->addStretch(1);

    render();
    // Every change of the model comes back here as a copy of what to draw.
    withModel([view = QPointer<SyncSettingsView>(this)](SyncSettingsModel& m) {
        auto push = [view, &m] { onUiThread(view, [view, screen = m.screen()]() mutable { view->setScreen(std::move(screen)); }); };
        m.onChange = push;
        push();
    });
}

SyncSettingsView::~SyncSettingsView() {
    delete sheet_.data();
    withModel([](SyncSettingsModel& m) { m.onChange = nullptr; });
}

void SyncSettingsView::withModel(std::function<void(SyncSettingsModel&)> work) {
    boost::asio::post(modelExecutor_, [model = model_, work = std::move(work)] { work(*model); });
}

void SyncSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    withModel([](SyncSettingsModel& m) { m.appear(); });
}

void SyncSettingsView::setScreen(SyncSettingsScreen screen) {
    screen_ = std::move(screen);
    render();
}

void SyncSettingsView::render() {
    const SyncSettingsScreen& s = screen_;
    {
        const QSignalBlocker quiet(provider_);
        auto* items = qobject_cast<QStandardItemModel*>(provider_->model());
        for (std::size_t i = 0; i < s.providers.size() && items; ++i) {
            if (auto* item = items->item(static_cast<int>(i))) item->setEnabled(s.providers[i].enabled);
        }
        provider_->setCurrentIndex(provider_->findData(static_cast<int>(s.pickedProvider)));
    }
    iCloudNote_->setVisible(s.showsICloudUnavailableNote);
    passwordSection_->setVisible(s.showsSyncSections);
    statusSection_->setVisible(s.showsSyncSections);
    passwordSet_->setVisible(s.masterPassword == MasterPasswordContent::setPassword);
    passwordUnlocked_->setVisible(s.masterPassword == MasterPasswordContent::unlocked);
    passwordLocked_->setVisible(s.masterPassword == MasterPasswordContent::locked);

    spinner_->setVisible(s.status.spinner);
    state_->setText(QString::fromStdString(s.status.text));
    state_->setColor(syncToneColor(s.status.tone));
    detail_->setText(QString::fromStdString(s.status.detail.value_or(std::string())));
    detail_->setVisible(s.status.detail.has_value());
    // The buttons follow the state: rebuilt only when their list changes, so a press is never lost
    // to a redraw.
    QStringList wanted;
    for (const auto& b : s.status.buttons) wanted << QString::fromStdString(b.id);
    if (recovery_->property("actions").toStringList() != wanted) {
        for (QPushButton* old : recovery_->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly)) delete old;
        for (const auto& b : s.status.buttons) {
            const std::string name = "sync.recovery." + b.id;
            auto* button = syncButton(recovery_, QString::fromStdString(b.title), name.c_str());
            recoveryLayout_->addWidget(button, 0, Qt::AlignLeft);
            connect(button, &QPushButton::clicked, this,
                    [this, action = b.action] { withModel([action](SyncSettingsModel& m) { m.recover(action); }); });
        }
        recovery_->setProperty("actions", wanted);
    }
    recovery_->setVisible(!s.status.buttons.empty());
    lastSynced_->setText(QString::fromStdString(s.lastSynced));
    syncSpinner_->setVisible(s.manualSyncInFlight);
    syncNow_->setText(s.manualSyncInFlight ? syncText("Syncing\u2026") : syncText("Sync now"));
    syncNow_->setEnabled(s.syncButtonEnabled);
    syncSheet();
}

void SyncSettingsView::syncSheet() {
    if (sheet_ && (!screen_.showingPassphraseSheet || sheet_->mode() != screen_.passphraseSheetMode)) {
        sheet_->hide();
        sheet_->deleteLater();
        sheet_.clear();
    }
    if (screen_.showingPassphraseSheet && !sheet_) {
        auto commit = [this](const QString& password, const std::optional<QString>& confirm) {
            std::optional<SecretBytes> confirmation;
            if (confirm) confirmation = syncSecretOf(*confirm);
            withModel([secret = syncSecretOf(password), confirmation = std::move(confirmation)](SyncSettingsModel& m) mutable {
                m.handlePassphrase(std::move(secret), std::move(confirmation));
            });
        };
        auto cancel = [this] { withModel([](SyncSettingsModel& m) { m.cancelPassphraseSheet(); }); };
        sheet_ = new PassphraseSheet(screen_.passphraseSheetMode, commit, cancel, this);
        sheet_->setModal(true);
        sheet_->show();
    }
    if (sheet_) {
        sheet_->setError(screen_.passphraseError ? std::optional<QString>(QString::fromStdString(*screen_.passphraseError))
                                                 : std::nullopt);
    }
}

}  // namespace zorv
