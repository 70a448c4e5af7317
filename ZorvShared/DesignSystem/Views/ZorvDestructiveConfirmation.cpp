#include "ZorvShared/DesignSystem/Views/ZorvDestructiveConfirmation.hpp"

#include <QMessageBox>
#include <QPushButton>

namespace zorv {

ZorvDestructiveConfirmation::ZorvDestructiveConfirmation(QWidget* parent, QString title, QString message,
                                                         QString destructiveTitle, std::function<void()> onConfirm)
    : QObject(parent),
      parentWidget_(parent),
      title_(std::move(title)),
      message_(std::move(message)),
      destructiveTitle_(std::move(destructiveTitle)),
      onConfirm_(std::move(onConfirm)) {}

ZorvDestructiveConfirmation::~ZorvDestructiveConfirmation() {
    if (dialog_) delete dialog_.data();
}

bool ZorvDestructiveConfirmation::isPresented() const { return dialog_ && dialog_->isVisible(); }

void ZorvDestructiveConfirmation::present() {
    if (isPresented()) return;
    auto* box = new QMessageBox(parentWidget_);
    box->setObjectName(QStringLiteral("ZorvDestructiveConfirmation"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(title_);
    box->setText(title_);  // the title is always visible in the dialog itself
    box->setInformativeText(message_);
    destructive_ = box->addButton(destructiveTitle_, QMessageBox::DestructiveRole);
    destructive_->setObjectName(QStringLiteral("ZorvDestructiveConfirmation.destructive"));
    cancel_ = box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    cancel_->setObjectName(QStringLiteral("ZorvDestructiveConfirmation.cancel"));
    box->setDefaultButton(qobject_cast<QPushButton*>(cancel_));
    box->setEscapeButton(cancel_);
    QObject::connect(box, &QMessageBox::buttonClicked, this, [this, box](QAbstractButton* button) {
        const bool confirmed = button == destructive_;
        box->close();
        if (confirmed && onConfirm_) onConfirm_();
    });
    QObject::connect(box, &QObject::destroyed, this, [this] {
        destructive_ = nullptr;
        cancel_ = nullptr;
        if (onDismiss) onDismiss();
    });
    dialog_ = box;
    box->setWindowModality(Qt::WindowModal);
    box->show();
}

}  // namespace zorv
