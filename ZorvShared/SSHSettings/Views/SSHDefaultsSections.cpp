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

using sshsettingsui::text;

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
    auto* titleLabel = new ZorvLabel(title, textFont(TextStyle::headline), color(ZorvColorToken::textPrimary));
    titleLabel->setObjectName(QStringLiteral("ssh.section.title"));
    header->addWidget(titleLabel);
    outer->addLayout(header);
    auto* content = new QVBoxLayout;
    content->setSpacing(static_cast<int>(ZorvSpacing::xs));
    outer->addLayout(content);
    if (!footer.isEmpty()) {
        auto* footerLabel = new ZorvLabel(footer, textFont(TextStyle::footnote), color(ZorvColorToken::textSecondary));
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

QLineEdit* settingsField(QWidget* parent, const char* name, const QString& placeholder) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(QString::fromLatin1(name));
    field->setPlaceholderText(placeholder);
    field->setMinimumWidth(160);
    return field;
}

QLabel* secondsWord() {
    return new ZorvLabel(text("seconds"), textFont(TextStyle::body), color(ZorvColorToken::textSecondary));
}

// Sets a control's value without running its change handler.
template <class W, class V>
void setQuietly(W* widget, const V& value, void (W::*setter)(V)) {
    const bool blocked = widget->blockSignals(true);
    (widget->*setter)(value);
    widget->blockSignals(blocked);
}

template <class E>
QComboBox* enumPicker(QWidget* parent, const char* name) {
    auto* picker = new QComboBox(parent);
    picker->setObjectName(QString::fromLatin1(name));
    for (E value : allCases<E>()) picker->addItem(toQString(displayName(value)));
    return picker;
}

}  // namespace

// ---- connection defaults

SSHConnectionDefaultsSection::SSHConnectionDefaultsSection(CredentialVaultMirror& mirror, SSHSettingsEnvironment env,
                                                           QWidget* parent)
    : QWidget(parent), mirror_(mirror), env_(std::move(env)) {
    setObjectName(QStringLiteral("SSHConnectionDefaultsSection"));
    auto frame = sshsettingsui::makeSection(this, text("Connection defaults"),
                                            text("Applied to new SSH sessions when no per-profile override is set."));
    username_ = settingsField(this, "ssh.defaults.username", text("Optional"));
    port_ = settingsField(this, "ssh.defaults.port", text("22"));
    keepAlive_ = settingsField(this, "ssh.defaults.keepAlive", text("60"));
    timeout_ = settingsField(this, "ssh.defaults.connectTimeout", text("15"));
    agentForwarding_ = new QCheckBox(text("Agent forwarding"), this);
    agentForwarding_->setObjectName(QStringLiteral("ssh.defaults.agentForwarding"));
    autoReconnect_ = new QCheckBox(text("Auto-reconnect"), this);
    autoReconnect_->setObjectName(QStringLiteral("ssh.defaults.autoReconnect"));
    sshsettingsui::addLabelledRow(frame.content, text("Default username"), username_);
    sshsettingsui::addLabelledRow(frame.content, text("Default port"), port_);
    sshsettingsui::addLabelledRow(frame.content, text("Keep-alive"), keepAlive_, secondsWord());
    sshsettingsui::addLabelledRow(frame.content, text("Connect timeout"), timeout_, secondsWord());
    frame.content->addWidget(agentForwarding_);
    frame.content->addWidget(autoReconnect_);

    username_->setText(QString::fromStdString(form_.defaultUsername));
    port_->setText(QString::fromStdString(form_.defaultPort));
    keepAlive_->setText(QString::fromStdString(form_.keepAliveSeconds));
    timeout_->setText(QString::fromStdString(form_.connectTimeoutSeconds));
    agentForwarding_->setChecked(form_.agentForwardingDefault);
    autoReconnect_->setChecked(form_.autoReconnect);

    auto bindText = [this](QLineEdit* field, std::string SSHConnectionDefaultsForm::*member) {
        connect(field, &QLineEdit::textChanged, this, [this, member](const QString& t) {
            form_.*member = t.toStdString();
            save();
        });
    };
    bindText(username_, &SSHConnectionDefaultsForm::defaultUsername);
    bindText(port_, &SSHConnectionDefaultsForm::defaultPort);
    bindText(keepAlive_, &SSHConnectionDefaultsForm::keepAliveSeconds);
    bindText(timeout_, &SSHConnectionDefaultsForm::connectTimeoutSeconds);
    connect(agentForwarding_, &QCheckBox::toggled, this, [this](bool on) {
        form_.agentForwardingDefault = on;
        save();
    });
    connect(autoReconnect_, &QCheckBox::toggled, this, [this](bool on) {
        form_.autoReconnect = on;
        save();
    });
}

void SSHConnectionDefaultsSection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) load();
}

void SSHConnectionDefaultsSection::load() {
    const SSHConnectionDefaultsForm loaded = SSHConnectionDefaultsForm::load(mirror_.state().sshVault);
    if (loaded == form_) return;
    // The loaded values count as changes: they are written back once, as a change of any control is.
    form_ = loaded;
    setQuietly<QLineEdit, const QString&>(username_, QString::fromStdString(form_.defaultUsername), &QLineEdit::setText);
    setQuietly<QLineEdit, const QString&>(port_, QString::fromStdString(form_.defaultPort), &QLineEdit::setText);
    setQuietly<QLineEdit, const QString&>(keepAlive_, QString::fromStdString(form_.keepAliveSeconds),
                                          &QLineEdit::setText);
    setQuietly<QLineEdit, const QString&>(timeout_, QString::fromStdString(form_.connectTimeoutSeconds),
                                          &QLineEdit::setText);
    setQuietly<QAbstractButton, bool>(agentForwarding_, form_.agentForwardingDefault, &QAbstractButton::setChecked);
    setQuietly<QAbstractButton, bool>(autoReconnect_, form_.autoReconnect, &QAbstractButton::setChecked);
    save();
}

void SSHConnectionDefaultsSection::save() {
    const SSHConnectionDefaultsForm form = form_;
    const wire::Date now = env_.currentTime();
    mirror_.post([form, now](CredentialVault& vault) {
        vault.updateSSHVault([&](SSHVault& ssh) { form.saveInto(ssh, now); });
    });
}

// ---- terminal display

SSHTerminalDisplaySection::SSHTerminalDisplaySection(CredentialVaultMirror& mirror, SSHSettingsEnvironment env,
                                                     QWidget* parent)
    : QWidget(parent), mirror_(mirror), env_(std::move(env)) {
    setObjectName(QStringLiteral("SSHTerminalDisplaySection"));
    auto frame = sshsettingsui::makeSection(this, text("Terminal defaults"));
    fontSize_ = settingsField(this, "ssh.display.fontSize", text("13"));
    scrollback_ = settingsField(this, "ssh.display.scrollback", text("4000"));
    colorScheme_ = enumPicker<SSHTerminalColorScheme>(this, "ssh.display.colorScheme");
    cursorStyle_ = enumPicker<SSHTerminalCursorStyle>(this, "ssh.display.cursorStyle");
    bell_ = enumPicker<SSHTerminalBell>(this, "ssh.display.bell");
    cursorBlink_ = new QCheckBox(text("Cursor blink"), this);
    cursorBlink_->setObjectName(QStringLiteral("ssh.display.cursorBlink"));
    sshsettingsui::addLabelledRow(frame.content, text("Font size"), fontSize_);
    sshsettingsui::addLabelledRow(frame.content, text("Scrollback lines"), scrollback_);
    sshsettingsui::addLabelledRow(frame.content, text("Color scheme"), colorScheme_);
    sshsettingsui::addLabelledRow(frame.content, text("Cursor style"), cursorStyle_);
    frame.content->addWidget(cursorBlink_);
    sshsettingsui::addLabelledRow(frame.content, text("Bell"), bell_);

    fontSize_->setText(QString::fromStdString(form_.fontSize));
    scrollback_->setText(QString::fromStdString(form_.scrollbackLines));
    cursorBlink_->setChecked(form_.cursorBlink);

    connect(fontSize_, &QLineEdit::textChanged, this, [this](const QString& t) {
        form_.fontSize = t.toStdString();
        save();
    });
    connect(scrollback_, &QLineEdit::textChanged, this, [this](const QString& t) {
        form_.scrollbackLines = t.toStdString();
        save();
    });
    connect(colorScheme_, &QComboBox::currentIndexChanged, this, [this](int i) {
        form_.colorScheme = allCases<SSHTerminalColorScheme>()[static_cast<std::size_t>(i)];
        save();
    });
    connect(cursorStyle_, &QComboBox::currentIndexChanged, this, [this](int i) {
        form_.cursorStyle = allCases<SSHTerminalCursorStyle>()[static_cast<std::size_t>(i)];
        save();
    });
    connect(bell_, &QComboBox::currentIndexChanged, this, [this](int i) {
        form_.bell = allCases<SSHTerminalBell>()[static_cast<std::size_t>(i)];
        save();
    });
    connect(cursorBlink_, &QCheckBox::toggled, this, [this](bool on) {
        form_.cursorBlink = on;
        save();
    });
}

void SSHTerminalDisplaySection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) load();
}

void SSHTerminalDisplaySection::load() {
    const SSHTerminalDisplayForm loaded = SSHTerminalDisplayForm::load(mirror_.state().sshVault);
    if (loaded == form_) return;
    form_ = loaded;
    setQuietly<QLineEdit, const QString&>(fontSize_, QString::fromStdString(form_.fontSize), &QLineEdit::setText);
    setQuietly<QLineEdit, const QString&>(scrollback_, QString::fromStdString(form_.scrollbackLines),
                                          &QLineEdit::setText);
    setQuietly<QComboBox, int>(colorScheme_, static_cast<int>(form_.colorScheme), &QComboBox::setCurrentIndex);
    setQuietly<QComboBox, int>(cursorStyle_, static_cast<int>(form_.cursorStyle), &QComboBox::setCurrentIndex);
    setQuietly<QComboBox, int>(bell_, static_cast<int>(form_.bell), &QComboBox::setCurrentIndex);
    setQuietly<QAbstractButton, bool>(cursorBlink_, form_.cursorBlink, &QAbstractButton::setChecked);
    save();
}

void SSHTerminalDisplaySection::save() {
    const SSHTerminalDisplayForm form = form_;
    const wire::Date now = env_.currentTime();
    mirror_.post([form, now](CredentialVault& vault) {
        vault.updateSSHVault([&](SSHVault& ssh) { form.saveInto(ssh, now); });
    });
}

// ---- the page

SSHCloudSyncLinkSection::SSHCloudSyncLinkSection(std::function<void()> onTap, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("SSHCloudSyncLinkSection"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* button = new QPushButton(symbolIcon(QStringLiteral("arrow.triangle.2.circlepath"),
                                              tokenColor(ZorvColorToken::accent, this), 16),
                                   text("Cloud sync"), this);
    button->setObjectName(QStringLiteral("ssh.cloudSync.link"));
    button->setFlat(true);
    connect(button, &QPushButton::clicked, this, [onTap = std::move(onTap)] {
        if (onTap) onTap();
    });
    layout->addWidget(button, 0, Qt::AlignLeft);
    auto* footer = new ZorvLabel(text("Profiles, identities, known hosts, and terminal defaults stay in the encrypted "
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
