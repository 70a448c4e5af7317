#include "ZorvShared/DesignSystem/Views/ZorvFormField.hpp"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"

namespace zorv {

ZorvFormField::ZorvFormField(const QString& label, std::optional<QString> helperText, std::optional<QString> errorText,
                             QWidget* control, QWidget* parent)
    : QWidget(parent), control_(control) {
    setObjectName(QStringLiteral("ZorvFormField"));
    column_ = new QVBoxLayout(this);
    auto* column = column_;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(static_cast<int>(ZorvSpacing::xs));

    auto* caption = new ZorvLabel(label, {TextStyle::caption, FontWeight::semibold, false},
                                  color(ZorvColorToken::textSecondary), this);
    caption->setObjectName(QStringLiteral("ZorvFormField.label"));
    column->addWidget(caption);

    if (control_) {
        control_->setParent(this);
        control_->setAccessibleName(label);
        // Text fields get the rounded, framed look.
        for (QLineEdit* edit : control_->findChildren<QLineEdit*>()) edit->setFrame(true);
        if (auto* edit = qobject_cast<QLineEdit*>(control_)) edit->setFrame(true);
        column->addWidget(control_);
    }

    setMessages(std::move(helperText), std::move(errorText));
}

void ZorvFormField::setMessages(std::optional<QString> helperText, std::optional<QString> errorText) {
    if (message_) {
        column_->removeWidget(message_);
        delete message_;
        message_ = nullptr;
    }
    auto* column = column_;
    if (errorText) {
        auto* row = new QWidget(this);
        row->setObjectName(QStringLiteral("ZorvFormField.error"));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(static_cast<int>(ZorvSpacing::xxs));
        auto* symbol = new ZorvSymbolView("xmark.octagon.fill", 11, color(ZorvColorToken::danger), row);
        symbol->setObjectName(QStringLiteral("ZorvFormField.errorSymbol"));
        auto* text = new ZorvLabel(*errorText, ZorvTypography::metadata, color(ZorvColorToken::danger), row);
        text->setObjectName(QStringLiteral("ZorvFormField.errorText"));
        text->setWordWrap(true);
        h->addWidget(symbol);
        h->addWidget(text, 1);
        column->addWidget(row);
        message_ = row;
    } else if (helperText) {
        auto* text = new ZorvLabel(*helperText, ZorvTypography::metadata, color(ZorvColorToken::textSecondary), this);
        text->setObjectName(QStringLiteral("ZorvFormField.helperText"));
        text->setWordWrap(true);
        column->addWidget(text);
        message_ = text;
    }
}

}  // namespace zorv
