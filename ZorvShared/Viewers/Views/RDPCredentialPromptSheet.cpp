#include "ZorvShared/Viewers/Views/RDPCredentialPromptSheet.hpp"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"

namespace zorv {

namespace {

ZorvLabel* credentialFooter(const QString& text) {
    auto* footer = new ZorvLabel(text, textFont(TextStyle::caption2), color(ZorvColorToken::textSecondary));
    footer->setTextFormat(Qt::PlainText);
    footer->setWordWrap(true);
    return footer;
}

}  // namespace

QString RDPCredentialPromptSheet::headerText(const QString& profileName) {
    return QStringLiteral("Sign in to ") + profileName;
}

RDPCredentialPromptSheet::RDPCredentialPromptSheet(const QString& profileName, const QString& initialUsername,
                                                   const QString& initialDomain,
                                                   std::function<void()> onCancel, Submit onSubmit,
                                                   QWidget* parent)
    : QDialog(parent), onCancel_(std::move(onCancel)), onSubmit_(std::move(onSubmit)) {
    setWindowTitle(QStringLiteral("Enter Credentials"));
    setObjectName(QStringLiteral("rdp.credentials.sheet"));
    setMinimumWidth(420);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(20, 20, 20, 16);
    root->setSpacing(10);

    auto* header =
        new ZorvLabel(headerText(profileName), textFont(TextStyle::footnote, FontWeight::semibold, true),
                      color(ZorvColorToken::textSecondary));
    header->setObjectName(QStringLiteral("rdp.credentials.header"));
    header->setTextFormat(Qt::PlainText);
    root->addWidget(header);

    auto* form = new QFormLayout;
    username_ = new QLineEdit(initialUsername);
    username_->setObjectName(QStringLiteral("rdp.credentials.username"));
    password_ = new QLineEdit;
    password_->setObjectName(QStringLiteral("rdp.credentials.password"));
    password_->setEchoMode(QLineEdit::Password);
    domain_ = new QLineEdit(initialDomain);
    domain_->setObjectName(QStringLiteral("rdp.credentials.domain"));
    form->addRow(QStringLiteral("Username"), username_);
    form->addRow(QStringLiteral("Password"), password_);
    form->addRow(QStringLiteral("Domain (optional)"), domain_);
    root->addLayout(form);
    root->addWidget(
        credentialFooter(QStringLiteral("For a Microsoft account, enter the full email address. For a local "
                                        "account, just the username. If the "
                                        "machine is joined to a domain, fill in the domain field.")));

    remember_ = new QCheckBox(QStringLiteral("Remember password on this device"));
    remember_->setObjectName(QStringLiteral("rdp.credentials.remember"));
    remember_->setChecked(false);
    root->addSpacing(8);
    root->addWidget(remember_);
    root->addWidget(
        credentialFooter(QStringLiteral("Saved passwords are stored encrypted in the local vault and, if "
                                        "cloud sync is enabled, in your iCloud / "
                                        "Google Drive.")));
    root->addStretch(1);

    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("rdp.credentials.cancel"));
    cancel->setAutoDefault(false);
    connect_ = new QPushButton(QStringLiteral("Connect"));
    connect_->setObjectName(QStringLiteral("rdp.credentials.connect"));
    connect_->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    buttons->addWidget(connect_);
    root->addLayout(buttons);

    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(connect_, &QPushButton::clicked, this, [this] { submit(); });
    connect(username_, &QLineEdit::textChanged, this, [this] { updateConnect(); });
    connect(password_, &QLineEdit::textChanged, this, [this] { updateConnect(); });
    updateConnect();
}

bool RDPCredentialPromptSheet::canConnect() const {
    return !password_->text().isEmpty() && !username_->text().trimmed().isEmpty();
}

void RDPCredentialPromptSheet::updateConnect() {
    connect_->setEnabled(canConnect());
}

void RDPCredentialPromptSheet::submit() {
    if (!canConnect() || !onSubmit_) return;
    onSubmit_(username_->text().trimmed(), password_->text(), domain_->text().trimmed(),
              remember_->isChecked());
}

void RDPCredentialPromptSheet::reject() {
    if (onCancel_) onCancel_();
}

}  // namespace zorv
