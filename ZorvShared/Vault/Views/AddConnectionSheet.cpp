#include "ZorvShared/Vault/Views/AddConnectionSheet.hpp"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvFormField.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvPrimaryButton.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvStatusBadge.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvSymbolIcons.hpp"
#include "ZorvShared/Vault/Views/CredentialVaultMirror.hpp"
#include "ZorvShared/Vault/Views/ManualConnectionParts.hpp"

namespace zorv {

namespace {

using SheetKind = ConnectionProfile::Kind;

QString sheetText(const std::string& s) {
    return QString::fromStdString(s);
}

QString protocolDescription(SheetKind kind) {
    switch (kind) {
        case SheetKind::rdp: return QStringLiteral("Best for Windows Server 2019, Linux xrdp, and older Windows targets.");
        case SheetKind::ssh:
            return QStringLiteral(
                "Terminal access over SSH. Basic password and key auth are supported. Some features are still in beta.");
        case SheetKind::vnc:
            return QStringLiteral("Best for VNC servers such as macOS Screen Sharing, TigerVNC, or RealVNC.");
    }
    return {};
}

QString usernameHelper(SheetKind kind) {
    switch (kind) {
        case SheetKind::rdp: return QStringLiteral("You can leave credentials blank and enter them when connecting.");
        case SheetKind::ssh:
            return QStringLiteral("Enter a password or paste a private key below. Not all key formats are supported yet.");
        case SheetKind::vnc:
            return QStringLiteral("For macOS Screen Sharing, enter your Mac account name and password. Leave the username "
                                  "blank for servers that use a VNC password only.");
    }
    return {};
}

constexpr std::array<SheetKind, 3> kSheetKinds = {SheetKind::rdp, SheetKind::ssh, SheetKind::vnc};

int kindIndex(SheetKind kind) {
    return static_cast<int>(std::find(kSheetKinds.begin(), kSheetKinds.end(), kind) - kSheetKinds.begin());
}

QFrame* sheetDivider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    return line;
}

// The header's tile: the accent at 12 % behind the protocol's symbol.
class ManualHeaderTile : public QWidget {
public:
    explicit ManualHeaderTile(QWidget* parent = nullptr) : QWidget(parent) { setFixedSize(36, 36); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(continuousRoundedRect(QRectF(rect()), ZorvRadius::md), tokenColor(ZorvColorToken::accent, this, 0.12));
    }
};

}  // namespace

AddConnectionSheet::AddConnectionSheet(CredentialVaultMirror& vault, std::optional<ConnectionProfile> existing,
                                       std::optional<ConnectionCredential> existingCredential,
                                       AddConnectionSheetModel::OnSave onSave,
                                       AddConnectionSheetModel::OnCancel onCancel, QWidget* parent)
    : AddConnectionSheet(std::move(existing), std::move(existingCredential), std::move(onSave), std::move(onCancel),
                         vault.state().sshVault,
                         AddConnectionSheetModel::Environment{
                             [mirror = QPointer<CredentialVaultMirror>(&vault)](AddConnectionSheetModel::VaultJob job) {
                                 if (mirror) mirror->run(std::move(job));
                             },
                             {},
                             {}},
                         parent) {}

AddConnectionSheet::AddConnectionSheet(std::optional<ConnectionProfile> existing,
                                       std::optional<ConnectionCredential> existingCredential,
                                       AddConnectionSheetModel::OnSave onSave, AddConnectionSheetModel::OnCancel onCancel,
                                       const SSHVault& sshVault, AddConnectionSheetModel::Environment environment,
                                       QWidget* parent)
    : QDialog(parent),
      model_(std::move(existing), std::move(existingCredential), std::move(onSave), std::move(onCancel), sshVault,
             std::move(environment)) {
    setObjectName(QStringLiteral("manual.sheet"));
    setWindowTitle(model_.existing() ? QStringLiteral("Edit manual connection") : QStringLiteral("Add manual connection"));
    model_.onStateChanged = [this] { refresh(); };
    build();
    refresh();
}

AddConnectionSheet::~AddConnectionSheet() {
    model_.onStateChanged = nullptr;
    // The controls outlive the model by a moment (QWidget deletes its children last): nothing they
    // say while going may reach it.
    for (QObject* child : findChildren<QObject*>()) child->blockSignals(true);
}

QString AddConnectionSheet::primaryActionTitle() const {
    return model_.existing() ? QStringLiteral("Save changes") : QStringLiteral("Save profile");
}

void AddConnectionSheet::copyToPasteboard(const QString& text) {
    if (text.isEmpty()) return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

void AddConnectionSheet::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), tokenColor(ZorvColorToken::canvas, this));
}

// ---- building

void AddConnectionSheet::build() {
    setMinimumSize(560, 620);
    setMaximumWidth(680);
    resize(600, 620);
    auto* root = manualColumn(this, 0);
    root->addWidget(buildHeader());
    root->addWidget(sheetDivider());

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("manual.scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("manual.content"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(24);
    column->addWidget(buildProtocolSection());
    column->addWidget(buildDetailsSection());
    column->addWidget(buildSignInSection());
    column->addWidget(buildAdvancedSection());
    column->addStretch(1);
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    root->addWidget(scroll, 1);

    root->addWidget(sheetDivider());
    root->addWidget(buildFooter());

    auto* saveShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), this);
    connect(saveShortcut, &QShortcut::activated, this, [this] {
        if (saveButton_->isEnabled()) pressSave();
    });
}

QWidget* AddConnectionSheet::buildHeader() {
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(24, 16, 24, 16);
    row->setSpacing(16);
    auto* tile = new ManualHeaderTile;
    auto* tileLayout = new QHBoxLayout(tile);
    tileLayout->setContentsMargins(0, 0, 0, 0);
    headerSymbol_ = new ZorvSymbolView(systemImage(ConnectionProfile::Kind::rdp), 20,
                                       color(ZorvColorToken::accent), tile);
    headerSymbol_->setObjectName(QStringLiteral("manual.header.symbol"));
    tileLayout->addWidget(headerSymbol_, 0, Qt::AlignCenter);
    row->addWidget(tile, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto* title = new ZorvLabel(windowTitle(), textFont(TextStyle::title3, FontWeight::semibold, true),
                                color(ZorvColorToken::textPrimary));
    title->setObjectName(QStringLiteral("manual.header.title"));
    texts->addWidget(title);
    auto* subtitle = manualNote(QStringLiteral("Use this for RDP, SSH, or VNC targets that are not Zorv hosts."));
    texts->addWidget(subtitle);
    row->addLayout(texts, 1);
    row->addSpacing(12);
    return header;
}

QWidget* AddConnectionSheet::buildProtocolSection() {
    auto* section = new QWidget;
    auto* column = manualColumn(section, 12);
    column->addWidget(manualSectionTitle(QStringLiteral("Protocol")));
    QList<ManualSegmentedControl::Option> options;
    for (SheetKind kind : kSheetKinds) {
        options.append({toQString(voiceOverName(kind)), systemImage(kind),
                        QStringLiteral("manual.protocol.") + toQString(enumName(kind))});
    }
    protocolPicker_ = new ManualSegmentedControl(options, [this](int index) {
        model_.setKind(kSheetKinds[static_cast<std::size_t>(index)]);
        if (model_.kind() != SheetKind::ssh) trustedHostKeyExpanded_ = false;
        refresh();
    });
    protocolPicker_->setObjectName(QStringLiteral("manual.protocol"));
    column->addWidget(protocolPicker_);
    protocolDescription_ = manualNote(QString());
    protocolDescription_->setObjectName(QStringLiteral("manual.protocol.description"));
    column->addWidget(protocolDescription_);
    sshNotice_ = new ManualConnectionCallout(
        ZorvStatusTone::warning, QStringLiteral("SSH is in beta"),
        QStringLiteral("SSH terminal access works for basic sessions. Advanced features are in the section below."));
    sshNotice_->setObjectName(QStringLiteral("manual.protocol.sshNotice"));
    column->addWidget(sshNotice_);
    return section;
}

QWidget* AddConnectionSheet::buildDetailsSection() {
    auto* section = new QWidget;
    auto* column = manualColumn(section, 12);
    column->addWidget(manualSectionTitle(QStringLiteral("Connection details")));

    nameEdit_ = new QLineEdit;
    nameEdit_->setObjectName(QStringLiteral("manual.name"));
    nameEdit_->setPlaceholderText(QStringLiteral("Work PC"));
    connect(nameEdit_, &QLineEdit::textEdited, this, [this](const QString& text) {
        model_.setName(text.toStdString());
        refresh();
    });
    connect(nameEdit_, &QLineEdit::returnPressed, this, [this] {
        model_.focusedField = AddConnectionSheetModel::FocusedField::host;
        applyFocusRequest();
    });
    nameField_ = new ZorvFormField(QStringLiteral("Profile name"), std::nullopt, std::nullopt, nameEdit_);
    column->addWidget(nameField_);

    hostEdit_ = new QLineEdit;
    hostEdit_->setObjectName(QStringLiteral("manual.host"));
    hostEdit_->setPlaceholderText(QStringLiteral("192.168.1.25 or office-pc.local"));
    connect(hostEdit_, &QLineEdit::textEdited, this, [this](const QString& text) {
        model_.setHost(text.toStdString());
        refresh();
    });
    connect(hostEdit_, &QLineEdit::returnPressed, this, [this] {
        model_.focusedField = AddConnectionSheetModel::FocusedField::port;
        applyFocusRequest();
    });
    hostField_ = new ZorvFormField(QStringLiteral("Host or IP address"),
                                   QStringLiteral("Use the address you normally connect to on this network or VPN."),
                                   std::nullopt, hostEdit_);
    column->addWidget(hostField_);

    auto* portHolder = new QWidget;
    auto* portRow = new QHBoxLayout(portHolder);
    portRow->setContentsMargins(0, 0, 0, 0);
    portEdit_ = new QLineEdit;
    portEdit_->setObjectName(QStringLiteral("manual.port"));
    portEdit_->setFixedWidth(120);
    portEdit_->setAccessibleName(QStringLiteral("Port"));
    connect(portEdit_, &QLineEdit::textEdited, this, [this](const QString& text) {
        model_.setPort(text.toStdString());
        refresh();
    });
    portRow->addWidget(portEdit_);
    portRow->addStretch(1);
    portField_ = new ZorvFormField(QStringLiteral("Port"), std::nullopt, std::nullopt, portHolder);
    column->addWidget(portField_);
    return section;
}

QLineEdit* AddConnectionSheet::boundEdit(const char* objectName, const QString& placeholder,
                                         std::string AddConnectionSheetModel::*field, bool secret) {
    auto* edit = new QLineEdit;
    edit->setObjectName(QString::fromLatin1(objectName));
    edit->setPlaceholderText(placeholder);
    if (secret) edit->setEchoMode(QLineEdit::Password);
    connect(edit, &QLineEdit::textEdited, this, [this, field](const QString& text) {
        model_.*field = text.toStdString();
        refresh();
    });
    boundEdits_.emplace_back(edit, field);
    return edit;
}

QWidget* AddConnectionSheet::buildSignInSection() {
    auto* section = new QWidget;
    auto* column = manualColumn(section, 12);
    column->addWidget(manualSectionTitle(QStringLiteral("Sign in")));
    usernameField_ = new ZorvFormField(QStringLiteral("Username"), QString(), std::nullopt,
                                       boundEdit("manual.username", QStringLiteral("Optional"),
                                                 &AddConnectionSheetModel::username));
    vncUsernameField_ = new ZorvFormField(
        QStringLiteral("Username"), QString(), std::nullopt,
        boundEdit("manual.vnc.username", QStringLiteral("macOS account name (optional)"),
                  &AddConnectionSheetModel::username));
    column->addWidget(usernameField_);
    column->addWidget(vncUsernameField_);
    rdpPasswordField_ = new ZorvFormField(
        QStringLiteral("Password"), std::nullopt, std::nullopt,
        boundEdit("manual.password", QStringLiteral("Optional"), &AddConnectionSheetModel::password, true));
    vncPasswordField_ = new ZorvFormField(
        QStringLiteral("Password"), std::nullopt, std::nullopt,
        boundEdit("manual.vnc.password", QStringLiteral("Optional"), &AddConnectionSheetModel::password, true));
    column->addWidget(rdpPasswordField_);
    column->addWidget(vncPasswordField_);
    sshCredentials_ = buildSSHCredentialFields();
    column->addWidget(sshCredentials_);
    return section;
}

QWidget* AddConnectionSheet::buildSSHCredentialFields() {
    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("manual.ssh.credentials"));
    auto* column = manualColumn(block, 12);
    column->addWidget(new ZorvFormField(
        QStringLiteral("Identity"),
        QStringLiteral("Stores a reusable username and auth label in the encrypted SSH vault for this profile."),
        std::nullopt,
        boundEdit("manual.ssh.identity", QStringLiteral("Optional identity name"), &AddConnectionSheetModel::sshIdentityName)));

    authPicker_ = new ManualSegmentedControl(
        {{QStringLiteral("Password"), std::nullopt, QStringLiteral("manual.ssh.auth.password")},
         {QStringLiteral("Private key"), std::nullopt, QStringLiteral("manual.ssh.auth.privatekey")}},
        [this](int index) {
            model_.sshUsePrivateKey = index == 1;
            refresh();
        });
    authPicker_->setObjectName(QStringLiteral("manual.ssh.auth"));
    column->addWidget(authPicker_);

    keyGroup_ = new QWidget;
    auto* keyColumn = manualColumn(keyGroup_, 12);
    auto* keyFrame = new ManualFilledPanel(ZorvColorToken::surface, ZorvRadius::sm, true);
    auto* keyFrameLayout = new QVBoxLayout(keyFrame);
    keyFrameLayout->setContentsMargins(8, 8, 8, 8);
    privateKeyEdit_ = new QPlainTextEdit;
    privateKeyEdit_->setObjectName(QStringLiteral("manual.ssh.privateKey"));
    privateKeyEdit_->setFont(manualMonospacedCaption());
    privateKeyEdit_->setMinimumHeight(120);
    privateKeyEdit_->setFrameShape(QFrame::NoFrame);
    privateKeyEdit_->setTabChangesFocus(true);
    connect(privateKeyEdit_, &QPlainTextEdit::textChanged, this, [this] {
        if (refreshing_) return;
        model_.sshPrivateKeyPEM = privateKeyEdit_->toPlainText().toStdString();
    });
    keyFrameLayout->addWidget(privateKeyEdit_);
    keyColumn->addWidget(new ZorvFormField(
        QStringLiteral("Private key"),
        QStringLiteral("Paste your PEM-encoded private key. Not all key formats are supported yet."), std::nullopt,
        keyFrame));
    privateKeyEdit_->setAccessibleName(QStringLiteral("Private key"));
    savedPrivateKey_ = new ManualSavedSecretRow(QStringLiteral("Saved private key"), [this] {
        model_.sshClearSavedPrivateKey = !model_.sshClearSavedPrivateKey;
        refresh();
    });
    savedPrivateKey_->setObjectName(QStringLiteral("savedSecret.privateKey"));
    keyColumn->addWidget(savedPrivateKey_);
    keyColumn->addWidget(new ZorvFormField(QStringLiteral("Key passphrase"), std::nullopt, std::nullopt,
                                           boundEdit("manual.ssh.keyPassphrase", QStringLiteral("Optional"),
                                                     &AddConnectionSheetModel::sshPrivateKeyPassphrase, true)));
    savedPassphrase_ = new ManualSavedSecretRow(QStringLiteral("Saved key passphrase"), [this] {
        model_.sshClearSavedPrivateKeyPassphrase = !model_.sshClearSavedPrivateKeyPassphrase;
        refresh();
    });
    savedPassphrase_->setObjectName(QStringLiteral("savedSecret.keyPassphrase"));
    keyColumn->addWidget(savedPassphrase_);
    column->addWidget(keyGroup_);

    passwordGroup_ = new QWidget;
    auto* passwordColumn = manualColumn(passwordGroup_, 12);
    passwordColumn->addWidget(new ZorvFormField(
        QStringLiteral("Password"), std::nullopt, std::nullopt,
        boundEdit("manual.password", QStringLiteral("Optional"), &AddConnectionSheetModel::password, true)));
    savedPassword_ = new ManualSavedSecretRow(QStringLiteral("Saved SSH password"), [this] {
        model_.sshClearSavedPassword = !model_.sshClearSavedPassword;
        refresh();
    });
    savedPassword_->setObjectName(QStringLiteral("savedSecret.password"));
    passwordColumn->addWidget(savedPassword_);
    column->addWidget(passwordGroup_);
    return block;
}

QWidget* AddConnectionSheet::buildFooter() {
    auto* footer = new ManualFilledPanel(ZorvColorToken::surface, 0, false);
    footer->setObjectName(QStringLiteral("manual.footer"));
    auto* column = new QVBoxLayout(footer);
    column->setContentsMargins(24, 16, 24, 16);
    column->setSpacing(16);
    auto* note = new QHBoxLayout;
    note->setSpacing(12);
    note->addWidget(new ZorvSymbolView("lock.shield", 16, color(ZorvColorToken::accent)), 0, Qt::AlignTop);
    note->addWidget(manualNote(QStringLiteral("Credentials are encrypted on this device. Sync uses your enabled cloud provider.")), 1);
    column->addLayout(note);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("manual.cancel"));
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    saveButton_ = new ZorvPrimaryButton(primaryActionTitle());
    saveButton_->setObjectName(QStringLiteral("manual.save"));
    connect(saveButton_, &QAbstractButton::clicked, this, [this] { pressSave(); });
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    buttons->addSpacing(16);
    buttons->addWidget(saveButton_);
    column->addLayout(buttons);
    return footer;
}

// ---- behaviour

void AddConnectionSheet::reject() {
    model_.cancel();
}

void AddConnectionSheet::pressSave() {
    QPointer<AddConnectionSheet> alive(this);
    model_.save();  // may deliver at once when the vault runs on this thread
    if (!alive) return;
    refresh();
    applyFocusRequest();
}

void AddConnectionSheet::applyFocusRequest() {
    if (!model_.focusedField) return;
    switch (*model_.focusedField) {
        case AddConnectionSheetModel::FocusedField::name: nameEdit_->setFocus(Qt::OtherFocusReason); break;
        case AddConnectionSheetModel::FocusedField::host: hostEdit_->setFocus(Qt::OtherFocusReason); break;
        case AddConnectionSheetModel::FocusedField::port: portEdit_->setFocus(Qt::OtherFocusReason); break;
    }
}

void AddConnectionSheet::setFieldMessages(int index, ZorvFormField* field, std::optional<QString> helper,
                                          std::optional<QString> error) {
    auto wanted = std::make_pair(helper, error);
    auto& shown = shownMessages_[static_cast<std::size_t>(index)];
    if (shown && *shown == wanted) return;
    shown = wanted;
    field->setMessages(std::move(helper), std::move(error));
}

void AddConnectionSheet::refresh() {
    refreshing_ = true;
    const SheetKind kind = model_.kind();
    const bool rdp = kind == SheetKind::rdp;
    const bool ssh = kind == SheetKind::ssh;
    const bool vnc = kind == SheetKind::vnc;
    headerSymbol_->setSymbol(systemImage(kind));
    protocolPicker_->setSelected(kindIndex(kind));
    protocolDescription_->setText(protocolDescription(kind));
    sshNotice_->setVisible(ssh);

    auto syncText = [](QLineEdit* edit, const std::string& value) {
        const QString text = sheetText(value);
        if (edit->text() != text) edit->setText(text);
    };
    syncText(nameEdit_, model_.name());
    syncText(hostEdit_, model_.host());
    syncText(portEdit_, model_.port());
    for (const auto& [edit, field] : boundEdits_) syncText(edit, model_.*field);
    const QString defaultPortText = QString::number(defaultPort(kind));
    portEdit_->setPlaceholderText(defaultPortText);
    const ManualConnectionValidation check = model_.validation();
    auto shownError = [&](const std::optional<std::string>& error) -> std::optional<QString> {
        if (!model_.attemptedSave() || !error) return std::nullopt;
        return sheetText(*error);
    };
    setFieldMessages(0, nameField_, std::nullopt, shownError(check.nameError));
    setFieldMessages(1, hostField_, QStringLiteral("Use the address you normally connect to on this network or VPN."),
                     shownError(check.hostError));
    setFieldMessages(2, portField_, QStringLiteral("Default: ") + defaultPortText, shownError(check.portError));

    usernameField_->setVisible(!vnc);
    vncUsernameField_->setVisible(vnc);
    setFieldMessages(3, vnc ? vncUsernameField_ : usernameField_, usernameHelper(kind), std::nullopt);
    shownMessages_[3].reset();  // the two username fields share the slot
    rdpPasswordField_->setVisible(rdp);
    vncPasswordField_->setVisible(vnc);
    sshCredentials_->setVisible(ssh);

    authPicker_->setSelected(model_.sshUsePrivateKey ? 1 : 0);
    keyGroup_->setVisible(model_.sshUsePrivateKey);
    passwordGroup_->setVisible(!model_.sshUsePrivateKey);
    if (privateKeyEdit_->toPlainText() != sheetText(model_.sshPrivateKeyPEM))
        privateKeyEdit_->setPlainText(sheetText(model_.sshPrivateKeyPEM));
    savedPassword_->setVisible(model_.existingSSHCredentialHasPassword());
    savedPassword_->setClear(model_.sshClearSavedPassword);
    savedPrivateKey_->setVisible(model_.existingSSHCredentialHasPrivateKey());
    savedPrivateKey_->setClear(model_.sshClearSavedPrivateKey);
    savedPassphrase_->setVisible(model_.existingSSHCredentialHasPrivateKeyPassphrase());
    savedPassphrase_->setClear(model_.sshClearSavedPrivateKeyPassphrase);

    advancedHeader_->setExpanded(model_.advancedExpanded);
    advancedContent_->setVisible(model_.advancedExpanded);
    rdpAdvanced_->setVisible(rdp);
    sshAdvanced_->setVisible(ssh);
    vncAdvanced_->setVisible(vnc);
    unsafeHeader_->setExpanded(model_.unsafeCertificateExpanded);
    unsafeContent_->setVisible(model_.unsafeCertificateExpanded);
    ignoreCert_->setChecked(model_.rdpIgnoreCert);
    unverifiedBadge_->setVisible(model_.rdpIgnoreCert);
    strictHostKey_->setChecked(model_.sshStrictHostKeyChecking);
    if (hostKeyHeader_) {
        hostKeyHeader_->setExpanded(trustedHostKeyExpanded_);
        hostKeyContent_->setVisible(trustedHostKeyExpanded_);
    }
    notActiveHeader_->setExpanded(model_.sshAdvancedExpanded);
    notActiveContent_->setVisible(model_.sshAdvancedExpanded);
    proxyKind_->setCurrentIndex(proxyKind_->findData(sheetText(model_.sshProxyKind)));  // -1 for another text
    proxyFields_->setVisible(model_.sshProxyKind != "none");
    proxyPort_->setPlaceholderText(model_.sshProxyKind == "http" ? QStringLiteral("8080") : QStringLiteral("1080"));
    vncOverSSH_->setChecked(model_.vncOverSSH);

    saveButton_->setText(primaryActionTitle());
    saveButton_->setEnabled(!model_.saveButtonDisabled() && !model_.saveInFlight());
    refreshing_ = false;
    syncAlert();
}

void AddConnectionSheet::syncAlert() {
    const auto& conflict = model_.duplicateConflict();
    if (!conflict) {
        if (alert_) {
            QMessageBox* box = alert_;
            alert_ = nullptr;
            box->disconnect(this);
            box->close();
            box->deleteLater();
        }
        return;
    }
    if (alert_) return;
    alert_ = new QMessageBox(this);
    alert_->setObjectName(QStringLiteral("manual.duplicateAlert"));
    alert_->setIcon(QMessageBox::Warning);
    alert_->setWindowTitle(QStringLiteral("Profile already exists"));
    alert_->setText(QStringLiteral("Profile already exists"));
    alert_->setTextFormat(Qt::PlainText);
    alert_->setInformativeText(sheetText(AddConnectionSheetModel::duplicateMessage(*conflict)));
    // The name and host may come from another device: never read them as markup.
    if (auto* informative = alert_->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    auto* useExisting = alert_->addButton(QStringLiteral("Use existing"), QMessageBox::RejectRole);
    useExisting->setObjectName(QStringLiteral("manual.duplicate.useExisting"));
    auto* saveAnyway = alert_->addButton(QStringLiteral("Save anyway"), QMessageBox::AcceptRole);
    saveAnyway->setObjectName(QStringLiteral("manual.duplicate.saveAnyway"));
    alert_->setEscapeButton(useExisting);
    alert_->setDefaultButton(saveAnyway);
    connect(alert_, &QMessageBox::finished, this, [this, box = alert_, useExisting, saveAnyway] {
        QAbstractButton* clicked = box->clickedButton();
        alert_ = nullptr;
        box->deleteLater();
        QPointer<AddConnectionSheet> alive(this);
        // The model's exits may end in onSave or onCancel, after which the caller may remove the sheet.
        if (clicked == useExisting) model_.useExisting();
        else if (clicked == saveAnyway) model_.saveAnyway();
        else model_.dismissDuplicateAlert();
        if (alive) refresh();
    });
    alert_->open();
}

}  // namespace zorv
