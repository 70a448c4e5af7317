#pragma once
// PassphraseSheet: the small dialog in which the vault's master password is typed, to set a first
// one, replace it or unlock the vault. It collects the input and hands it to its presenter, which
// checks it, decides what happens and closes the sheet; the sheet only refuses an empty password and
// shows the presenter's message under its fields. What was typed stays until the sheet goes.
//
// Test hooks are object names: "passphrase.title", "passphrase.explanation", "passphrase.password",
// "passphrase.confirm" (enable and change only), "passphrase.error", "passphrase.cancel",
// "passphrase.commit". UI thread only.

#include <functional>
#include <optional>

#include <QDialog>
#include <QString>

#include "ZorvShared/VaultSync/SyncSettingsModel.hpp"

class QLabel;
class QLineEdit;
class QPushButton;

namespace zorv {

class PassphraseSheet : public QDialog {
public:
    using Commit = std::function<void(const QString& password, const std::optional<QString>& confirm)>;

    PassphraseSheet(PassphraseSheetMode mode, Commit onCommit, std::function<void()> onCancel,
                    QWidget* parent = nullptr);

    PassphraseSheetMode mode() const { return mode_; }
    // The presenter's message of the latest confirmation; none hides the line.
    void setError(const std::optional<QString>& error);
    // The confirm button (Return): the password and, except when unlocking, the confirmation.
    void commit();

protected:
    // Escape and the window's close cancel through the presenter, which ends the presentation.
    void reject() override;

private:
    PassphraseSheetMode mode_;
    Commit onCommit_;
    std::function<void()> onCancel_;
    QLineEdit* password_ = nullptr;
    QLineEdit* confirm_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* commit_ = nullptr;
};

}  // namespace zorv
