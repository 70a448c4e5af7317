#include "Zorv_Host/App/Views/ZorvHostSettingsWindow.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include "Platform/BlockingPool.hpp"
#include "ZorvShared/DesignSystem/Views/UiThread.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvCard.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvChoiceButtons.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvFieldStyle.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvKeptFocus.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvKeyboardFocusCue.hpp"
#include "Zorv_Host/App/Views/EmailSignInDialog.hpp"
#include "Zorv_Host/App/Views/ZorvHostSettingsParts.hpp"

namespace zorv {

namespace {

// Runs a blocking read on the pool and hands its result to `apply` on the UI thread while the
// window lives.
template <class T>
void readOffUiThread(const std::shared_ptr<int>& alive, std::function<T()> read,
                     std::function<void(T)> apply) {
    std::weak_ptr<int> weak = alive;
    BlockingPool::shared().submit([weak, read = std::move(read), apply = std::move(apply)] {
        T value = read();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, apply, value = std::move(value)]() mutable {
                if (weak.lock()) apply(std::move(value));
            },
            Qt::QueuedConnection);
    });
}

class SettingsCanvas : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), tokenColor(ZorvColorToken::canvas, this));
    }
};

// The row of page tabs: what holds the tabs, so that a screen reader can tell a tab's place among
// them ("tab 3 of 5").
class SettingsTabStrip : public ZorvCard {
public:
    using ZorvCard::ZorvCard;
};

// Assistive technology reads the settings window as a window named by its title, and the tabs' row
// as a list of page tabs. A widget without a class of its own of Qt's is read as a filler otherwise;
// neither has a meta-object of its own, so Qt asks for a plain widget's reading.
QAccessibleInterface* settingsWindowAccessible(const QString& className, QObject* object) {
    if (className != QLatin1String("QWidget")) return nullptr;
    if (auto* window = dynamic_cast<ZorvHostSettingsWindow*>(object))
        return new QAccessibleWidget(window, QAccessible::Window);
    if (auto* strip = dynamic_cast<SettingsTabStrip*>(object))
        return new QAccessibleWidget(strip, QAccessible::PageTabList);
    return nullptr;
}

class SettingsStrokeLine : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), tokenColor(ZorvColorToken::stroke, this));
    }
};

}  // namespace

void configureHostApplication(QApplication& app) {
    app.setApplicationName("Zorv Host");
    installZorvFieldStyle(app);
    ZorvKeyboardFocusCue::install(app);
    // Closing the settings window leaves the program running in the tray.
    app.setQuitOnLastWindowClosed(false);
}

ZorvHostSettingsWindow::ZorvHostSettingsWindow(HostShellLink link, ZorvHostSettingsServices services,
                                               QWidget* parent)
    : QWidget(parent), link_(std::move(link)), services_(std::move(services)) {
    static const bool readable = [] {
        QAccessible::installFactory(&settingsWindowAccessible);
        return true;
    }();
    (void)readable;
    setObjectName("host.settings");
    setWindowTitle("Zorv Host");
    setFixedSize(600, 640);
    buildFrame();
    clock_ = new QTimer(this);
    clock_->setInterval(1000);
    connect(clock_, &QTimer::timeout, this, [this] { tick(); });
    clock_->start();
    select(ZorvHostSettingsTab::account);
}

ZorvHostSettingsWindow::~ZorvHostSettingsWindow() = default;

void ZorvHostSettingsWindow::buildFrame() {
    auto* canvas = new SettingsCanvas(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(canvas);
    auto* column = new QVBoxLayout(canvas);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(canvas);
    header->setObjectName("host.settings.header");
    header->setAccessibleName("Zorv Host Settings");
    auto* h = new QHBoxLayout(header);
    h->setContentsMargins(78, 12, 24, 16);
    h->setSpacing(12);
    h->addWidget(
        new ZorvSymbolView("bolt.horizontal.circle.fill", 26, color(ZorvColorToken::accent), header));
    auto* titles = new QVBoxLayout();
    titles->setSpacing(1);
    titles->addWidget(new ZorvLabel("Zorv Host", textFont(TextStyle::headline),
                                    color(ZorvColorToken::textPrimary), header));
    titles->addWidget(
        new ZorvLabel("Settings", ZorvTypography::metadata, color(ZorvColorToken::textSecondary), header));
    h->addLayout(titles);
    h->addStretch(1);
    column->addWidget(header);

    auto* stripHolder = new QWidget(canvas);
    auto* holder = new QHBoxLayout(stripHolder);
    holder->setContentsMargins(24, 0, 24, 12);
    auto* strip = new SettingsTabStrip(surfaceCardStyle(), stripHolder);
    strip->setObjectName("host.settings.tabs");
    auto* buttons = new QHBoxLayout(strip);
    buttons->setContentsMargins(3, 3, 3, 3);
    buttons->setSpacing(2);
    // One tab is selected at any time, however a tab is activated: a click, the keyboard, or the
    // toggle action assistive technology sends (which checks a button without clicking it). The tab
    // that becomes checked shows its page.
    tabChoice_ = new ZorvChoiceButtons(
        [this](int index) { select(settingsTabs()[static_cast<std::size_t>(index)].tab); }, strip);
    for (const auto& info : settingsTabs()) {
        auto* button = new ZorvHostTabButton(info, strip);
        tabChoice_->add(button);
        buttons->addWidget(button);
    }
    holder->addWidget(strip);
    column->addWidget(stripHolder);

    auto* divider = new SettingsStrokeLine(canvas);
    divider->setFixedHeight(1);
    column->addWidget(divider);

    scroll_ = new QScrollArea(canvas);
    scroll_->setObjectName("host.settings.scroll");
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->viewport()->setAutoFillBackground(false);
    // Not a Tab stop of its own: from the tab strip Tab goes to the page's first control, and the
    // area still scrolls to each control Tab reaches, and by the keys the controls leave unused.
    scroll_->setFocusPolicy(Qt::NoFocus);
    column->addWidget(scroll_, 1);
}

void ZorvHostSettingsWindow::setDeviceListFactory(std::function<QWidget*()> factory) {
    deviceList_ = std::move(factory);
    delete shownDeviceList_.data();
    render(true);
}

void ZorvHostSettingsWindow::setState(HostShellState state) {
    state_ = std::move(state);
    if (isVisible()) consumeRequestedTab();
    render();
}

void ZorvHostSettingsWindow::consumeRequestedTab() {
    if (!state_.requestedSettingsTab) return;
    const ZorvHostSettingsTab requested = *state_.requestedSettingsTab;
    state_.requestedSettingsTab.reset();
    link_.send({HostShellCommand::Kind::consumeRequestedTab, false});
    if (requested != selection_) select(requested);
}

void ZorvHostSettingsWindow::select(ZorvHostSettingsTab tab) {
    const bool changed = tab != selection_ || !pageBuilt_;
    selection_ = tab;
    // The keyboard in the page that goes (a page request arriving, say) moves to the new page's tab.
    QWidget* keyboard = focusWidget();
    const bool keyboardInPage = changed && keyboard && scroll_->widget() && scroll_->widget()->isAncestorOf(keyboard);
    if (changed) {
        // A page that comes on screen starts afresh, its device list included.
        delete shownDeviceList_.data();
        pageShown();
        render(true, true);
    }
    const auto tabs = settingsTabs();
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        if (tabs[i].tab != tab) continue;
        tabChoice_->show(static_cast<int>(i));
        if (keyboardInPage) tabChoice_->buttons().at(static_cast<int>(i))->setFocus(Qt::OtherFocusReason);
    }
}

QWidget* ZorvHostSettingsWindow::selectedTabButton() const {
    const int shown = tabChoice_->shown();
    return shown >= 0 ? tabChoice_->buttons().at(shown) : nullptr;
}

void ZorvHostSettingsWindow::showAndActivate() {
    show();
    raise();
    activateWindow();
    consumeRequestedTab();
}

void ZorvHostSettingsWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    consumeRequestedTab();
}

void ZorvHostSettingsWindow::pageShown() {
    // Each page starts from scratch when it comes on screen, as a newly built page would.
    switch (selection_) {
        case ZorvHostSettingsTab::thisMac:
            refreshThisMac();
            break;
        case ZorvHostSettingsTab::permissions:
            refreshPermissions();
            break;
        case ZorvHostSettingsTab::hosting:
            startLoginWindowProbe();
            break;
        default:
            break;
    }
}

void ZorvHostSettingsWindow::refreshThisMac() {
    if (services_.readThisMac) thisMac_ = services_.readThisMac();
    link_.send({HostShellCommand::Kind::checkForUpdate, false});
}

void ZorvHostSettingsWindow::refreshPermissions() {
    if (!services_.readPermissions) return;
    QPointer<ZorvHostSettingsWindow> self(this);
    readOffUiThread<HostPermissionsLocal>(alive_, services_.readPermissions,
                                          [self](HostPermissionsLocal value) {
                                              if (!self) return;
                                              self->permissions_ = value;
                                              self->render();
                                          });
}

void ZorvHostSettingsWindow::startLoginWindowProbe() {
    const std::uint64_t run = ++probeRun_;
    loginWindow_ = LoginWindowAccessStatus{};
    if (services_.reachableAddresses) loginWindow_.addresses = services_.reachableAddresses();
    if (!services_.screenSharingListening) {
        loginWindow_.probed = true;
        return;
    }
    QPointer<ZorvHostSettingsWindow> self(this);
    readOffUiThread<bool>(alive_, services_.screenSharingListening, [self, run](bool listening) {
        // A run that was replaced (the page shown again) lands nowhere.
        if (!self || self->probeRun_ != run) return;
        self->loginWindow_.screenSharingOn = listening;
        self->loginWindow_.probed = true;
        self->render();
    });
}

void ZorvHostSettingsWindow::tick() {
    render();
}

void ZorvHostSettingsWindow::render(bool force, bool newPage) {
    const WallTime now = services_.now ? services_.now() : WallTime::clock::now();
    HostSettingsPage fresh;
    switch (selection_) {
        case ZorvHostSettingsTab::account:
            fresh = accountPage(state_);
            break;
        case ZorvHostSettingsTab::thisMac:
            fresh = thisMacPage(state_, thisMac_);
            break;
        case ZorvHostSettingsTab::access:
            fresh = accessPage(state_);
            break;
        case ZorvHostSettingsTab::permissions:
            fresh = permissionsPage(permissions_);
            break;
        case ZorvHostSettingsTab::hosting:
            fresh = hostingPage(state_, now, loginWindow_, services_.desktopSettings);
            break;
    }
    if (!force && pageBuilt_ && fresh == page_) return;
    page_ = std::move(fresh);
    pageBuilt_ = true;
    QPointer<ZorvHostSettingsWindow> self(this);
    const HostUiHandler handler = [self](HostUiAction action, bool value) {
        // A control's signal may come while its page is being replaced: act after it.
        onUiThread(self, [self, action, value] { self->handle(action, value); });
    };
    const std::function<QWidget*()> deviceList = [this]() -> QWidget* {
        // The kept list moves into the new page before the old page is dropped.
        if (!shownDeviceList_ && deviceList_) shownDeviceList_ = deviceList_();
        return shownDeviceList_;
    };
    // The same page in a new state: drawn anew around the row whose control has the keyboard, which
    // keeps that control (turned, say), so a screen reader hears its change and nothing else.
    if (!newPage && redrawHostSettingsPageAround(pageRoot_, page_, handler, deviceList)) {
        scroll_->setAccessibleName(toQString(page_.title));
        return;
    }
    const int scrolled = scroll_->verticalScrollBar()->value();
    // The control that has the keyboard goes with the old page: its new self takes it, so Space on a
    // switch can be pressed again and Tab goes on from there. Taken before the device list moves
    // into the new page, which takes the keyboard from whatever inside it had it.
    const ZorvKeptFocus keyboard = newPage ? ZorvKeptFocus() : ZorvKeptFocus::under(scroll_->widget());
    auto* content = new QWidget();
    auto* padding = new QVBoxLayout(content);
    padding->setContentsMargins(24, 24, 24, 24);
    pageRoot_ = buildHostSettingsPage(page_, handler, deviceList, content);
    padding->addWidget(pageRoot_);
    scroll_->setWidget(content);
    scroll_->setAccessibleName(toQString(page_.title));
    // A control that went with the old page (the sign-in button once signed in, a request's
    // answer) hands the keyboard to the page's tab, which acts on nothing: the Tab stop at its place
    // may be one that undoes what was just done ("Sign out" after signing in).
    keyboard.restore(content, selectedTabButton());
    // The scroll area fills the page with the palette's window colour; the window's one canvas
    // colour shows through instead, as it does behind the header.
    content->setAutoFillBackground(false);
    scroll_->verticalScrollBar()->setValue(scrolled);
}

void ZorvHostSettingsWindow::handle(HostUiAction action, bool value) {
    if (auto command = shellCommandFor(action, value)) {
        link_.send(*command);
        return;
    }
    switch (action) {
        case HostUiAction::showEmailSignIn:
            openEmailSheet();
            return;
        case HostUiAction::setLaunchAtLogin:
            if (services_.setLaunchAtLogin) services_.setLaunchAtLogin(value);
            if (services_.readThisMac) thisMac_ = services_.readThisMac();
            render();
            return;
        case HostUiAction::setCrashReporting:
            if (services_.setCrashReporting) services_.setCrashReporting(value);
            thisMac_.crashReportingEnabled = value;
            render();
            return;
        case HostUiAction::requestScreenRecording:
        case HostUiAction::requestAccessibility:
        case HostUiAction::requestMicrophone:
            if (services_.perform) services_.perform(action);
            refreshPermissions();
            return;
        default:
            if (services_.perform) services_.perform(action);
            return;
    }
}

void ZorvHostSettingsWindow::openEmailSheet() {
    if (emailSheet_) {
        emailSheet_->raise();
        emailSheet_->activateWindow();
        return;
    }
    QPointer<ZorvHostSettingsWindow> self(this);
    link_.openEmailSignIn(
        this,
        [self](std::shared_ptr<EmailSignInFlow> flow) {
            if (!self || self->emailSheet_) return;
            auto* sheet = new EmailSignInDialog(self->services_.now, self);
            sheet->setWindowModality(Qt::WindowModal);
            sheet->bindFlow(std::move(flow), self->link_.executor());
            self->emailSheet_ = sheet;
            sheet->show();
        },
        [self] {
            if (!self || !self->emailSheet_) return;
            self->emailSheet_->hide();
            self->emailSheet_->deleteLater();
            self->emailSheet_ = nullptr;
        });
}

}  // namespace zorv
