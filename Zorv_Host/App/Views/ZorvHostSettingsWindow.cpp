#include "Zorv_Host/App/Views/ZorvHostSettingsWindow.hpp"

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
    // Closing the settings window leaves the program running in the tray.
    app.setQuitOnLastWindowClosed(false);
}

ZorvHostSettingsWindow::ZorvHostSettingsWindow(HostShellLink link, ZorvHostSettingsServices services,
                                               QWidget* parent)
    : QWidget(parent), link_(std::move(link)), services_(std::move(services)) {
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
    auto* strip = new ZorvCard(surfaceCardStyle(), stripHolder);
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
    if (changed) {
        // A page that comes on screen starts afresh, its device list included.
        delete shownDeviceList_.data();
        pageShown();
        render(true);
    }
    const auto tabs = settingsTabs();
    for (std::size_t i = 0; i < tabs.size(); ++i)
        if (tabs[i].tab == tab) tabChoice_->show(static_cast<int>(i));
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

void ZorvHostSettingsWindow::render(bool force) {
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
    const int scrolled = scroll_->verticalScrollBar()->value();
    auto* content = new QWidget();
    auto* padding = new QVBoxLayout(content);
    padding->setContentsMargins(24, 24, 24, 24);
    QPointer<ZorvHostSettingsWindow> self(this);
    padding->addWidget(buildHostSettingsPage(
        page_,
        [self](HostUiAction action, bool value) {
            // A control's signal may come while its page is being replaced: act after it.
            onUiThread(self, [self, action, value] { self->handle(action, value); });
        },
        [this]() -> QWidget* {
            // The kept list moves into the new page before the old page is dropped.
            if (!shownDeviceList_ && deviceList_) shownDeviceList_ = deviceList_();
            return shownDeviceList_;
        },
        content));
    scroll_->setWidget(content);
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
