// What the host shows of itself, under the offscreen platform: the tray icon of every host state,
// and the settings window's look (tab titles, one canvas behind header and page, row titles beside
// their badges, the device list inside its card, colours that follow a live switch of the desktop
// between light and dark), and the e-mail sign-in sheet's buttons as each step draws them.

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTest>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <boost/asio/io_context.hpp>

#include "HostUiApp.hpp"
#include "KeyboardWalk.hpp"
#include "Platform/AsyncLatch.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvDesktopAppearance.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvPlainButton.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvPrimaryButton.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvSymbolIcons.hpp"
#include "ZorvShared/HostServices/Views/DeviceListView.hpp"
#include "ZorvSharedUI/DrawnLook.hpp"
#include "ZorvSharedUI/PrivateDesktopSettings.hpp"
#include "ZorvSharedUI/SymbolCheck.hpp"
#include "Zorv_Host/App/UnifiedHostController.hpp"
#include "Zorv_Host/App/Views/EmailSignInDialog.hpp"
#include "Zorv_Host/App/Views/HostTrayMenu.hpp"
#include "Zorv_Host/App/Views/ZorvHostSettingsParts.hpp"
#include "Zorv_Host/App/Views/ZorvHostSettingsWindow.hpp"
#include "support/hosts/TestDevices.hpp"

namespace zorv::testing {
namespace {

using Presentation = UnifiedHostController::StatusPresentation;

// The alpha channel alone: the shape of a drawing, whatever its colour.
QByteArray shapeOf(const QImage& image) {
    QByteArray out;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x) out.append(static_cast<char>(qAlpha(argb.pixel(x, y))));
    return out;
}

// Runs a model's executor and the UI by turns until what each posted to the other has arrived.
void settleUiAnd(boost::asio::io_context& io) {
    for (int i = 0; i < 5; ++i) {
        io.restart();
        io.poll();
        QApplication::processEvents();
    }
}

// Every row of the host's status table: the two states without a runtime status, then each status.
TEST(HostTrayIcon, EveryHostStateShowsItsOwnDrawnSymbol) {
    uiApp();
    const std::pair<const char*, Presentation> states[] = {
        {"hosting off", UnifiedHostController::hostingOffPresentation()},
        {"no runtime yet", UnifiedHostController::noRuntimePresentation()},
        {"needs setup",
         UnifiedHostController::presentation(HostStatus::needsSetup("Grant Screen Recording"))},
        {"offline", UnifiedHostController::presentation(HostStatus::offline("Connecting to Zorv server"))},
        {"approval pending", UnifiedHostController::presentation(HostStatus::approvalPending("Ada's iPad"))},
        {"starting", UnifiedHostController::presentation(HostStatus::starting("Ada's iPad"))},
        {"streaming", UnifiedHostController::presentation(HostStatus::streaming("Ada's iPad"))},
        {"error", UnifiedHostController::presentation(HostStatus::error("Session connection dropped"))},
        {"signed out", UnifiedHostController::presentation(HostStatus::signedOut())},
        {"registering", UnifiedHostController::presentation(HostStatus::registering())},
        {"ready", UnifiedHostController::presentation(HostStatus::ready())},
    };
    std::vector<QImage> icons;
    std::vector<QByteArray> shapes;
    for (const auto& [name, presentation] : states) {
        SCOPED_TRACE(name);
        HostShellState state;
        state.status = presentation;
        EXPECT_TRUE(symbolAvailable(presentation.symbol));
        const QImage icon = hostTrayIcon(state).pixmap(22).toImage();
        ASSERT_FALSE(icon.isNull());
        icons.push_back(icon);
        shapes.push_back(shapeOf(icon));
        EXPECT_NE(shapes.back(), shapeOf(symbolPixmap("circle", Qt::black, 22).toImage()));
    }
    EXPECT_TRUE(undrawableSymbolsRequested().isEmpty());
    for (std::size_t i = 0; i < std::size(states); ++i)
        for (std::size_t j = i + 1; j < std::size(states); ++j) {
            SCOPED_TRACE(std::string(states[i].first) + " / " + states[j].first);
            EXPECT_NE(icons[i], icons[j]);
            // Ready shares its symbol with the moment before the runtime exists, in another tone.
            if (std::string(states[i].first) == "no runtime yet" && std::string(states[j].first) == "ready")
                continue;
            EXPECT_NE(shapes[i], shapes[j]);
        }
}

HostShellState signedInHost() {
    HostShellState s;
    s.status = UnifiedHostController::presentation(HostStatus::approvalPending("Ada's iPhone"));
    s.hostEnabled = true;
    s.hasRuntime = true;
    User user;
    user.id = "user-1";
    user.email = "ada@example.com";
    Device mac;
    mac.id = "mac-1";
    mac.name = "Studio";
    s.accountState = AuthController::State::signedIn(user, mac);
    SignalingMessage::PairRequest request;
    request.sessionId = "session-1";
    request.fromDeviceId = "phone-1";
    s.pendingPairRequest = request;
    s.pendingRequesterName = "Ada's iPhone";
    return s;
}

class HostSettingsLook : public ::testing::Test {
protected:
    void SetUp() override {
        uiApp();
        savedPalette_ = QApplication::palette();
    }
    void TearDown() override {
        delete window_;
        QApplication::setPalette(savedPalette_);
    }

    ZorvHostSettingsWindow* show(HostShellState state, ZorvHostSettingsTab tab) {
        ZorvHostSettingsServices services;
        services.now = [] { return WallTime(std::chrono::seconds(1'760'000'000)); };
        window_ = new ZorvHostSettingsWindow({}, services);
        window_->setDeviceListFactory([] {
            auto* list = new QWidget;
            list->setObjectName("device-list");
            list->setMinimumHeight(120);
            return list;
        });
        window_->setState(std::move(state));
        window_->select(tab);
        window_->show();
        QApplication::processEvents();
        return window_;
    }

    // A backend that lists `devices` to the device list.
    static DeviceListModel::Api apiListing(std::vector<Device> devices) {
        DeviceListModel::Api api;
        // The list is a parameter of the coroutine, which keeps its own copy of it.
        api.listDevices = [devices] {
            return [](std::vector<Device> listed) -> Task<APIResult<std::vector<Device>>> {
                co_return listed;
            }(devices);
        };
        api.baseURL = "https://api.example.test";
        return api;
    }

    // The window, active, on its Account page, with the real device list over a backend that lists
    // this host and a phone waiting for trust.
    std::shared_ptr<DeviceListModel> showWithThisHostAndAPhone(boost::asio::io_context& io,
                                                               DeviceListModel::Cache& cache) {
        auto model = DeviceListModel::create(
            io.get_executor(),
            apiListing(
                {testDevice("mac-1", DeviceKind::hostMac, DeviceTrustStatus::trusted, true, "machine-1"),
                 testDevice("phone-2", DeviceKind::clientIOS, DeviceTrustStatus::pending, false, "machine-2")}),
            std::string("mac-1"), [] {}, cache);
        show(signedInHost(), ZorvHostSettingsTab::account);
        window_->setDeviceListFactory([model, &io] { return new DeviceListView(model, io.get_executor()); });
        QApplication::setActiveWindow(window_);
        return model;
    }

    // The row of the window's page whose title reads `title`.
    QWidget* row(const QString& title) const {
        for (auto* row : window_->findChildren<ZorvHostRow*>())
            if (auto* label = row->findChild<QLabel*>("title"); label && label->text() == title) return row;
        return nullptr;
    }

    ZorvHostSettingsWindow* window_ = nullptr;
    QPalette savedPalette_;
};

// The five titles are drawn whole at the window's width, the strip shared by what each needs (the
// long "This computer" too); a title too long for its button is drawn smaller first, down to 0.85
// of its size, and only then cut.
TEST_F(HostSettingsLook, TabTitlesShrinkBeforeTheyAreCut) {
    show(signedInHost(), ZorvHostSettingsTab::permissions);
    for (const auto& info : settingsTabs()) {
        SCOPED_TRACE(info.title);
        auto* button = window_->findChild<ZorvHostTabButton*>(toQString(info.identifier));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->shownTitle(), toQString(info.title));
        EXPECT_GE(button->shownScale(), 0.85);
        EXPECT_LE(button->shownScale(), 1.0);
    }
    auto* permissions = window_->findChild<ZorvHostTabButton*>("host.settings.tabs.permissions");
    // A little short of its room, the selected (semibold) title is drawn smaller, still whole.
    permissions->setFixedWidth(permissions->sizeHint().width() - 6);
    EXPECT_LT(permissions->shownScale(), 1.0);
    EXPECT_GE(permissions->shownScale(), 0.85);
    EXPECT_EQ(permissions->shownTitle(), "Permissions");
    // Narrower than 0.85 allows, the title is cut after all.
    permissions->setFixedWidth(70);
    EXPECT_EQ(permissions->shownScale(), 0.85);
    EXPECT_TRUE(permissions->shownTitle().endsWith(QChar(0x2026)));
}

// Header and page stand on the one canvas colour, whatever the application's palette says its
// window colour is.
TEST_F(HostSettingsLook, OneCanvasBehindHeaderAndPage) {
    const struct {
        QColor window;
        const char* canvas;
    } cases[] = {{QColor("#EFEFEF"), "#F7F8FA"}, {QColor("#303030"), "#0B0D10"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.canvas);
        QPalette palette = QApplication::style()->standardPalette();
        palette.setColor(QPalette::Window, c.window);
        QApplication::setPalette(palette);
        HostShellState signedOut;
        signedOut.status = UnifiedHostController::presentation(HostStatus::signedOut());
        signedOut.hostEnabled = true;
        signedOut.hasRuntime = true;
        show(signedOut, ZorvHostSettingsTab::access);
        const QImage image = window_->grab().toImage();
        EXPECT_EQ(QColor(image.pixel(300, 4)).name().toUpper(), c.canvas);    // the header
        EXPECT_EQ(QColor(image.pixel(300, 630)).name().toUpper(), c.canvas);  // below the page's cards
        EXPECT_EQ(QColor(image.pixel(4, 400)).name().toUpper(), c.canvas);    // beside them
        delete window_;
        window_ = nullptr;
    }
}

// Titles stand on one line beside their badges where the row has room, as these do at the
// window's width.
TEST_F(HostSettingsLook, RowTitlesStayOnOneLineBesideTheirBadge) {
    HostShellState signedOut;
    signedOut.status = UnifiedHostController::presentation(HostStatus::signedOut());
    signedOut.hostEnabled = true;
    signedOut.hasRuntime = true;
    const std::tuple<HostShellState, ZorvHostSettingsTab, const char*> rows[] = {
        {signedOut, ZorvHostSettingsTab::access, "Sign in to manage access"},
        {signedInHost(), ZorvHostSettingsTab::access, "Connection request"},
        {signedInHost(), ZorvHostSettingsTab::hosting, "Mirror built-in display"},
        {signedInHost(), ZorvHostSettingsTab::hosting, "Accept sessions"},
    };
    for (const auto& [state, tab, title] : rows) {
        SCOPED_TRACE(title);
        show(state, tab);
        QWidget* found = row(title);
        ASSERT_NE(found, nullptr);
        auto* label = found->findChild<QLabel*>("title");
        QWidget* badge = found->findChild<QWidget*>("state");
        EXPECT_FALSE(label->wordWrap());
        EXPECT_GE(label->width(), QFontMetrics(label->font()).horizontalAdvance(label->text()));
        EXPECT_GT(badge->geometry().left(), label->geometry().right());
        EXPECT_NEAR(badge->geometry().center().y(), label->geometry().center().y(), 2);
        delete window_;
        window_ = nullptr;
    }
}

// The access page's device list stands inside its card, never against the card's edges.
TEST_F(HostSettingsLook, DeviceListIsInsetInItsCard) {
    HostShellState state = signedInHost();
    state.pendingPairRequest.reset();
    show(state, ZorvHostSettingsTab::access);
    QWidget* list = window_->findChild<QWidget*>("device-list");
    ASSERT_NE(list, nullptr);
    QWidget* card = list->parentWidget();
    EXPECT_GE(list->x(), 16);
    EXPECT_GE(list->y(), 12);
    EXPECT_GE(card->width() - list->geometry().right() - 1, 16);
    EXPECT_GE(card->height() - list->geometry().bottom() - 1, 12);
}

// With four devices the access page is taller than the window; a Block that fails says so where the
// user looks: its error line is drawn inside the window's scroll area, not below its bottom edge.
TEST_F(HostSettingsLook, AFailedBlockIsShownInsideTheWindow) {
    boost::asio::io_context io;
    DeviceListModel::Cache cache;
    DeviceListModel::Api api = apiListing(
        {testDevice("mac-1", DeviceKind::hostMac, DeviceTrustStatus::trusted, true, "machine-1"),
         testDevice("host-2", DeviceKind::hostMac, DeviceTrustStatus::trusted, true, "machine-2"),
         testDevice("phone-3", DeviceKind::clientIOS, DeviceTrustStatus::trusted, false, "machine-3"),
         testDevice("mac-4", DeviceKind::clientMac, DeviceTrustStatus::pending, true, "machine-4")});
    api.updateTrust = [](std::string, DeviceTrustStatus) -> Task<APIResult<Device>> {
        co_return fail(ZorvAPIError::badStatus(500, std::nullopt));
    };
    auto model = DeviceListModel::create(
        io.get_executor(), api, std::string("mac-1"), [] {}, cache);
    const auto settle = [&] { settleUiAnd(io); };
    HostShellState state = signedInHost();
    state.pendingPairRequest.reset();
    show(state, ZorvHostSettingsTab::access);
    window_->setDeviceListFactory([&] { return new DeviceListView(model, io.get_executor()); });
    settle();
    ASSERT_EQ(model->state().deviceGroups.size(), 4u);
    auto* scroll = window_->findChild<QScrollArea*>("host.settings.scroll");
    ASSERT_NE(scroll, nullptr);
    EXPECT_GT(scroll->widget()->height(), scroll->viewport()->height()) << "the page fits: nothing to test";

    model->confirmTrustChange(DeviceListModel::TrustActionConfirmation::block(
        testDevice("mac-4", DeviceKind::clientMac, DeviceTrustStatus::pending, true, "machine-4")));
    settle();
    QWidget* line = window_->findChild<QWidget*>("device-list.error");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->accessibleName().left(21), "Trust update failed: ");
    const QRect drawn(line->mapTo(scroll->viewport(), QPoint(0, 0)), line->size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(drawn))
        << "drawn at y " << drawn.top() << " to " << drawn.bottom() << " of a viewport "
        << scroll->viewport()->height() << " high";
    // The list goes before the loop it posts to.
    delete window_;
    window_ = nullptr;
}

// The symbol of a button stands clear of its title: "Sign out" and "Continue with Email".
TEST_F(HostSettingsLook, ButtonSymbolsStandClearOfTheirTitles) {
    HostShellState signedIn = signedInHost();
    signedIn.pendingPairRequest.reset();
    show(signedIn, ZorvHostSettingsTab::account);
    QPushButton* signOut = nullptr;
    for (auto* b : window_->findChildren<QPushButton*>())
        if (b->text() == "Sign out") signOut = b;
    ASSERT_NE(signOut, nullptr);
    EXPECT_GE(uitest::symbolTitleGap(signOut, 14), 5);
    delete window_;
    window_ = nullptr;

    HostShellState signedOut;
    signedOut.status = UnifiedHostController::presentation(HostStatus::signedOut());
    signedOut.hostEnabled = true;
    signedOut.hasRuntime = true;
    show(signedOut, ZorvHostSettingsTab::account);
    auto* email = window_->findChild<ZorvPlainButton*>("host.signin.email");
    ASSERT_NE(email, nullptr);
    EXPECT_GE(uitest::symbolTitleGap(email, 14), 5);
}

// Each page of the selector has a symbol of its own: Access and Permissions are not the same shield.
TEST_F(HostSettingsLook, EveryTabHasItsOwnSymbol) {
    const auto tabs = settingsTabs();
    for (std::size_t i = 0; i < tabs.size(); ++i)
        for (std::size_t j = i + 1; j < tabs.size(); ++j) {
            SCOPED_TRACE(tabs[i].title + " / " + tabs[j].title);
            EXPECT_NE(shapeOf(symbolPixmap(tabs[i].symbol, Qt::black, 16).toImage()),
                      shapeOf(symbolPixmap(tabs[j].symbol, Qt::black, 16).toImage()));
        }
}

// Where a row's controls stand, measured on what it draws: the wide arrangement is taken only while
// it fits at its ideal width with every text on one line (the icon's 28 points, the title line or
// the detail, whichever is wider but at least 240, a 12-point spacer, the controls side by side
// 8 points apart, three 12-point gaps and the row's 16-point padding on each side). Wide: the
// controls at the right edge, beside the texts. Narrow: the icon and texts first, the controls in a
// row beneath, from the leading edge, and the icon at the top of the texts.
// Returns whether the row is wide.
bool expectRowArrangementFollowsTheRule(QWidget* row) {
    auto* title = row->findChild<QLabel*>("title");
    auto* detail = row->findChild<QLabel*>("detail");
    QWidget* badge = row->findChild<QWidget*>("state");
    QWidget* icon = row->findChild<QWidget*>("icon");
    EXPECT_TRUE(title && detail && badge && icon);
    if (!title || !detail || !badge || !icon) return false;
    std::vector<QWidget*> controls;
    for (auto* c : row->findChildren<QAbstractButton*>()) controls.push_back(c);
    EXPECT_FALSE(controls.empty());
    if (controls.empty()) return false;
    int controlsWidth = 8 * static_cast<int>(controls.size() - 1);
    for (QWidget* c : controls) controlsWidth += c->sizeHint().width();
    const int titleLine =
        QFontMetrics(title->font()).horizontalAdvance(title->text()) + 8 + badge->sizeHint().width();
    const int detailLine = QFontMetrics(detail->font()).horizontalAdvance(detail->text());
    const int ideal = 2 * 16 + 28 + std::max({240, titleLine, detailLine}) + 12 + controlsWidth + 3 * 12;
    const bool wide = ideal <= row->width();
    auto at = [row](QWidget* w) { return QRect(w->mapTo(row, QPoint(0, 0)), w->size()); };
    const QRect text = at(detail);
    int right = 0;
    int left = row->width();
    for (QWidget* c : controls) {
        const QRect r = at(c);
        right = std::max(right, r.right());
        left = std::min(left, r.left());
        if (wide) {
            EXPECT_GT(r.left(), text.left() + 100) << "beside the texts, not under them";
            EXPECT_LT(r.top(), text.bottom());
            EXPECT_GE(r.bottom(), at(title).top());
        } else {
            EXPECT_GT(r.top(), text.bottom()) << "beneath the texts";
        }
    }
    if (wide) {
        EXPECT_NEAR(right, row->width() - 16 - 1, 2);
    } else {
        EXPECT_NEAR(left, 16, 1) << "from the leading edge";
        EXPECT_LE(at(icon).top(), at(title).top() + 2) << "the icon stands at the top of the texts";
    }
    // The detail is shown whole, however many lines it takes.
    EXPECT_GE(detail->height(), detail->heightForWidth(detail->width()));
    return wide;
}

// The rows of the pages keep to that rule at the window's width ("Launch at login", crash reports
// and the permission rows' Request buttons).
TEST_F(HostSettingsLook, RowControlsStandBesideTheTextsOnlyWhereTheRowFitsOnOneLine) {
    const std::pair<ZorvHostSettingsTab, const char*> rows[] = {
        {ZorvHostSettingsTab::thisMac, "host.thisMac.launchAtLogin"},
        {ZorvHostSettingsTab::thisMac, "host.thisMac.crashReporting"},
        {ZorvHostSettingsTab::permissions, "host.permissions.screenRecording"},
        {ZorvHostSettingsTab::permissions, "host.permissions.accessibility"},
        {ZorvHostSettingsTab::permissions, "host.permissions.microphone"},
    };
    for (const auto& [tab, name] : rows) {
        SCOPED_TRACE(name);
        show(signedInHost(), tab);
        auto* row = window_->findChild<ZorvHostRow*>(name);
        ASSERT_NE(row, nullptr);
        expectRowArrangementFollowsTheRule(row);
        delete window_;
        window_ = nullptr;
    }
}

// Three buttons and a long detail send the row to the narrow arrangement; the same buttons beside a
// short detail stand at the right.
TEST_F(HostSettingsLook, ThreeButtonsAndALongDetailTakeTheNarrowArrangement) {
    const std::string shortDetail = "Needed to show this screen.";
    const std::string longDetail =
        "Zorv Host needs to capture this screen to stream it to your devices. Grant it in the "
        "desktop's privacy settings, then quit and reopen Zorv Host so that the grant takes effect.";
    const struct {
        const std::string& detail;
        int width;
        bool wide;
    } cases[] = {{shortDetail, 760, true}, {longDetail, 760, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.detail + " at " + std::to_string(c.width));
        HostSettingsRow spec{"Screen capture",         c.detail,   "Missing", ZorvStatusTone::warning,
                             "rectangle.on.rectangle", "test.row", {}};
        for (const char* label : {"Request", "Open Settings", "Check again"}) {
            HostUiControl button;
            button.label = label;
            spec.controls.push_back(button);
        }
        QWidget page;
        auto* column = new QVBoxLayout(&page);
        column->setContentsMargins(0, 0, 0, 0);
        auto* row = new ZorvHostRow(
            spec, [](HostUiAction, bool) {}, &page);
        column->addWidget(row);
        column->addStretch(1);
        page.resize(c.width, 400);
        page.show();
        QApplication::processEvents();
        EXPECT_EQ(row->width(), c.width);
        EXPECT_EQ(expectRowArrangementFollowsTheRule(row), c.wide);
        EXPECT_EQ(row->isWide(), c.wide);
    }
}

// Every control that takes the keyboard shows that it has it, as the window's buttons do. Walked
// with Tab once round the whole window on each page (the tab strip, the page's buttons and switches,
// the device list's Refresh and "⋯" buttons), each stop is drawn otherwise while it has the keyboard
// than after Tab has moved on. The page's scroll area is no stop of its own: from the tab strip Tab
// goes to the page's first control.
TEST_F(HostSettingsLook, EveryTabStopShowsTheKeyboardFocus) {
    boost::asio::io_context io;
    DeviceListModel::Cache cache;
    const auto model = showWithThisHostAndAPhone(io, cache);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
    const auto* scroll = window_->findChild<QScrollArea*>("host.settings.scroll");
    ASSERT_NE(scroll, nullptr);
    std::set<std::string> walked;
    for (const auto& tab : settingsTabs()) {
        SCOPED_TRACE(tab.title);
        window_->select(tab.tab);
        settleUiAnd(io);
        // The tab strip is one stop, at the page's own tab (the arrow keys go between tabs).
        QWidget* first = window_->findChild<QWidget*>(toQString(tab.identifier));
        ASSERT_NE(first, nullptr);
        const TabWalk walk = walkTabsRound(first);
        ASSERT_EQ(walk.failure, "");
        for (const auto& stop : walk.stops) {
            walked.insert(stop.name);
            EXPECT_NE(stop.widget.data(), scroll) << "the page's scroll area is a Tab stop of its own";
        }
        EXPECT_EQ(walk.unmarked(), "") << "drawn alike with and without the keyboard";
    }
    for (const char* stop : {"host.settings.tabs.hosting", "host.hosting.enabled",
                             "host.settings.crashReporting", "actions", "device-list.refresh"})
        EXPECT_TRUE(walked.count(stop)) << stop << " was never reached";
    // The list goes before the loop it posts to.
    delete window_;
    window_ = nullptr;
}

// Assistive technology reads the settings window as a window named by its title, not as a filler,
// How far a focus ring stands out on each of its sides: the pixels a control draws otherwise while
// it has the keyboard bound the ring; on each side (the middle third of its left and right columns,
// of its top and bottom rows) the highest contrast of a changed pixel against what is drawn there
// without the keyboard; the weakest side counts. A line laid between pixel rows is drawn at half
// strength across two and shows on that side as a faint one.
double weakestRingSide(const QImage& withKeyboard, const QImage& without) {
    const QImage with = withKeyboard.convertToFormat(QImage::Format_ARGB32);
    const QImage plain = without.convertToFormat(QImage::Format_ARGB32);
    const int w = std::min(with.width(), plain.width()), h = std::min(with.height(), plain.height());
    QRect box;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (with.pixel(x, y) != plain.pixel(x, y)) box |= QRect(x, y, 1, 1);
    if (box.isEmpty()) return 1;
    const auto best = [&](const QRect& area) {
        double out = 1;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                out =
                    std::max(out, uitest::contrastRatio(QColor(with.pixel(x, y)), QColor(plain.pixel(x, y))));
        return out;
    };
    const int thirdW = box.width() / 3, thirdH = box.height() / 3;
    const QRect sides[] = {
        QRect(box.left(), box.top() + thirdH, 2, box.height() - 2 * thirdH),
        QRect(box.right() - 1, box.top() + thirdH, 2, box.height() - 2 * thirdH),
        QRect(box.left() + thirdW, box.top(), box.width() - 2 * thirdW, 2),
        QRect(box.left() + thirdW, box.bottom() - 1, box.width() - 2 * thirdW, 2),
    };
    double weakest = 21;
    for (const QRect& side : sides) weakest = std::min(weakest, best(side));
    return weakest;
}

// The window's drawing of one control's place (its own backgrounds and whatever stands behind it).
QImage drawnAt(QWidget* window, QWidget* control) {
    return window->grab(QRect(control->mapTo(window, QPoint(0, 0)), control->size())).toImage();
}

// The keyboard's ring around a switch and around a device row's "⋯" button stands out from what is
// drawn there without it by 3:1 on every side, in the light and the dark appearance alike.
TEST_F(HostSettingsLook, TheRingOfASwitchAndOfARowMenuStandsOutOnEverySide) {
    boost::asio::io_context io;
    DeviceListModel::Cache cache;
    const auto model = showWithThisHostAndAPhone(io, cache);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        SCOPED_TRACE(appearance == Appearance::dark ? "dark" : "light");
        applyAppearance(window_, appearance);
        const struct {
            ZorvHostSettingsTab tab;
            const char* tabName;
            const char* control;
        } cases[] = {
            {ZorvHostSettingsTab::hosting, "host.settings.tabs.hosting", "host.hosting.enabled"},
            {ZorvHostSettingsTab::thisMac, "host.settings.tabs.thisMac", "host.settings.crashReporting"},
            {ZorvHostSettingsTab::access, "host.settings.tabs.access", "actions"}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.control);
            window_->select(c.tab);
            settleUiAnd(io);
            QWidget* tab = window_->findChild<QWidget*>(c.tabName);
            ASSERT_NE(tab, nullptr);
            // Reached by Tab, as the ring is shown only once the keyboard has moved the focus.
            tab->setFocus(Qt::OtherFocusReason);
            for (int i = 0; i < 30 && QApplication::focusWidget() &&
                            QApplication::focusWidget()->objectName() != c.control;
                 ++i) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                settleUiAnd(io);
            }
            QWidget* control = QApplication::focusWidget();
            ASSERT_TRUE(control && control->objectName() == c.control) << describeFocus(control);
            const QImage with = drawnAt(window_, control);
            QTest::keyClick(control, Qt::Key_Tab);
            settleUiAnd(io);
            ASSERT_NE(QApplication::focusWidget(), control);
            const QImage without = drawnAt(window_, control);
            EXPECT_GE(weakestRingSide(with, without), 3.0) << "the ring is faint on a side";
        }
    }
    delete window_;
    window_ = nullptr;
}

// A click on a tab or a switch, after Tab has been used in the window, gives it the focus without
// the keyboard's ring: the ring comes back once the keyboard moves the focus again.
TEST_F(HostSettingsLook, AClickAfterTabDrawsNoRing) {
    show(signedInHost(), ZorvHostSettingsTab::account);
    QApplication::setActiveWindow(window_);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
    auto* account = window_->findChild<QWidget*>("host.settings.tabs.account");
    ASSERT_NE(account, nullptr);
    account->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(account, Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QApplication::processEvents();
    // What has the focus, drawn with it and then with the focus given elsewhere by the program
    // (which leaves the window's ring as it is).
    const auto drawnWithAndWithoutFocus = [&](QWidget* clicked) {
        const QImage with = drawnAt(window_, clicked);
        auto* header = window_->findChild<QWidget*>("host.settings.header");
        header->setFocusPolicy(Qt::ClickFocus);
        header->setFocus(Qt::OtherFocusReason);
        QApplication::processEvents();
        const QImage without = drawnAt(window_, clicked);
        return std::make_pair(with, without);
    };
    auto* thisMac = window_->findChild<QWidget*>("host.settings.tabs.thisMac");
    ASSERT_NE(thisMac, nullptr);
    QTest::mouseClick(thisMac, Qt::LeftButton);
    QApplication::processEvents();
    ASSERT_EQ(window_->selection(), ZorvHostSettingsTab::thisMac);
    ASSERT_EQ(QApplication::focusWidget(), thisMac);
    {
        SCOPED_TRACE("a tab");
        const auto [with, without] = drawnWithAndWithoutFocus(thisMac);
        EXPECT_EQ(with, without) << "the clicked tab wears the keyboard's ring";
    }
    auto* crash = window_->findChild<QAbstractButton*>("host.settings.crashReporting");
    ASSERT_NE(crash, nullptr);
    QTest::mouseClick(crash, Qt::LeftButton);
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    crash = window_->findChild<QAbstractButton*>("host.settings.crashReporting");
    ASSERT_NE(crash, nullptr);
    ASSERT_EQ(QApplication::focusWidget(), crash) << describeFocus(QApplication::focusWidget());
    {
        SCOPED_TRACE("a switch");
        const auto [with, without] = drawnWithAndWithoutFocus(crash);
        EXPECT_EQ(with, without) << "the clicked switch wears the keyboard's ring";
    }
    // Tab moves the focus again: the ring is back.
    crash->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(crash, Qt::Key_Backtab);
    QApplication::processEvents();
    QWidget* reached = QApplication::focusWidget();
    ASSERT_NE(reached, nullptr);
    ASSERT_NE(reached, crash);
    const QImage with = drawnAt(window_, reached);
    crash->setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
    EXPECT_NE(with, drawnAt(window_, reached)) << describeFocus(reached) << " reached by Tab shows no ring";
}

// Assistive technology reads the tab buttons as the tabs of the pages they show, the selected one
// as selected; they are no check boxes. Pressing one shows its page.
TEST_F(HostSettingsLook, TheTabsReadAsPageTabs) {
    show(signedInHost(), ZorvHostSettingsTab::access);
    for (const auto& tab : settingsTabs()) {
        SCOPED_TRACE(tab.title);
        QAccessibleInterface* face =
            QAccessible::queryAccessibleInterface(window_->findChild<QWidget*>(toQString(tab.identifier)));
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->role(), QAccessible::PageTab);
        EXPECT_EQ(face->text(QAccessible::Name).toStdString(), tab.title);
        EXPECT_FALSE(face->state().checkable);
        EXPECT_EQ(face->state().selected, tab.tab == ZorvHostSettingsTab::access);
        EXPECT_TRUE(face->state().selectable);
    }
    QAccessibleInterface* account =
        QAccessible::queryAccessibleInterface(window_->findChild<QWidget*>("host.settings.tabs.account"));
    ASSERT_NE(account, nullptr);
    ASSERT_TRUE(account->actionInterface());
    ASSERT_TRUE(
        account->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    account->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QApplication::processEvents();
    EXPECT_TRUE(account->state().selected);
    EXPECT_FALSE(
        QAccessible::queryAccessibleInterface(window_->findChild<QWidget*>("host.settings.tabs.access"))
            ->state()
            .selected);
}

// and the scroll area by the page it shows.
TEST_F(HostSettingsLook, TheWindowReadsAsAWindow) {
    show(signedInHost(), ZorvHostSettingsTab::hosting);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(window_);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->role(), QAccessible::Window);
    EXPECT_EQ(face->text(QAccessible::Name), "Zorv Host");
    auto* scroll = window_->findChild<QScrollArea*>("host.settings.scroll");
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(scroll)->text(QAccessible::Name), "Hosting");
}

// In the dark appearance the e-mail field's border stands out from the sheet behind it and from
// the field inside it.
TEST_F(HostSettingsLook, EmailFieldBorderIsVisibleInBothAppearances) {
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        SCOPED_TRACE(appearance == Appearance::dark ? "dark" : "light");
        EmailSignInDialog sheet([] { return WallTime(std::chrono::seconds(1'760'000'000)); });
        applyAppearance(&sheet, appearance);
        sheet.show();
        QApplication::processEvents();
        auto* field = sheet.findChild<QLineEdit*>("email.field");
        ASSERT_NE(field, nullptr);
        const QImage image = sheet.grab().toImage();
        const QRect g(field->mapTo(&sheet, QPoint(0, 0)), field->size());
        const int y = g.center().y();
        const QColor behind = image.pixelColor(g.left() - 4, y);
        // Inside, clear of the placeholder text at the field's start.
        const QColor inside = image.pixelColor(g.right() - 8, y);
        double best = 1;
        QColor border;
        for (int x = g.left(); x <= g.left() + 2; ++x)
            if (const double c = uitest::contrastRatio(image.pixelColor(x, y), behind); c > best) {
                best = c;
                border = image.pixelColor(x, y);
            }
        EXPECT_GE(best, 2.0) << border.name().toStdString() << " on " << behind.name().toStdString();
        EXPECT_GE(uitest::contrastRatio(border, inside), 1.8)
            << border.name().toStdString() << " around " << inside.name().toStdString();
    }
}

// What the sheet's flow is answered: every code request is sent, with a code valid for 10 minutes.
// While `gate` is set, each answer waits for it to open.
class SentCodeEmailAuth final : public EmailSignInAuth {
public:
    explicit SentCodeEmailAuth(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}
    bool isSigningIn() const override { return false; }
    Task<APIResult<ZorvAPIClient::EmailOTPRequestResponse>> requestEmailOTP(std::string) override {
        if (auto held = gate) co_await held->wait();
        ZorvAPIClient::EmailOTPRequestResponse sent;
        sent.requestId = "req-1";
        sent.expiresAt = clock_->wall() + std::chrono::seconds(600);
        co_return sent;
    }
    Task<EmailOTPVerifyOutcome> verifyEmailOTP(std::string, std::string) override {
        if (auto held = gate) co_await held->wait();
        co_return EmailOTPVerifyOutcome::signedIn();
    }
    std::string baseURL() const override { return "https://api.example.test"; }
    std::shared_ptr<AsyncLatch> gate;

private:
    std::shared_ptr<Clock> clock_;
};

// The sheet shown over a flow on a virtual clock whose codes are always sent.
struct EmailSheetOnAFlow {
    boost::asio::io_context io;
    std::shared_ptr<VirtualClock> clock =
        std::make_shared<VirtualClock>(WallTime(std::chrono::seconds(1'760'000'000)));
    std::shared_ptr<SentCodeEmailAuth> auth = std::make_shared<SentCodeEmailAuth>(clock);
    std::shared_ptr<EmailSignInFlow> flow = EmailSignInFlow::make(auth, clock, [] {});
    EmailSignInDialog sheet{[c = clock] { return c->wall(); }};

    EmailSheetOnAFlow() {
        sheet.bindFlow(flow, io.get_executor());
        sheet.show();
    }
    void settle() { settleUiAnd(io); }
};

// The sheet's buttons as the sign-in sheet's description draws them: Continue and Verify are the
// prominent filled buttons; "Change email" and the resend button are the plain style in the tint
// colour and the caption font; a button that cannot be pressed looks unlike itself when it can; and
// the code field has the keyboard once the mouse has pressed Continue.
TEST_F(HostSettingsLook, EmailSheetButtonsLookAsTheirStepsSay) {
    EmailSheetOnAFlow rig;
    auto& io = rig.io;
    auto& clock = rig.clock;
    auto& sheet = rig.sheet;
    QApplication::setActiveWindow(&sheet);
    const auto settle = [&] { rig.settle(); };
    settle();
    auto* next = sheet.findChild<QAbstractButton*>("email.continue");
    auto* verify = sheet.findChild<QAbstractButton*>("email.verify");
    auto* change = sheet.findChild<ZorvPlainButton*>("email.changeEmail");
    auto* resend = sheet.findChild<ZorvPlainButton*>("email.otp.resend");
    auto* field = sheet.findChild<QLineEdit*>("email.field");
    auto* code = sheet.findChild<QLineEdit*>("email.code");
    ASSERT_TRUE(next && verify && change && resend && field && code);
    // The step's main action is the prominent button, its fill the accent.
    for (QAbstractButton* primary : {next, verify}) {
        SCOPED_TRACE(primary->objectName().toStdString());
        EXPECT_NE(dynamic_cast<ZorvPrimaryButton*>(primary), nullptr) << "drawn as a plain grey button";
    }
    // The footer's two buttons: the tint colour, the caption font.
    const QColor accent = tokenColor(ZorvColorToken::accent, &sheet);
    const double caption = toQFont(textFont(TextStyle::caption)).pointSizeF();
    for (ZorvPlainButton* footer : {change, resend}) {
        SCOPED_TRACE(footer->objectName().toStdString());
        EXPECT_DOUBLE_EQ(footer->font().pointSizeF(), caption);
    }
    EXPECT_EQ(change->inkColor(), accent);

    // Continue without an address, then with one.
    EXPECT_FALSE(next->isEnabled());
    const QImage continueOff = next->grab().toImage();
    QTest::keyClicks(field, "ada@example.com");
    settle();
    ASSERT_TRUE(next->isEnabled());
    EXPECT_NE(next->grab().toImage(), continueOff)
        << "Continue looks the same whether it can be pressed or not";

    // Pressed with the mouse: the code step comes, its field has the keyboard, resend counts down.
    field->setFocus();
    QTest::mouseClick(next, Qt::LeftButton);
    settle();
    ASSERT_EQ(sheet.shownState().step, EmailSignInFlow::Step::enterCode);
    EXPECT_TRUE(code->hasFocus()) << "focus is on "
                                  << (QApplication::focusWidget()
                                          ? QApplication::focusWidget()->objectName().toStdString()
                                          : std::string("nothing"));
    EXPECT_EQ(resend->text(), "Resend code in 30s");
    EXPECT_FALSE(resend->isEnabled());
    EXPECT_NE(resend->inkColor(), accent);
    clock->advance(std::chrono::seconds(30), io);
    sheet.refreshClock();
    settle();
    EXPECT_EQ(resend->text(), "Resend code");
    ASSERT_TRUE(resend->isEnabled());
    EXPECT_EQ(resend->inkColor(), accent);
    // The same label drawn enabled and disabled.
    resend->setEnabled(false);
    const QImage resendCodeOff = resend->grab().toImage();
    resend->setEnabled(true);
    EXPECT_NE(resend->grab().toImage(), resendCodeOff)
        << "Resend looks the same whether it can be pressed or not";
    // Verify: only with six digits, and drawn so.
    EXPECT_FALSE(verify->isEnabled());
    const QImage verifyOff = verify->grab().toImage();
    QTest::keyClicks(code, "123456");
    settle();
    ASSERT_TRUE(verify->isEnabled());
    EXPECT_NE(verify->grab().toImage(), verifyOff);
}

// Where the keyboard mark of a stop differs from its look without it, how far the mark stands out: the
// highest contrast of a changed pixel against what is drawn there without the keyboard.
double focusMarkContrast(const TabStop& stop) {
    const QImage with = stop.withKeyboard.convertToFormat(QImage::Format_ARGB32);
    const QImage without = stop.afterwards.convertToFormat(QImage::Format_ARGB32);
    double best = 1;
    for (int y = 0; y < std::min(with.height(), without.height()); ++y)
        for (int x = 0; x < std::min(with.width(), without.width()); ++x) {
            const QRgb a = with.pixel(x, y), b = without.pixel(x, y);
            if (a == b || qAlpha(a) != 255 || qAlpha(b) != 255) continue;
            best = std::max(best, uitest::contrastRatio(QColor(a), QColor(b)));
        }
    return best;
}

// Someone who does not use the mouse goes round the sheet with Tab at each of its steps: every
// control Tab reaches (Cancel, the step's field, its filled button, and on the code step "Change
// email" and the resend button) is drawn otherwise while it has the keyboard than after Tab has moved
// on. The marks the sheet's own buttons draw (the filled ones, the tinted ones) stand out as a focus
// mark must, 3:1 against what is there without it, in both appearances: on the accent fill too.
TEST_F(HostSettingsLook, EveryEmailSheetTabStopShowsTheKeyboardFocus) {
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        SCOPED_TRACE(appearance == Appearance::dark ? "dark" : "light");
        EmailSheetOnAFlow rig;
        auto& sheet = rig.sheet;
        applyAppearance(&sheet, appearance);
        QApplication::setActiveWindow(&sheet);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
        rig.settle();
        auto* field = sheet.findChild<QLineEdit*>("email.field");
        auto* code = sheet.findChild<QLineEdit*>("email.code");
        auto* verify = sheet.findChild<QAbstractButton*>("email.verify");
        auto* resend = sheet.findChild<QAbstractButton*>("email.otp.resend");
        ASSERT_TRUE(field && code && verify && resend);
        const auto expectEveryStopMarked = [&](QWidget* start, const std::set<std::string>& expected) {
            const TabWalk walk = walkTabsRound(start);
            ASSERT_EQ(walk.failure, "");
            EXPECT_EQ(walk.names(), expected);
            EXPECT_EQ(walk.unmarked(), "") << "drawn alike with and without the keyboard";
            for (const auto& stop : walk.stops) {
                const auto* plain = dynamic_cast<ZorvPlainButton*>(stop.widget.data());
                if (!dynamic_cast<ZorvPrimaryButton*>(stop.widget.data()) &&
                    !(plain && plain->role() == ZorvPlainButton::Role::tinted))
                    continue;
                SCOPED_TRACE(stop.name);
                EXPECT_GE(focusMarkContrast(stop), 3.0) << "the mark hardly stands out";
            }
        };
        // Every button can be pressed, so that each is a stop: an address is typed; on the code
        // step six digits, and the resend button's wait is over.
        QTest::keyClicks(field, "ada@example.com");
        rig.settle();
        {
            SCOPED_TRACE("e-mail step");
            expectEveryStopMarked(field, {"email.cancel", "email.field", "email.continue"});
        }
        QTest::keyClick(field, Qt::Key_Return);
        rig.settle();
        ASSERT_EQ(sheet.shownState().step, EmailSignInFlow::Step::enterCode);
        QTest::keyClicks(code, "123456");
        rig.clock->advance(std::chrono::seconds(30), rig.io);
        sheet.refreshClock();
        rig.settle();
        ASSERT_TRUE(verify->isEnabled());
        ASSERT_TRUE(resend->isEnabled());
        {
            SCOPED_TRACE("code step");
            expectEveryStopMarked(code, {"email.cancel", "email.code", "email.verify", "email.changeEmail",
                                         "email.otp.resend"});
        }
        // A click leaves the keyboard where it was, so no button is marked for the mouse's sake:
        // the code field keeps it while Verify checks the code.
        code->setFocus(Qt::OtherFocusReason);
        rig.auth->gate = std::make_shared<AsyncLatch>(rig.io.get_executor());
        QTest::mouseClick(verify, Qt::LeftButton);
        rig.settle();
        EXPECT_TRUE(sheet.shownState().inFlight);
        EXPECT_EQ(describeFocus(QApplication::focusWidget()), "email.code");
        rig.auth->gate->open();
        rig.settle();
    }
}

// The disabled label is faint on the grey fill, so a small difference counts as ink.
// Who takes the keyboard, in order, while it is watched: the object names of the widgets focused.
class FocusTrail : public QObject {
public:
    FocusTrail() { QApplication::instance()->installEventFilter(this); }
    ~FocusTrail() override { QApplication::instance()->removeEventFilter(this); }
    std::vector<std::string> names;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusIn)
            if (auto* w = qobject_cast<QWidget*>(watched)) names.push_back(describeFocus(w));
        return false;
    }
};

// Continue pressed with the keyboard: while the code is being sent the keyboard stays on the button,
// and it goes straight to the code field when the code step comes (not by way of Cancel). The same
// with Verify: it stays there while the code is checked, and goes nowhere but the code field after.
TEST_F(HostSettingsLook, ContinueByKeyboardGoesStraightToTheCodeField) {
    EmailSheetOnAFlow rig;
    auto& sheet = rig.sheet;
    QApplication::setActiveWindow(&sheet);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    rig.settle();
    auto* field = sheet.findChild<QLineEdit*>("email.field");
    auto* next = sheet.findChild<QAbstractButton*>("email.continue");
    auto* code = sheet.findChild<QLineEdit*>("email.code");
    auto* verify = sheet.findChild<QAbstractButton*>("email.verify");
    ASSERT_TRUE(field && next && code && verify);
    QTest::keyClicks(field, "ada@example.com");
    rig.settle();
    QTest::keyClick(field, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), next);
    rig.auth->gate = std::make_shared<AsyncLatch>(rig.io.get_executor());
    {
        FocusTrail trail;
        QTest::keyClick(next, Qt::Key_Space);
        rig.settle();
        ASSERT_TRUE(sheet.shownState().inFlight);
        EXPECT_EQ(describeFocus(QApplication::focusWidget()), "email.continue");
        rig.auth->gate->open();
        rig.settle();
        ASSERT_EQ(sheet.shownState().step, EmailSignInFlow::Step::enterCode);
        EXPECT_EQ(trail.names, std::vector<std::string>{"email.code"});
    }
    QTest::keyClicks(code, "123456");
    rig.settle();
    QTest::keyClick(code, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), verify);
    rig.auth->gate = std::make_shared<AsyncLatch>(rig.io.get_executor());
    FocusTrail trail;
    QTest::keyClick(verify, Qt::Key_Space);
    rig.settle();
    ASSERT_TRUE(sheet.shownState().inFlight);
    EXPECT_EQ(describeFocus(QApplication::focusWidget()), "email.verify");
    rig.auth->gate->open();
    rig.settle();
    for (const auto& name : trail.names) EXPECT_EQ(name, "email.code") << "the keyboard went by way of it";
}

constexpr int kEmailSheetInkTolerance = 20;

// While a code is being sent or checked, the step's button shows a small spinning indicator left of
// its label; at rest it shows the label alone and nothing spins.
TEST_F(HostSettingsLook, EmailSheetButtonSpinsWhileInFlight) {
    EmailSheetOnAFlow rig;
    auto& io = rig.io;
    auto& auth = rig.auth;
    auto& sheet = rig.sheet;
    const auto settle = [&] { rig.settle(); };
    const auto spinning = [](QWidget* button) {
        QVariantAnimation* found = nullptr;
        for (auto* animation : button->findChildren<QVariantAnimation*>())
            if (animation->loopCount() < 0 && animation->state() == QAbstractAnimation::Running)
                found = animation;
        return found;
    };
    const auto expectLabelAlone = [&](QAbstractButton* button) {
        SCOPED_TRACE(button->text().toStdString());
        const auto runs = uitest::inkedColumnRuns(button, kEmailSheetInkTolerance);
        ASSERT_FALSE(runs.empty());
        const int label = QFontMetrics(button->font()).horizontalAdvance(button->text());
        EXPECT_LE(runs.back().second - runs.front().first + 1, label + 1)
            << "something stands beside the label";
        EXPECT_EQ(spinning(button), nullptr);
    };
    const auto expectIndicatorThenLabel = [&](QAbstractButton* button) {
        SCOPED_TRACE(button->text().toStdString());
        const auto runs = uitest::inkedColumnRuns(button, kEmailSheetInkTolerance);
        ASSERT_GE(runs.size(), 2u);
        const int label = QFontMetrics(button->font()).horizontalAdvance(button->text());
        // The first inked columns are the indicator: small, then a clear gap, then the label.
        const int indicator = runs[0].second - runs[0].first + 1;
        EXPECT_GE(indicator, 8);
        EXPECT_LE(indicator, 18);
        EXPECT_GE(runs[1].first - runs[0].second - 1, 4) << "no gap between indicator and label";
        const int labelInk = runs.back().second - runs[1].first + 1;
        EXPECT_GE(labelInk, label - 10);
        EXPECT_LE(labelInk, label + 1);
        // It turns: two moments of its animation draw differently.
        QVariantAnimation* spin = spinning(button);
        ASSERT_NE(spin, nullptr) << "nothing animates while in flight";
        spin->setCurrentTime(0);
        const QImage first = button->grab().toImage();
        spin->setCurrentTime(spin->duration() / 4);
        EXPECT_NE(button->grab().toImage(), first);
    };
    settle();
    auto* next = sheet.findChild<QAbstractButton*>("email.continue");
    auto* verify = sheet.findChild<QAbstractButton*>("email.verify");
    auto* field = sheet.findChild<QLineEdit*>("email.field");
    auto* code = sheet.findChild<QLineEdit*>("email.code");
    ASSERT_TRUE(next && verify && field && code);

    // Pressed with the backend's answer held back: in flight until the gate opens.
    const auto pressHeld = [&](QAbstractButton* button, const QString& busyText) {
        auth->gate = std::make_shared<AsyncLatch>(io.get_executor());
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
        EXPECT_TRUE(sheet.shownState().inFlight);
        EXPECT_EQ(button->text(), busyText);
        expectIndicatorThenLabel(button);
        auth->gate->open();
        settle();
    };
    QTest::keyClicks(field, "ada@example.com");
    settle();
    expectLabelAlone(next);
    pressHeld(next, "Sending\u2026");
    ASSERT_EQ(sheet.shownState().step, EmailSignInFlow::Step::enterCode);
    EXPECT_EQ(spinning(next), nullptr);

    QTest::keyClicks(code, "123456");
    settle();
    expectLabelAlone(verify);
    pressHeld(verify, "Verifying\u2026");
    EXPECT_FALSE(sheet.shownState().inFlight);
    expectLabelAlone(verify);
}

// Every text of the sheet is drawn whole at the sheet's own size: the resend button at every value
// of its countdown ("Resend code in 3s", never "Resend code in 3\u2026"), then "Resend code", and
// "Resending\u2026" while a code is checked; "Change email", Cancel and every label beside them.
TEST_F(HostSettingsLook, EmailSheetTextsAreDrawnWholeAtEveryCountdownValue) {
    EmailSheetOnAFlow rig;
    auto& io = rig.io;
    auto& clock = rig.clock;
    auto& auth = rig.auth;
    auto& sheet = rig.sheet;
    sheet.resize(sheet.minimumSize());
    const auto settle = [&] { rig.settle(); };
    // What the sheet shows now: each plain button's title as drawn, each label within its box.
    const auto expectAllWhole = [&] {
        for (auto* button : sheet.findChildren<ZorvPlainButton*>()) {
            if (!button->isVisible()) continue;
            SCOPED_TRACE(button->text().toStdString());
            EXPECT_EQ(button->shownText().toStdString(), button->text().toStdString())
                << "at " << button->width() << " px";
        }
        for (auto* label : sheet.findChildren<QLabel*>()) {
            if (!label->isVisible() || label->text().isEmpty()) continue;
            SCOPED_TRACE(label->text().toStdString());
            if (label->wordWrap())
                EXPECT_GE(label->height(), label->heightForWidth(label->width()));
            else
                EXPECT_GE(label->width(),
                          std::ceil(QFontMetricsF(label->font()).horizontalAdvance(label->text())));
        }
    };
    settle();
    auto* next = sheet.findChild<QAbstractButton*>("email.continue");
    auto* verify = sheet.findChild<QAbstractButton*>("email.verify");
    auto* field = sheet.findChild<QLineEdit*>("email.field");
    auto* code = sheet.findChild<QLineEdit*>("email.code");
    auto* resend = sheet.findChild<ZorvPlainButton*>("email.otp.resend");
    ASSERT_TRUE(next && verify && field && code && resend);
    QTest::keyClicks(field, "ada@example.com");
    settle();
    expectAllWhole();
    QTest::mouseClick(next, Qt::LeftButton);
    settle();
    ASSERT_EQ(sheet.shownState().step, EmailSignInFlow::Step::enterCode);
    for (int left = 30; left >= 1; --left) {
        SCOPED_TRACE(left);
        EXPECT_EQ(resend->text(), "Resend code in " + QString::number(left) + "s");
        expectAllWhole();
        clock->advance(std::chrono::seconds(1), io);
        sheet.refreshClock();
        settle();
    }
    EXPECT_EQ(resend->text(), "Resend code");
    expectAllWhole();
    // While a code is checked.
    auth->gate = std::make_shared<AsyncLatch>(io.get_executor());
    QTest::keyClicks(code, "123456");
    settle();
    QTest::mouseClick(verify, Qt::LeftButton);
    settle();
    EXPECT_EQ(resend->text(), "Resending\u2026");
    expectAllWhole();
    auth->gate->open();
    settle();
}

// A switch of the desktop between light and dark while the window is open reaches every colour:
// the canvas and the symbols of buttons made before the switch.
TEST_F(HostSettingsLook, ColoursFollowTheDesktopSwitch) {
    GSettings* settings = uitest::privateDesktopSettings("org.gnome.desktop.interface");
    if (!settings) GTEST_SKIP() << "the GNOME desktop schemas are not installed";
    g_settings_set_string(settings, "color-scheme", "default");
    {
        ZorvDesktopAppearance desktop;
        EXPECT_EQ(desktop.current(), Appearance::light);
        show(signedInHost(), ZorvHostSettingsTab::access);
        auto* trust = window_->findChild<ZorvPlainButton*>("host.access.pendingPair.trust");
        ASSERT_NE(trust, nullptr);
        ASSERT_NE(trust->symbol(), std::nullopt);
        EXPECT_EQ(trust->inkColor().name().toUpper(), "#111827");

        g_settings_set_string(settings, "color-scheme", "prefer-dark");
        // The setting's change and then the new palette reach the window through the event loop.
        for (int i = 0; i < 20 && appearanceOf(window_) != Appearance::dark; ++i)
            QApplication::processEvents();
        EXPECT_EQ(desktop.current(), Appearance::dark);
        const QImage image = window_->grab().toImage();
        EXPECT_EQ(QColor(image.pixel(300, 4)).name().toUpper(), "#0B0D10");
        EXPECT_EQ(trust->inkColor().name().toUpper(), "#F4F7FB");
        // The symbol is drawn in the text's colour again: its inked pixels are the dark theme's.
        const QImage icon = trust->icon().pixmap(14).toImage();
        int inked = 0;
        for (int y = 0; y < icon.height(); ++y)
            for (int x = 0; x < icon.width(); ++x)
                if (qAlpha(icon.pixel(x, y)) == 255) {
                    ++inked;
                    EXPECT_EQ(QColor(icon.pixel(x, y)).name().toUpper(), "#F4F7FB");
                }
        EXPECT_GT(inked, 0);
    }
    g_settings_reset(settings, "color-scheme");
    g_object_unref(settings);
}

}  // namespace
}  // namespace zorv::testing
