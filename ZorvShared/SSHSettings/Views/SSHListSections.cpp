#include <algorithm>

#include <QClipboard>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvSymbolIcons.hpp"
#include "ZorvShared/SSHSettings/Views/SSHSettingsSupport.hpp"
#include "ZorvShared/SSHSettings/Views/SSHSettingsView.hpp"
#include "ZorvShared/Text/UnicodeText.hpp"
#include "ZorvShared/Vault/Views/CredentialVaultMirror.hpp"

namespace zorv {

using sshsettingsui::sshText;

namespace {

// A list row that offers one destructive action from its context menu and the Delete key.
class SSHRemovableRow : public QFrame {
public:
    SSHRemovableRow(QString actionLabel, std::function<void()> action, QWidget* parent)
        : QFrame(parent), actionLabel_(std::move(actionLabel)), action_(std::move(action)) {
        setFocusPolicy(Qt::StrongFocus);
    }
    void addMenuEntry(QString label, std::function<void()> entry) {
        extra_.emplace_back(std::move(label), std::move(entry));
    }
    std::function<void()> onActivate;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Delete) {
            action_();
            return;
        }
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
             event->key() == Qt::Key_Space) &&
            onActivate) {
            onActivate();
            return;
        }
        QFrame::keyPressEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        QFrame::mouseReleaseEvent(event);
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onActivate)
            onActivate();
    }
    void contextMenuEvent(QContextMenuEvent* event) override {
        QMenu menu(this);
        for (const auto& [label, entry] : extra_) menu.addAction(label, entry);
        QAction* destructive =
            menu.addAction(symbolIcon("trash", tokenColor(ZorvColorToken::danger, this), 14), actionLabel_);
        destructive->setObjectName(QStringLiteral("ssh.row.destructive"));
        if (menu.exec(event->globalPos()) == destructive) action_();
    }

private:
    QString actionLabel_;
    std::function<void()> action_;
    std::vector<std::pair<QString, std::function<void()>>> extra_;
};

ZorvLabel* sshCountLabel(QWidget* parent, const char* name) {
    auto* label =
        new ZorvLabel({}, textFont(TextStyle::headline), color(ZorvColorToken::textSecondary), parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

// The old rows leave the section at once: deleted later (a row may be the sender of what rebuilt
// the list), but until then neither shown nor found among the section's children.
void clearSSHSettingsRows(QVBoxLayout* rows) {
    while (QLayoutItem* item = rows->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
}

QLineEdit* sshSheetField(QWidget* parent, const char* name, const QString& placeholder) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(QString::fromLatin1(name));
    field->setPlaceholderText(placeholder);
    return field;
}

QLabel* sshSheetHeader(const QString& title) {
    return new ZorvLabel(title, textFont(TextStyle::footnote, FontWeight::semibold, true),
                         color(ZorvColorToken::textSecondary));
}

// Cancel and Save; Save only while `canSave` holds.
QDialogButtonBox* sshSheetButtons(QDialog* sheet, const char* prefix, QPushButton** save) {
    auto* buttons = new QDialogButtonBox(sheet);
    auto* cancel = buttons->addButton(sshText("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QString::fromLatin1(prefix) + QStringLiteral(".cancel"));
    *save = buttons->addButton(sshText("Save"), QDialogButtonBox::AcceptRole);
    (*save)->setObjectName(QString::fromLatin1(prefix) + QStringLiteral(".save"));
    (*save)->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::rejected, sheet, &QDialog::reject);
    return buttons;
}

void postSSHIdentityRemoval(CredentialVaultMirror& mirror, const std::string& id) {
    mirror.post([id](CredentialVault& vault) { removeSSHIdentity(vault, id); });
}

}  // namespace

// ---- empty row

SSHSettingsEmptyRow::SSHSettingsEmptyRow(SymbolName systemImage, const QString& title, const QString& detail,
                                         QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("SSHSettingsEmptyRow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto* symbol = new ZorvSymbolView(systemImage, 18, sshsettingsui::accentBlue(), this);
    symbol->setFixedWidth(24);
    row->addWidget(symbol, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* titleLabel = new ZorvLabel(title, textFont(TextStyle::subheadline, FontWeight::semibold, true),
                                     color(ZorvColorToken::textPrimary), this);
    titleLabel->setObjectName(QStringLiteral("SSHSettingsEmptyRow.title"));
    auto* detailLabel =
        new ZorvLabel(detail, textFont(TextStyle::caption), color(ZorvColorToken::textSecondary), this);
    detailLabel->setObjectName(QStringLiteral("SSHSettingsEmptyRow.detail"));
    detailLabel->setWordWrap(true);
    texts->addWidget(titleLabel);
    texts->addWidget(detailLabel);
    row->addLayout(texts, 1);
    setAccessibleName(title + QStringLiteral(", ") + detail);
}

// ---- add sheet

SSHAddIdentitySheet::SSHAddIdentitySheet(CredentialVaultMirror& mirror, SSHSettingsEnvironment env,
                                         QWidget* parent)
    : QDialog(parent), mirror_(mirror), env_(std::move(env)) {
    setObjectName(QStringLiteral("SSHAddIdentitySheet"));
    setWindowTitle(sshText("Add identity"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(sshSheetHeader(sshText("Identity")));
    auto* identity = new QFormLayout;
    name_ = sshSheetField(this, "ssh.identity.add.name", sshText("My SSH Key"));
    username_ = sshSheetField(this, "ssh.identity.add.username", sshText("Optional"));
    identity->addRow(sshText("Name"), name_);
    identity->addRow(sshText("Username"), username_);
    layout->addLayout(identity);
    layout->addWidget(sshSheetHeader(sshText("Private key")));
    key_ = new QPlainTextEdit(this);
    key_->setObjectName(QStringLiteral("ssh.identity.add.privateKey"));
    QFont mono = toQFont(textFont(TextStyle::caption));
    mono.setFamily(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    key_->setFont(mono);
    key_->setMinimumHeight(160);
    key_->setTabChangesFocus(true);
    layout->addWidget(key_);
    auto* keyFooter = new ZorvLabel(
        sshText("Paste an OpenSSH or PEM-format private key (-----BEGIN \u2026 PRIVATE KEY-----)"),
        textFont(TextStyle::footnote), color(ZorvColorToken::textSecondary), this);
    keyFooter->setWordWrap(true);
    layout->addWidget(keyFooter);
    layout->addWidget(sshSheetHeader(sshText("Passphrase")));
    passphrase_ = sshSheetField(this, "ssh.identity.add.passphrase", sshText("Leave blank if not encrypted"));
    passphrase_->setEchoMode(QLineEdit::Password);
    layout->addWidget(passphrase_);
    layout->addWidget(sshSheetButtons(this, "ssh.identity.add", &save_));
    connect(save_, &QPushButton::clicked, this, [this] { save(); });

    auto refresh = [this] { save_->setEnabled(fields().canSave()); };
    connect(name_, &QLineEdit::textChanged, this, refresh);
    connect(key_, &QPlainTextEdit::textChanged, this, refresh);
    refresh();
}

SSHNewIdentityFields SSHAddIdentitySheet::fields() const {
    return {name_->text().toStdString(), username_->text().toStdString(), key_->toPlainText().toStdString(),
            passphrase_->text().toStdString()};
}

void SSHAddIdentitySheet::save() {
    if (!fields().canSave()) return;
    auto added = std::make_shared<SSHNewIdentity>(
        SSHNewIdentity::make(fields(), env_.currentTime(), [this] { return env_.uuid(); }));
    mirror_.post([added](CredentialVault& vault) { addSSHIdentity(vault, *added); });
    // The pasted secret does not stay in the widgets once it is on its way to the vault.
    key_->clear();
    passphrase_->clear();
    accept();
}

// ---- detail sheet

SSHIdentityDetailSheet::SSHIdentityDetailSheet(CredentialVaultMirror& mirror, SSHIdentity identity,
                                               SSHSettingsEnvironment env, QWidget* parent)
    : QDialog(parent), mirror_(mirror), env_(std::move(env)), identity_(std::move(identity)) {
    setObjectName(QStringLiteral("SSHIdentityDetailSheet"));
    setWindowTitle(sshText("Identity"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(sshSheetHeader(sshText("Identity")));
    auto* form = new QFormLayout;
    name_ = sshSheetField(this, "ssh.identity.detail.name", sshText("Display name"));
    name_->setText(QString::fromStdString(identity_.displayName));
    username_ = sshSheetField(this, "ssh.identity.detail.username", sshText("Optional"));
    username_->setText(QString::fromStdString(identity_.username.value_or("")));
    form->addRow(sshText("Name"), name_);
    form->addRow(sshText("Username"), username_);
    layout->addLayout(form);

    layout->addWidget(sshSheetHeader(sshText("Key material")));
    const bool stored = identity_.credentialId.has_value();
    const AppearanceColor tint = stored ? sshsettingsui::trustedGreen() : sshsettingsui::secondaryGrey();
    auto* keyRow = new QHBoxLayout;
    keyRow->addWidget(
        new ZorvSymbolView(stored ? SymbolName("lock.fill") : SymbolName("lock.slash"), 14, tint));
    auto* keyText = new ZorvLabel(stored ? sshText("Private key stored") : sshText("No private key"),
                                  textFont(TextStyle::body), tint, this);
    keyText->setObjectName(QStringLiteral("ssh.identity.detail.keyMaterial"));
    keyRow->addWidget(keyText);
    keyRow->addStretch(1);
    layout->addLayout(keyRow);

    auto* remove = new QPushButton(symbolIcon("trash", tokenColor(ZorvColorToken::danger, this), 14),
                                   sshText("Delete identity"), this);
    remove->setObjectName(QStringLiteral("ssh.identity.detail.delete"));
    connect(remove, &QPushButton::clicked, this, [this] { deleteIdentity(); });
    layout->addWidget(remove, 0, Qt::AlignLeft);

    layout->addWidget(sshSheetButtons(this, "ssh.identity.detail", &save_));
    connect(save_, &QPushButton::clicked, this, [this] { saveRename(); });
    auto refresh = [this] { save_->setEnabled(!unicode::trimBlanks(name_->text().toStdString()).empty()); };
    connect(name_, &QLineEdit::textChanged, this, refresh);
    refresh();
}

void SSHIdentityDetailSheet::saveRename() {
    if (unicode::trimBlanks(name_->text().toStdString()).empty()) return;
    const std::string id = identity_.id;
    const std::string name = name_->text().toStdString();
    const std::string username = username_->text().toStdString();
    const wire::Date now = env_.currentTime();
    mirror_.post([id, name, username, now](CredentialVault& vault) {
        vault.updateSSHVault([&](SSHVault& ssh) { renameSSHIdentity(ssh, id, name, username, now); });
    });
    accept();
}

void SSHIdentityDetailSheet::deleteIdentity() {
    postSSHIdentityRemoval(mirror_, identity_.id);
    accept();
}

// ---- identities

SSHIdentitiesSection::SSHIdentitiesSection(CredentialVaultMirror& mirror, SSHSettingsEnvironment env,
                                           QWidget* parent)
    : QWidget(parent), mirror_(mirror), env_(std::move(env)) {
    setObjectName(QStringLiteral("SSHIdentitiesSection"));
    auto frame = sshsettingsui::makeSection(this, sshText("Identities"));
    count_ = sshCountLabel(this, "ssh.identities.count");
    frame.header->addWidget(count_);
    frame.header->addStretch(1);
    auto* add = new QPushButton(this);
    add->setObjectName(QStringLiteral("ssh.identities.add"));
    add->setFlat(true);
    add->setIcon(symbolIcon("plus", resolveColor(sshsettingsui::accentBlue(), this), 16));
    add->setAccessibleName(sshText("Add identity"));
    add->setToolTip(sshText("Add identity"));
    connect(add, &QPushButton::clicked, this, [this] { showAddSheet(); });
    frame.header->addWidget(add);
    rows_ = new QVBoxLayout;
    rows_->setSpacing(2);
    frame.content->addLayout(rows_);
    listener_ = mirror_.addListener([this] { rebuild(); });
    rebuild();
}

SSHIdentitiesSection::~SSHIdentitiesSection() {
    mirror_.removeListener(listener_);
}

void SSHIdentitiesSection::rebuild() {
    clearSSHSettingsRows(rows_);
    const auto& identities = mirror_.state().sshVault.identities;
    count_->setText(identities.empty() ? QString() : QString::number(identities.size()));
    count_->setVisible(!identities.empty());
    if (identities.empty()) {
        rows_->addWidget(
            new SSHSettingsEmptyRow("person.badge.key", QStringLiteral("No SSH identities"),
                                    QStringLiteral("Tap + to add an identity with a private key."), this));
        return;
    }
    for (const SSHIdentity& identity : identities) {
        auto* row = new SSHRemovableRow(
            sshText("Delete"), [this, id = identity.id] { removeIdentity(id); }, this);
        row->setObjectName(QStringLiteral("ssh.identity.") + QString::fromStdString(identity.id));
        row->onActivate = [this, identity] { showDetail(identity); };
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(4, 4, 4, 4);
        auto* name = new ZorvLabel(QString::fromStdString(identity.displayName), textFont(TextStyle::body),
                                   color(ZorvColorToken::textPrimary), row);
        name->setObjectName(QStringLiteral("ssh.identity.name"));
        auto* user = new ZorvLabel(QString::fromStdString(identity.username.value_or("")),
                                   textFont(TextStyle::body), color(ZorvColorToken::textSecondary), row);
        user->setObjectName(QStringLiteral("ssh.identity.username"));
        line->addWidget(name);
        line->addStretch(1);
        line->addWidget(user);
        row->setAccessibleName(name->text());
        rows_->addWidget(row);
    }
}

void SSHIdentitiesSection::showAddSheet() {
    if (addSheet_) return;
    addSheet_ = new SSHAddIdentitySheet(mirror_, env_, this);
    addSheet_->setAttribute(Qt::WA_DeleteOnClose);
    addSheet_->setWindowModality(Qt::WindowModal);
    addSheet_->open();
}

void SSHIdentitiesSection::showDetail(const SSHIdentity& identity) {
    if (detailSheet_) detailSheet_->close();
    detailSheet_ = new SSHIdentityDetailSheet(mirror_, identity, env_, this);
    detailSheet_->setAttribute(Qt::WA_DeleteOnClose);
    detailSheet_->setWindowModality(Qt::WindowModal);
    detailSheet_->open();
}

void SSHIdentitiesSection::removeIdentity(const std::string& id) {
    postSSHIdentityRemoval(mirror_, id);
}

// ---- known hosts

namespace {

// The fingerprint on at most two lines, cut in the middle when longer; the row's menu copies the
// whole text.
class SSHFingerprintLabel : public ZorvLabel {
public:
    SSHFingerprintLabel(QString fingerprint, QWidget* parent)
        : ZorvLabel(fingerprint, textFont(TextStyle::caption), sshsettingsui::secondaryGrey(), parent),
          full_(std::move(fingerprint)) {
        QFont mono = font();
        mono.setFamily(QStringLiteral("monospace"));
        mono.setStyleHint(QFont::Monospace);
        setFont(mono);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setToolTip(full_);
        setMinimumWidth(40);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    QString fullText() const { return full_; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        ZorvLabel::resizeEvent(event);
        const QFontMetrics metrics = fontMetrics();
        const int lineWidth = std::max(width(), 1);
        QString shown =
            metrics.elidedText(full_, Qt::ElideMiddle, 2 * lineWidth - metrics.averageCharWidth());
        // A fingerprint has no spaces to wrap at: break it where the first line is full.
        qsizetype cut = 0;
        while (cut < shown.size() && metrics.horizontalAdvance(shown.left(cut + 1)) <= lineWidth) ++cut;
        if (cut > 0 && cut < shown.size()) shown = shown.left(cut) + QLatin1Char('\n') + shown.mid(cut);
        if (shown != text()) setText(shown);
    }

private:
    QString full_;
};

}  // namespace

SSHKnownHostsSection::SSHKnownHostsSection(CredentialVaultMirror& mirror, QWidget* parent)
    : QWidget(parent), mirror_(mirror) {
    setObjectName(QStringLiteral("SSHKnownHostsSection"));
    auto frame = sshsettingsui::makeSection(this, sshText("Known hosts"));
    frame.header->addStretch(1);
    count_ = sshCountLabel(this, "ssh.knownHosts.count");
    frame.header->addWidget(count_);
    rows_ = new QVBoxLayout;
    rows_->setSpacing(2);
    frame.content->addLayout(rows_);
    listener_ = mirror_.addListener([this] { rebuild(); });
    rebuild();
}

SSHKnownHostsSection::~SSHKnownHostsSection() {
    mirror_.removeListener(listener_);
}

void SSHKnownHostsSection::rebuild() {
    clearSSHSettingsRows(rows_);
    const auto& hosts = mirror_.state().sshVault.knownHosts;
    count_->setText(hosts.empty() ? QString() : QString::number(hosts.size()));
    count_->setVisible(!hosts.empty());
    if (hosts.empty()) {
        rows_->addWidget(new SSHSettingsEmptyRow(
            "checkmark.shield", QStringLiteral("No known hosts"),
            QStringLiteral("Verified host fingerprints will appear here after you trust an SSH host."),
            this));
        return;
    }
    for (const SSHKnownHost& host : hosts) {
        auto* row = new SSHRemovableRow(
            sshText("Remove"), [this, id = host.id] { removeKnownHost(id); }, this);
        row->setObjectName(QStringLiteral("ssh.knownHost.") + QString::fromStdString(host.id));
        auto* lines = new QVBoxLayout(row);
        lines->setContentsMargins(4, 4, 4, 4);
        lines->setSpacing(4);
        auto* first = new QHBoxLayout;
        auto* address = new ZorvLabel(QString::fromStdString(sshKnownHostAddress(host)),
                                      textFont(TextStyle::body), color(ZorvColorToken::textPrimary), row);
        address->setObjectName(QStringLiteral("ssh.knownHost.address"));
        auto* trust =
            new ZorvLabel(QString::fromStdString(sshTrustLabel(host.trustState)), ZorvTypography::metadata,
                          isTrustedSSHHost(host.trustState) ? sshsettingsui::trustedGreen()
                                                            : sshsettingsui::untrustedAmber(),
                          row);
        trust->setObjectName(QStringLiteral("ssh.knownHost.trust"));
        first->addWidget(address);
        first->addStretch(1);
        first->addWidget(trust);
        lines->addLayout(first);
        auto* fingerprint = new SSHFingerprintLabel(QString::fromStdString(host.fingerprintSHA256), row);
        fingerprint->setObjectName(QStringLiteral("ssh.knownHost.fingerprint"));
        lines->addWidget(fingerprint);
        row->addMenuEntry(sshText("Copy fingerprint"),
                          [full = fingerprint->fullText()] { QGuiApplication::clipboard()->setText(full); });
        row->setAccessibleName(address->text() + QStringLiteral(", ") + trust->text());
        rows_->addWidget(row);
    }
}

void SSHKnownHostsSection::removeKnownHost(const std::string& id) {
    mirror_.post([id](CredentialVault& vault) { removeSSHKnownHost(vault, id); });
}

}  // namespace zorv
