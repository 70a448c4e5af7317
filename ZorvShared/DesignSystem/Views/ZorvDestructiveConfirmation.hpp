#pragma once
// Asks the user to confirm a destructive action in a dialog with exactly two buttons: the action and
// "Cancel". The title is always shown. Choosing the action runs `onConfirm` once; either button
// closes the dialog. Title, message and action label are shown verbatim as plain text.

#include <functional>

#include <QObject>
#include <QMessageBox>
#include <QPointer>

class QAbstractButton;

namespace zorv {

class ZorvDestructiveConfirmation : public QObject {
public:
    ZorvDestructiveConfirmation(QWidget* parent, QString title, QString message, QString destructiveTitle,
                                std::function<void()> onConfirm);
    ~ZorvDestructiveConfirmation() override;

    // Shows the dialog (window-modal, without blocking the caller).
    void present();
    bool isPresented() const;
    // While presented: the dialog and its two buttons.
    QMessageBox* dialog() const { return dialog_; }
    QAbstractButton* destructiveButton() const { return destructive_; }
    QAbstractButton* cancelButton() const { return cancel_; }

    // Runs when the dialog closes, whichever way.
    std::function<void()> onDismiss;

private:
    QWidget* parentWidget_;
    QString title_;
    QString message_;
    QString destructiveTitle_;
    std::function<void()> onConfirm_;
    QPointer<QMessageBox> dialog_;
    QAbstractButton* destructive_ = nullptr;
    QAbstractButton* cancel_ = nullptr;
};

}  // namespace zorv
