#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include "Platform/Crypto.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvSymbolIcons.hpp"
#include "ZorvShared/SSHSettings/Views/SSHSettingsSupport.hpp"
#include "ZorvShared/SSHSettings/Views/SSHSettingsView.hpp"
#include "ZorvShared/Vault/Views/CredentialVaultMirror.hpp"

namespace zorv {

using sshsettingsui::sshText;

wire::Date SSHSettingsEnvironment::currentTime() const {
    return now ? now() : std::chrono::time_point_cast<wire::Date::duration>(std::chrono::system_clock::now());
}

std::string SSHSettingsEnvironment::uuid() const {
    return makeUuid ? makeUuid() : makeUuidString();
}

namespace sshsettingsui {

SectionFrame makeSection(QWidget* section, const QString& title, const QString& footer) {
    auto* outer = new QVBoxLayout(section);
    outer->setContentsMargins(0, 0, 0, static_cast<int>(ZorvSpacing::md));
    outer->setSpacing(static_cast<int>(ZorvSpacing::xs));
    auto* header = new QHBoxLayout;
    auto* titleLabel =
        new ZorvLabel(title, textFont(TextStyle::headline), color(ZorvColorToken::textPrimary));
    titleLabel->setObjectName(QStringLiteral("ssh.section.title"));
    header->addWidget(titleLabel);
    outer->addLayout(header);
    auto* content = new QVBoxLayout;
    content->setSpacing(static_cast<int>(ZorvSpacing::xs));
    outer->addLayout(content);
    if (!footer.isEmpty()) {
        auto* footerLabel =
            new ZorvLabel(footer, textFont(TextStyle::footnote), color(ZorvColorToken::textSecondary));
        footerLabel->setWordWrap(true);
        outer->addWidget(footerLabel);
    }
    return {header, content};
}

void addLabelledRow(QBoxLayout* content, const QString& label, QWidget* control, QWidget* trailing) {
    auto* row = new QHBoxLayout;
    row->addWidget(new ZorvLabel(label, textFont(TextStyle::body), color(ZorvColorToken::textPrimary)));
    row->addStretch(1);
    row->addWidget(control);
    if (trailing) {
        row->setSpacing(4);
        row->addWidget(trailing);
    }
    content->addLayout(row);
}

}  // namespace sshsettingsui

namespace {

QLineEdit* sshSettingsField(QWidget* parent, const char* name, const QString& placeholder) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(QString::fromLatin1(name));
    field->setPlaceholderText(placeholder);
    field->setMinimumWidth(160);
    return field;
}

QLabel* sshSecondsWord() {
    return new ZorvLabel(sshText("seconds"), textFont(TextStyle::body), color(ZorvColorToken::textSecondary));
}

// Sets a control's value without running its change handler.
template <class W, class V>
void setSSHControlQuietly(W* widget, const V& value, void (W::*setter)(V)) {
    const bool blocked = widget->blockSignals(true);
    (widget->*setter)(value);
    widget->blockSignals(blocked);
}

template <class E>
QComboBox* sshEnumPicker(QWidget* parent, const char* name) {
    auto* picker = new QComboBox(parent);
    picker->setObjectName(QString::fromLatin1(name));
    for (E value : allCases<E>()) picker->addItem(toQString(displayName(value)));
    return picker;
}

}  // namespace

// ---- the frame of both sections

template <class Form>
SSHDefaultsSection<Form>::SSHDefaultsSection(CredentialVaultMirror& mirror, SSHSettingsEnvironment env,
                                             QWidget* parent)
    : QWidget(parent), mirror_(mirror), env_(std::move(env)) {}

template <class Form>
void SSHDefaultsSection<Form>::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) load();
}

template <class Form>
void SSHDefaultsSection<Form>::load() {
    Form loaded = Form::load(mirror_.state().sshVault);
    if (loaded == form_) return;
    // The loaded values count as changes: they are written back once, as a change of any control is.
    form_ = std::move(loaded);
    showForm();
    save();
}

template <class Form>
void SSHDefaultsSection<Form>::save() {
    const Form form = form_;
    const wire::Date now = env_.currentTime();
    mirror_.post([form, now](CredentialVault& vault) {
        vault.updateSSHVault([&](SSHVault& ssh) { form.saveInto(ssh, now); });
    });
}

template class SSHDefaultsSection<SSHConnectionDefaultsForm>;
template class SSHDefaultsSection<SSHTerminalDisplayForm>;

// ---- connection defaults

SSHConnectionDefaultsSection::SSHConnectionDefaultsSection(CredentialVaultMirror& mirror,
                                                           SSHSettingsEnvironment env, QWidget* parent)
    : SSHDefaultsSection(mirror, std::move(env), parent) {
    setObjectName(QStringLiteral("SSHConnectionDefaultsSection"));
    auto frame = sshsettingsui::makeSection(
        this, sshText("Connection defaults"),
        sshText("Applied to new SSH sessions when no per-profile override is set."));
    username_ = sshSettingsField(this, "ssh.defaults.username", sshText("Optional"));
    port_ = sshSettingsField(this, "ssh.defaults.port", sshText("22"));
    keepAlive_ = sshSettingsField(this, "ssh.defaults.keepAlive", sshText("60"));
    timeout_ = sshSettingsField(this, "ssh.defaults.connectTimeout", sshText("15"));
    agentForwarding_ = new QCheckBox(sshText("Agent forwarding"), this);
    agentForwarding_->setObjectName(QStringLiteral("ssh.defaults.agentForwarding"));
    autoReconnect_ = new QCheckBox(sshText("Auto-reconnect"), this);
    autoReconnect_->setObjectName(QStringLiteral("ssh.defaults.autoReconnect"));
    sshsettingsui::addLabelledRow(frame.content, sshText("Default username"), username_);
    sshsettingsui::addLabelledRow(frame.content, sshText("Default port"), port_);
    sshsettingsui::addLabelledRow(frame.content, sshText("Keep-alive"), keepAlive_, sshSecondsWord());
    sshsettingsui::addLabelledRow(frame.content, sshText("Connect timeout"), timeout_, sshSecondsWord());
    frame.content->addWidget(agentForwarding_);
    frame.content->addWidget(autoReconnect_);

    username_->setText(QString::fromStdString(form_.defaultUsername));
    port_->setText(QString::fromStdString(form_.defaultPort));
    keepAlive_->setText(QString::fromStdString(form_.keepAliveSeconds));
    timeout_->setText(QString::fromStdString(form_.connectTimeoutSeconds));
    agentForwarding_->setChecked(form_.agentForwardingDefault);
    autoReconnect_->setChecked(form_.autoReconnect);

    auto bindText = [this](QLineEdit* field, std::string SSHConnectionDefaultsForm::*member) {
        connect(field, &QLineEdit::textChanged, this,
                [this, member](const QString& t) { change(member, t.toStdString()); });
    };
    bindText(username_, &SSHConnectionDefaultsForm::defaultUsername);
    bindText(port_, &SSHConnectionDefaultsForm::defaultPort);
    bindText(keepAlive_, &SSHConnectionDefaultsForm::keepAliveSeconds);
    bindText(timeout_, &SSHConnectionDefaultsForm::connectTimeoutSeconds);
    connect(agentForwarding_, &QCheckBox::toggled, this,
            [this](bool on) { change(&SSHConnectionDefaultsForm::agentForwardingDefault, on); });
    connect(autoReconnect_, &QCheckBox::toggled, this,
            [this](bool on) { change(&SSHConnectionDefaultsForm::autoReconnect, on); });
}

void SSHConnectionDefaultsSection::showForm() {
    setSSHControlQuietly<QLineEdit, const QString&>(username_, QString::fromStdString(form_.defaultUsername),
                                                    &QLineEdit::setText);
    setSSHControlQuietly<QLineEdit, const QString&>(port_, QString::fromStdString(form_.defaultPort),
                                                    &QLineEdit::setText);
    setSSHControlQuietly<QLineEdit, const QString&>(
        keepAlive_, QString::fromStdString(form_.keepAliveSeconds), &QLineEdit::setText);
    setSSHControlQuietly<QLineEdit, const QString&>(
        timeout_, QString::fromStdString(form_.connectTimeoutSeconds), &QLineEdit::setText);
    setSSHControlQuietly<QAbstractButton, bool>(agentForwarding_, form_.agentForwardingDefault,
                                                &QAbstractButton::setChecked);
    setSSHControlQuietly<QAbstractButton, bool>(autoReconnect_, form_.autoReconnect,
                                                &QAbstractButton::setChecked);
}

// ---- terminal display

SSHTerminalDisplaySection::SSHTerminalDisplaySection(CredentialVaultMirror& mirror,
                                                     SSHSettingsEnvironment env, QWidget* parent)
    : SSHDefaultsSection(mirror, std::move(env), parent) {
    setObjectName(QStringLiteral("SSHTerminalDisplaySection"));
    auto frame = sshsettingsui::makeSection(this, sshText("Terminal defaults"));
    fontSize_ = sshSettingsField(this, "ssh.display.fontSize", sshText("13"));
    scrollback_ = sshSettingsField(this, "ssh.display.scrollback", sshText("4000"));
    colorScheme_ = sshEnumPicker<SSHTerminalColorScheme>(this, "ssh.display.colorScheme");
    cursorStyle_ = sshEnumPicker<SSHTerminalCursorStyle>(this, "ssh.display.cursorStyle");
    bell_ = sshEnumPicker<SSHTerminalBell>(this, "ssh.display.bell");
    cursorBlink_ = new QCheckBox(sshText("Cursor blink"), this);
    cursorBlink_->setObjectName(QStringLiteral("ssh.display.cursorBlink"));
    sshsettingsui::addLabelledRow(frame.content, sshText("Font size"), fontSize_);
    sshsettingsui::addLabelledRow(frame.content, sshText("Scrollback lines"), scrollback_);
    sshsettingsui::addLabelledRow(frame.content, sshText("Color scheme"), colorScheme_);
    sshsettingsui::addLabelledRow(frame.content, sshText("Cursor style"), cursorStyle_);
    frame.content->addWidget(cursorBlink_);
    sshsettingsui::addLabelledRow(frame.content, sshText("Bell"), bell_);

    fontSize_->setText(QString::fromStdString(form_.fontSize));
    scrollback_->setText(QString::fromStdString(form_.scrollbackLines));
    cursorBlink_->setChecked(form_.cursorBlink);

    connect(fontSize_, &QLineEdit::textChanged, this,
            [this](const QString& t) { change(&SSHTerminalDisplayForm::fontSize, t.toStdString()); });
    connect(scrollback_, &QLineEdit::textChanged, this,
            [this](const QString& t) { change(&SSHTerminalDisplayForm::scrollbackLines, t.toStdString()); });
    connect(colorScheme_, &QComboBox::currentIndexChanged, this, [this](int i) {
        change(&SSHTerminalDisplayForm::colorScheme,
               allCases<SSHTerminalColorScheme>()[static_cast<std::size_t>(i)]);
    });
    connect(cursorStyle_, &QComboBox::currentIndexChanged, this, [this](int i) {
        change(&SSHTerminalDisplayForm::cursorStyle,
               allCases<SSHTerminalCursorStyle>()[static_cast<std::size_t>(i)]);
    });
    connect(bell_, &QComboBox::currentIndexChanged, this, [this](int i) {
        change(&SSHTerminalDisplayForm::bell, allCases<SSHTerminalBell>()[static_cast<std::size_t>(i)]);
    });
    connect(cursorBlink_, &QCheckBox::toggled, this,
            [this](bool on) { change(&SSHTerminalDisplayForm::cursorBlink, on); });
}

void SSHTerminalDisplaySection::showForm() {
    setSSHControlQuietly<QLineEdit, const QString&>(fontSize_, QString::fromStdString(form_.fontSize),
                                                    &QLineEdit::setText);
    setSSHControlQuietly<QLineEdit, const QString&>(
        scrollback_, QString::fromStdString(form_.scrollbackLines), &QLineEdit::setText);
    setSSHControlQuietly<QComboBox, int>(colorScheme_, static_cast<int>(form_.colorScheme),
                                         &QComboBox::setCurrentIndex);
    setSSHControlQuietly<QComboBox, int>(cursorStyle_, static_cast<int>(form_.cursorStyle),
                                         &QComboBox::setCurrentIndex);
    setSSHControlQuietly<QComboBox, int>(bell_, static_cast<int>(form_.bell), &QComboBox::setCurrentIndex);
    setSSHControlQuietly<QAbstractButton, bool>(cursorBlink_, form_.cursorBlink,
                                                &QAbstractButton::setChecked);
}

// ---- the page

SSHCloudSyncLinkSection::SSHCloudSyncLinkSection(std::function<void()> onTap, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("SSHCloudSyncLinkSection"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* button = new QPushButton(
        symbolIcon("arrow.triangle.2.circlepath", tokenColor(ZorvColorToken::accent, this), 16),
        sshText("Cloud sync"), this);
    button->setObjectName(QStringLiteral("ssh.cloudSync.link"));
    button->setFlat(true);
    connect(button, &QPushButton::clicked, this, [onTap = std::move(onTap)] {
        if (onTap) onTap();
    });
    layout->addWidget(button, 0, Qt::AlignLeft);
    auto* footer = new ZorvLabel(
        sshText("Profiles, identities, known hosts, and terminal defaults stay in the encrypted "
                "vault. Sync sends only encrypted vault data."),
        textFont(TextStyle::footnote), color(ZorvColorToken::textSecondary), this);
    footer->setWordWrap(true);
    layout->addWidget(footer);
}

SSHSettingsSections::SSHSettingsSections(CredentialVaultMirror& mirror, std::function<void()> onCloudSyncTap,
                                         SSHSettingsEnvironment env, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("SSHSettingsSections"));
    layout_ = new QVBoxLayout(this);
    layout_->setSpacing(static_cast<int>(ZorvSpacing::md));
    layout_->addWidget(new SSHConnectionDefaultsSection(mirror, env, this));
    layout_->addWidget(new SSHTerminalDisplaySection(mirror, env, this));
    layout_->addWidget(new SSHIdentitiesSection(mirror, env, this));
    layout_->addWidget(new SSHKnownHostsSection(mirror, this));
    setOnCloudSyncTap(std::move(onCloudSyncTap));
}

void SSHSettingsSections::setOnCloudSyncTap(std::function<void()> action) {
    onCloudSyncTap_ = std::move(action);
    delete link_;
    link_ = nullptr;
    if (onCloudSyncTap_) {
        link_ = new SSHCloudSyncLinkSection([this] { onCloudSyncTap_(); }, this);
        layout_->addWidget(link_);
    }
}

SSHSettingsView::SSHSettingsView(CredentialVaultMirror& mirror, SSHSettingsEnvironment env, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("SSHSettingsView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(new SSHSettingsSections(mirror, {}, std::move(env)));
    layout->addWidget(scroll);
}

}  // namespace zorv
