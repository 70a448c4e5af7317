#pragma once
// ZorvHostSettingsWindow: the host's settings window: a fixed header ("Zorv Host", "Settings"), a
// row of five tab buttons and, below a divider, the selected page in a scroll area, 600 by 640
// points. It draws the pages of ZorvHostSettingsPages from the shell's published state and sends
// every decision back through the HostShellLink; the values only the window reads (launch at
// login, crash-report consent, the grants, the login-window probes) come from its services.
//
// A page is drawn anew whenever what it shows changes (a switch turned, the session clock): the
// control that had the keyboard keeps it in the new page; a switch with the keyboard is kept itself,
// the page drawn anew around its row, so that it is heard to turn once and not as a new control.
// A control that went with the old page hands the keyboard to the page's tab. The scroll area is no Tab stop
// of its own and is named for its page; to assistive technology the window reads as a window.
//
// It honours the one-shot page request of the application model (applied when the window shows or
// when a request arrives while it shows, then cleared). Closing the window hides it; the program
// goes on in the tray. UI thread only; blocking reads run on the process's pool and come back here.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "Zorv_Host/App/Views/HostShellLink.hpp"
#include "Zorv_Host/App/ZorvHostSettingsPages.hpp"

class QApplication;
class QPushButton;
class QScrollArea;
class QTimer;

namespace zorv {

class EmailSignInDialog;
class ZorvChoiceButtons;

struct ZorvHostSettingsServices {
    std::function<HostThisMacLocal()> readThisMac;
    // Sets launch at login; the window reads the login item again afterwards.
    std::function<void(bool)> setLaunchAtLogin;
    std::function<void(bool)> setCrashReporting;
    // Blocking: read off the UI thread.
    std::function<HostPermissionsLocal()> readPermissions;
    // The window's own actions that leave it (open a settings pane, ask for a grant, relaunch).
    std::function<void(HostUiAction)> perform;
    std::function<std::vector<LoginWindowAccessProbe::Address>()> reachableAddresses;
    // Blocking: run off the UI thread.
    std::function<bool()> screenSharingListening;
    // GNOME Settings is installed: the pages offer its panels where the product offers a settings pane.
    bool desktopSettings = false;
    // The clock of the session duration and the code countdowns.
    std::function<WallTime()> now;
};

// What the host program sets on its QApplication: closing the last window leaves it running.
void configureHostApplication(QApplication& app);

class ZorvHostSettingsWindow : public QWidget {
public:
    ZorvHostSettingsWindow(HostShellLink link, ZorvHostSettingsServices services, QWidget* parent = nullptr);
    ~ZorvHostSettingsWindow() override;

    void setState(HostShellState state);
    const HostShellState& state() const { return state_; }
    ZorvHostSettingsTab selection() const { return selection_; }
    void select(ZorvHostSettingsTab tab);
    // Shows the window (or brings it to the front) and applies a pending page request.
    void showAndActivate();
    // The page currently drawn.
    const HostSettingsPage& page() const { return page_; }
    const LoginWindowAccessStatus& loginWindowStatus() const { return loginWindow_; }
    // The open e-mail sign-in sheet, if any.
    EmailSignInDialog* emailSheet() const { return emailSheet_; }
    // The access page's device list; none shows an empty card. One list is made when the page comes
    // on screen and kept while it stays there, so a redraw of the page (a pair request arriving or
    // answered) keeps an open confirmation and the list's error line.
    void setDeviceListFactory(std::function<QWidget*()> factory);
    QWidget* deviceList() const { return shownDeviceList_; }
    // The one-second clock: redraws what depends on the time.
    void tick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildFrame();
    void consumeRequestedTab();
    void pageShown();
    // Draws the page anew when it changed (or always, forced). The control that had the keyboard in
    // the page keeps it, unless the page is another tab's.
    void render(bool force = false, bool newPage = false);
    void handle(HostUiAction action, bool value);
    void startLoginWindowProbe();
    void refreshPermissions();
    void refreshThisMac();
    void openEmailSheet();
    // The button of the tab on show; null before one is.
    QWidget* selectedTabButton() const;

    HostShellLink link_;
    ZorvHostSettingsServices services_;
    HostShellState state_;
    ZorvHostSettingsTab selection_ = ZorvHostSettingsTab::account;
    HostSettingsPage page_;
    bool pageBuilt_ = false;
    HostThisMacLocal thisMac_;
    HostPermissionsLocal permissions_;
    LoginWindowAccessStatus loginWindow_;
    std::uint64_t probeRun_ = 0;
    std::function<QWidget*()> deviceList_;
    QPointer<QWidget> shownDeviceList_;
    ZorvChoiceButtons* tabChoice_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    // The page drawn in the scroll area (buildHostSettingsPage's widget).
    QPointer<QWidget> pageRoot_;
    QTimer* clock_ = nullptr;
    EmailSignInDialog* emailSheet_ = nullptr;
    // Lives as long as the window; pool jobs hold it weakly to find out whether to come back.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace zorv
