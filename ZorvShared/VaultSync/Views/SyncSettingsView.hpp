#pragma once
// SyncSettingsView: the settings form for encrypted cloud sync of the vault, drawn from a
// SyncSettingsModel. Top to bottom: "Encrypted cloud sync" with the provider picker (iCloud offered
// only while this build may use it) and its footnotes; while a provider is picked, "Master password"
// (set, or unlocked with change and disable, or locked with unlock) and "Status" (the coloured state,
// its detail, its recovery buttons, when the vault last synced and the manual sync button). The
// passphrase sheet opens over the form while the model holds it open.
//
// The model lives on the service's executor: every call into it is posted there, and every change
// comes back to the UI thread as a copy of what to draw. The model is asked to read the service again
// each time the form is shown.
//
// Test hooks are object names: "sync.provider", "sync.icloudUnavailable", "sync.section.password",
// "sync.password.set", "sync.password.unlocked", "sync.password.change", "sync.password.disable",
// "sync.password.locked", "sync.password.unlock", "sync.section.status", "sync.state",
// "sync.state.spinner", "sync.detail", "sync.recovery.<action id>", "sync.lastSynced", "sync.syncNow".
// UI thread only.

#include <functional>
#include <memory>

// The model's headers (Boost.Asio) come before Qt's.
#include "ZorvShared/VaultSync/SyncSettingsModel.hpp"

#include <QPointer>
#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace zorv {

class PassphraseSheet;
class ZorvLabel;

class SyncSettingsView : public QWidget {
public:
    SyncSettingsView(std::shared_ptr<SyncSettingsModel> model, Executor modelExecutor, QWidget* parent = nullptr);
    ~SyncSettingsView() override;

    // What is drawn (the model's, as last received).
    const SyncSettingsScreen& screen() const { return screen_; }
    void setScreen(SyncSettingsScreen screen);
    // Runs `work` with the model on the model's executor.
    void withModel(std::function<void(SyncSettingsModel&)> work);
    PassphraseSheet* passphraseSheet() const { return sheet_.data(); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render();
    void syncSheet();

    std::shared_ptr<SyncSettingsModel> model_;
    Executor modelExecutor_;
    SyncSettingsScreen screen_;
    QComboBox* provider_ = nullptr;
    QLabel* iCloudNote_ = nullptr;
    QWidget* passwordSection_ = nullptr;
    QWidget* passwordSet_ = nullptr;
    QWidget* passwordUnlocked_ = nullptr;
    QWidget* passwordLocked_ = nullptr;
    QWidget* statusSection_ = nullptr;
    QWidget* spinner_ = nullptr;
    ZorvLabel* state_ = nullptr;
    QLabel* detail_ = nullptr;
    QWidget* recovery_ = nullptr;
    QVBoxLayout* recoveryLayout_ = nullptr;
    QLabel* lastSynced_ = nullptr;
    QPushButton* syncNow_ = nullptr;
    QWidget* syncSpinner_ = nullptr;
    QPointer<PassphraseSheet> sheet_;
};

}  // namespace zorv
