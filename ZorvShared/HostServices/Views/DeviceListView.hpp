#pragma once
// DeviceListView: "Devices & Trust", the account's registered devices one row per machine, drawn
// from a DeviceListModel. Top to bottom: the progress row, the empty state, or the summary card
// (trusted, pending, online and, when any, signed-out counts) and the "Registered devices" rows;
// then the error line when there is one (a new one is scrolled into view when the list stands in a
// scroll area, the settings page for one). Each row shows the platform mark, the machine's name, its
// badges and a one-line description, and at its end the action menu, or a small progress bar while
// an action runs on one of its devices; the rows are drawn anew for each change, and a row's button
// that had the keyboard hands it to its new self. The block and sign-out confirmations open as
// dialogs over the list while the model holds them.
//
// The model may live on another thread than the view: every call into it is posted to the model's
// executor, and every change comes back to the UI thread as a copy of its state.
//
// It refreshes each time it is shown; the Refresh button stands in for pull to refresh. Every text
// from the backend is plain text. Test hooks are object names: "device-list.loading",
// "device-list.empty", "device-list.summary" (cells "summary.trusted", "summary.pending",
// "summary.online", "summary.signedOut"), "device-row.<group id>" (children "name", "badges",
// "subtitle", "actions", "busy"), "device-list.error", "device-list.refresh". UI thread only.

#include <functional>
#include <memory>

// The model's headers (Boost.Asio) come before Qt's, whose "emit" keyword macro would rewrite them.
#include "ZorvShared/HostServices/DeviceListModel.hpp"

#include <QPointer>
#include <QWidget>

#include "ZorvShared/DesignSystem/Views/ZorvDestructiveConfirmation.hpp"

class QMenu;
class QVBoxLayout;

namespace zorv {

class DeviceListView : public QWidget {
public:
    // `now` words the last-seen times; the system clock when not given.
    DeviceListView(std::shared_ptr<DeviceListModel> model, Executor modelExecutor,
                   std::function<wire::Date()> now = {}, QWidget* parent = nullptr);
    ~DeviceListView() override;

    // The state drawn (the model's, as last received).
    const DeviceListModel::State& state() const { return state_; }
    void setState(DeviceListModel::State state);
    // Runs `work` with the model on the model's executor.
    void withModel(std::function<void(DeviceListModel&)> work);
    // The rows shown, in order.
    QList<QWidget*> rows() const;
    QWidget* row(const std::string& groupId) const;
    // Fills `menu` with the row's entries (the actions button does this when it opens).
    void fillMenu(QMenu* menu, const RegisteredDeviceDisplayGroup& group);
    // The open confirmations, if any.
    ZorvDestructiveConfirmation* trustConfirmation() const { return trustDialog_.data(); }
    ZorvDestructiveConfirmation* revokeConfirmation() const { return revokeDialog_.data(); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render();
    QWidget* makeRow(const RegisteredDeviceDisplayGroup& group, wire::Date now);
    QWidget* makeSummary();
    void syncDialogs();
    // The name of the row that shows the device ("device-row.<group id>"); empty when none does.
    QString rowNameOf(const std::string& deviceId) const;
    // A confirmation's dialog has closed, whichever way: the keyboard goes back to the row it was
    // about (rowName), in a window that has the keys.
    void confirmationClosed(const QString& rowName);

    std::shared_ptr<DeviceListModel> model_;
    Executor modelExecutor_;
    std::function<wire::Date()> now_;
    DeviceListModel::State state_;
    // The error line last drawn: a new one is scrolled into view once.
    std::optional<std::string> revealedError_;
    QWidget* content_ = nullptr;
    QVBoxLayout* contentLayout_ = nullptr;
    QPointer<ZorvDestructiveConfirmation> trustDialog_;
    QPointer<ZorvDestructiveConfirmation> revokeDialog_;
};

}  // namespace zorv
