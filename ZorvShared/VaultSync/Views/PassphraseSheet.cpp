#include "ZorvShared/VaultSync/Views/PassphraseSheet.hpp"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"

namespace zorv {

namespace {

QString sheetText(const char* source) { return QCoreApplication::translate("PassphraseSheet", source); }

struct SheetWords {
    const char* title;
    const char* explanation;
    const char* confirmButton;
};

SheetWords sheetWords(PassphraseSheetMode mode) {
    switch (mode) {
        case PassphraseSheetMode::enable:
            return {"Set master password",
                    "Used to derive the encryption key for your vault. Losing it means losing your synced connections "
                    "\u2014 there is no recovery.",
                    "Save"};
        case PassphraseSheetMode::change:
            return {"Change master password",
                    "Picking a new password re-encrypts the local vault. Other devices will need the new password to "
                    "unlock.",
                    "Save"};
        case PassphraseSheetMode::unlock:
            break;
    }
    return {"Unlock vault", "Enter your master password to decrypt the synced vault on this device.", "Unlock"};
}

QLineEdit* passphraseSecureField(QWidget* parent, const char* name, const QString& placeholder) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(QString::fromLatin1(name));
    field->setEchoMode(QLineEdit::Password);
    field->setPlaceholderText(placeholder);
    return field;
}

}  // namespace

PassphraseSheet::PassphraseSheet(PassphraseSheetMode mode, Commit onCommit, std::function<void()> onCancel,
                                 QWidget* parent)
    : QDialog(parent), mode_(mode), onCommit_(std::move(onCommit)), onCancel_(std::move(onCancel)) {
    setObjectName(QStringLiteral("passphrase-sheet"));
    setMinimumSize(380, 240);
    const SheetWords words = sheetWords(mode);
    setWindowTitle(QString::fromUtf8(words.title));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(14);

    auto* title = new ZorvLabel(QString::fromUtf8(words.title), textFont(TextStyle::headline),
                                color(ZorvColorToken::textPrimary), this);
    title->setObjectName(QStringLiteral("passphrase.title"));
    stack->addWidget(title);
    auto* explanation = new ZorvLabel(QString::fromUtf8(words.explanation), textFont(TextStyle::caption),
                                      color(ZorvColorToken::textSecondary), this);
    explanation->setObjectName(QStringLiteral("passphrase.explanation"));
    explanation->setWordWrap(true);
    stack->addWidget(explanation);

    password_ = passphraseSecureField(this, "passphrase.password", sheetText("Master password"));
    stack->addWidget(password_);
    if (mode != PassphraseSheetMode::unlock) {
        confirm_ = passphraseSecureField(this, "passphrase.confirm", sheetText("Confirm password"));
        stack->addWidget(confirm_);
    }
    error_ = new ZorvLabel(QString(), textFont(TextStyle::caption), AppearanceColor::fromHex("#DC2626", "#F87171"), this);
    error_->setObjectName(QStringLiteral("passphrase.error"));
    error_->setWordWrap(true);
    error_->setVisible(false);
    stack->addWidget(error_);
    stack->addStretch(1);

    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(sheetText("Cancel"), this);
    cancel->setObjectName(QStringLiteral("passphrase.cancel"));
    cancel->setAutoDefault(false);
    commit_ = new QPushButton(QString::fromUtf8(words.confirmButton), this);
    commit_->setObjectName(QStringLiteral("passphrase.commit"));
    commit_->setDefault(true);
    commit_->setEnabled(false);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    buttons->addWidget(commit_);
    stack->addLayout(buttons);

    // A password of spaces only is still a password: only an empty one cannot be confirmed.
    connect(password_, &QLineEdit::textChanged, this, [this](const QString& text) { commit_->setEnabled(!text.isEmpty()); });
    connect(commit_, &QPushButton::clicked, this, [this] { commit(); });
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    // Return confirms through the default button; the fields' own submit does nothing.
}

void PassphraseSheet::setError(const std::optional<QString>& error) {
    error_->setText(error.value_or(QString()));
    error_->setVisible(error.has_value());
}

void PassphraseSheet::commit() {
    if (password_->text().isEmpty() || !onCommit_) return;
    std::optional<QString> confirmation;
    if (confirm_) confirmation = confirm_->text();
    onCommit_(password_->text(), confirmation);
}

void PassphraseSheet::reject() {
    if (onCancel_) onCancel_();
}

}  // namespace zorv
