#include <gtest/gtest.h>

#include <map>

#include <QAbstractButton>
#include <QMessageBox>
#include <QTest>

#include "ChoiceActivation.hpp"
#include "UiTestSupport.hpp"
#include "ZorvShared/API/ConnectionRecoveryMessage.hpp"
#include "ZorvShared/DesignSystem/Views/AnnotationOverlay.hpp"
#include "ZorvShared/DesignSystem/Views/ArcMenu.hpp"
#include "ZorvShared/DesignSystem/Views/SessionStatsOverlay.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvDesignFoundationExamples.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvDestructiveConfirmation.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvLiveStatus.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvMotion.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvSidebar.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvStatusBadge.hpp"

namespace zorv {
namespace {

using namespace uitest;

class Screens : public ::testing::TestWithParam<Appearance> {
protected:
    void SetUp() override { app(); }
};

INSTANTIATE_TEST_SUITE_P(BothAppearances, Screens, ::testing::ValuesIn(kAppearances),
                         [](const auto& param) { return std::string(enumName(param.param)); });

QString valueOf(const QWidget* overlay, const char* row) {
    return named<QLabel>(overlay, QStringLiteral("SessionStatsOverlay.%1.value").arg(row))->text();
}

TEST_P(Screens, StatsOverlay) {
    SessionStatsOverlay empty;
    applyAppearance(&empty, GetParam());
    empty.show();
    QApplication::processEvents();
    EXPECT_EQ(empty.width(), 260);
    EXPECT_EQ(named<QLabel>(&empty, "SessionStatsOverlay.path")->text(), "Direct");
    EXPECT_EQ(valueOf(&empty, "Path"), "Gathering");
    EXPECT_EQ(valueOf(&empty, "RTT"), "Unknown");
    EXPECT_EQ(valueOf(&empty, "Relay"), "No");

    StatsOverlaySample s;
    s.connectionPath = std::string(300, 'p');
    s.turnRelay = true;
    s.rttMs = 23.6;
    SessionStatsOverlay relay(s);
    applyAppearance(&relay, GetParam());
    relay.show();
    QApplication::processEvents();
    EXPECT_EQ(relay.width(), 260);  // a long path is shortened in the middle, the panel stays put
    EXPECT_TRUE(valueOf(&relay, "Path").contains(QChar(0x2026)));
    EXPECT_EQ(named<QLabel>(&relay, "SessionStatsOverlay.path")->text(), "TURN relay");
    EXPECT_EQ(valueOf(&relay, "Relay"), "Yes  RX 0 B / TX 0 B");
    EXPECT_TRUE(relay.accessibleName().contains("RTT"));
}

TEST_P(Screens, Sidebar) {
    std::vector<SidebarSelection> picked;
    int newFolder = 0;
    ZorvSidebarConfig config;
    config.selection = SidebarSelection::folder("Work/Servers/Prod");
    config.devicesCount = 5;
    config.linksCount = 0;
    config.nearbyCount = -1;
    config.folders = {"Work/Servers", "Work/Servers/Prod"};
    config.showsFolders = true;
    config.liveState = LiveConnectionState::connected();
    config.onNewFolder = [&] { ++newFolder; };
    ZorvSidebar sidebar(config);
    sidebar.onSelectionChanged = [&](const SidebarSelection& s) { picked.push_back(s); };
    applyAppearance(&sidebar, GetParam());
    sidebar.resize(260, 600);
    sidebar.show();
    QApplication::processEvents();

    auto* connect = named<QAbstractButton>(&sidebar, "ZorvSidebar.Connect");
    ASSERT_NE(connect, nullptr);
    EXPECT_GE(connect->height(), 34);
    EXPECT_EQ(connect->accessibleName(), "Connect");
    for (const char* id : {"ZorvSidebar.Activity", "ZorvSidebar.DevicesAndTrust", "ZorvSidebar.ZorvAI",
                           "ZorvSidebar.Settings", "ZorvSidebar.NewFolder", "ZorvSidebar.QuickConnect",
                           "ZorvSidebar.LiveStatus", "ZorvSidebar.FoldersHeading"})
        EXPECT_NE(named(&sidebar, id), nullptr) << id;
    auto* prod = named<QAbstractButton>(&sidebar, "ZorvSidebar.Folder.Work/Servers/Prod");
    ASSERT_NE(prod, nullptr);
    EXPECT_EQ(prod->toolTip(), "Work / Servers / Prod");
    EXPECT_EQ(prod->accessibleName(), "Prod");

    QTest::mouseClick(named<QAbstractButton>(&sidebar, "ZorvSidebar.Settings"), Qt::LeftButton);
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(picked[0], SidebarSelection::of(SidebarSelection::Kind::settings));
    EXPECT_EQ(sidebar.selection(), picked[0]);
    QTest::mouseClick(named<QAbstractButton>(&sidebar, "ZorvSidebar.Folder.Work/Servers"), Qt::LeftButton);
    EXPECT_EQ(picked.back(), SidebarSelection::folder("Work/Servers"));
    QTest::mouseClick(named<QAbstractButton>(&sidebar, "ZorvSidebar.NewFolder"), Qt::LeftButton);
    EXPECT_EQ(newFolder, 1);

    ZorvSidebarConfig plain;
    plain.folders = {"Hidden"};
    ZorvSidebar noFolders(plain);
    EXPECT_EQ(named(&noFolders, "ZorvSidebar.NewFolder"), nullptr);
    EXPECT_EQ(named(&noFolders, "ZorvSidebar.FoldersHeading"), nullptr);
    EXPECT_EQ(named(&noFolders, "ZorvSidebar.Folder.Hidden"), nullptr);
    EXPECT_EQ(named(&noFolders, "ZorvSidebar.LiveStatus"), nullptr);
}

// A row activated by any means (a click, the Space key, the Press action a screen reader sends) is
// the selection, reported to the owner, and the only row drawn as selected.
TEST_P(Screens, SidebarRowsSelectHoweverTheyAreActivated) {
    ZorvSidebarConfig config;
    config.folders = {"Work"};
    config.showsFolders = true;
    ZorvSidebar sidebar(config);
    std::optional<SidebarSelection> reported;
    sidebar.onSelectionChanged = [&](const SidebarSelection& s) { reported = s; };
    applyAppearance(&sidebar, GetParam());
    sidebar.resize(260, 600);
    sidebar.show();
    QApplication::processEvents();
    std::vector<SidebarSelection> values;
    QList<QAbstractButton*> rows;
    for (const auto& fixed : sidebarFixedRows()) {
        values.push_back(SidebarSelection::of(fixed.value));
        rows << named<QAbstractButton>(&sidebar, toQString(fixed.accessibilityIdentifier));
    }
    values.push_back(SidebarSelection::folder("Work"));
    rows << named<QAbstractButton>(&sidebar, "ZorvSidebar.Folder.Work");
    for (auto* row : rows) ASSERT_NE(row, nullptr);
    expectEachActivationSelects({rows,
                                 [&] {
                                     if (!reported || !(*reported == sidebar.selection())) return -1;
                                     const auto at = std::find(values.begin(), values.end(), *reported);
                                     return at == values.end() ? -1 : static_cast<int>(at - values.begin());
                                 },
                                 // The selected row is drawn on a tinted rounded rectangle: before its
                                 // symbol it differs from the rows most of which are not selected.
                                 [&](int i) {
                                     const auto before = [](QAbstractButton* row) {
                                         const QImage drawn = row->grab().toImage();
                                         return drawn.pixel(4, drawn.height() / 2);
                                     };
                                     std::map<QRgb, int> seen;
                                     for (auto* row : rows) ++seen[before(row)];
                                     const QRgb most =
                                         std::max_element(seen.begin(), seen.end(), [](auto& a, auto& b) {
                                             return a.second < b.second;
                                         })->first;
                                     return before(rows[i]) != most;
                                 }});
}

TEST_P(Screens, ArcMenu) {
    QWidget container;
    applyAppearance(&container, GetParam());
    container.resize(390, 844);
    int ran = 0;
    std::vector<ArcMenuItem> items;
    items.push_back(ArcMenuItem::action("keyboard", "Send Ctrl+Alt+Del", std::nullopt, [&] { ++ran; }));
    items.push_back(ArcMenuItem::submenu(
        "rectangle.3.group", "Shortcuts", std::nullopt,
        {ArcMenuItem::action("magnifyingglass", "Spotlight", std::nullopt, [] {}),
         ArcMenuItem::action("square.grid.2x2.fill", "Launchpad", std::nullopt, [] {})}));
    ArcMenu menu(&container, std::move(items), QColor(0x25, 0x63, 0xEB));
    container.show();
    QApplication::processEvents();

    QWidget* anchor = named(&container, "arc-menu.anchor");
    ASSERT_NE(anchor, nullptr);
    EXPECT_EQ(QRectF(anchor->geometry()).center(), QPointF(344, 782));
    EXPECT_TRUE(menu.hint()->isVisible());
    EXPECT_EQ(anchor->accessibleName(), "Open session menu");

    // Opening runs the spring: the pill grows and fades in, the button turns, the hint fades away.
    // Its first frame still shows the closed button (the wand, unturned).
    const QImage closedButton = anchor->grab().toImage();
    QTest::mouseClick(anchor, Qt::LeftButton);
    QVariantAnimation* spring = menu.springAnimation();
    ASSERT_EQ(spring->state(), QAbstractAnimation::Running);
    EXPECT_EQ(spring->duration(), ZorvMotion::springMs());
    spring->setCurrentTime(0);
    EXPECT_EQ(menu.appearance(), 0.0);
    EXPECT_EQ(anchor->grab().toImage(), closedButton);
    EXPECT_TRUE(menu.hint()->isVisible());
    spring->setCurrentTime(spring->duration() / 4);
    EXPECT_GT(menu.appearance(), 0.0);
    EXPECT_GT(menu.turn(), 0.0);
    finish(spring);
    EXPECT_EQ(menu.appearance(), 1.0);
    EXPECT_EQ(menu.turn(), 1.0);
    EXPECT_EQ(menu.backdrop()->graphicsEffect(), nullptr);
    EXPECT_FALSE(menu.hint()->isVisible());
    EXPECT_EQ(anchor->accessibleName(), "Close session menu");
    auto* row = named<QAbstractButton>(&container, "arc-menu.item.send-ctrl-alt-del");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->size(), QSize(208, 40));
    EXPECT_EQ(QRectF(row->geometry()).center(),
              QPointF(266, 714));  // slot 0 of the worked layout, nearest the button
    EXPECT_NE(anchor->grab().toImage(), closedButton);

    // A level change keeps the pill: its frame springs from the root's size to the sub-menu's while
    // the root's rows shrink away and the sub-menu's rows (and Back) grow in. The opening is not
    // replayed and the button stays turned.
    const ArcRect rootPill = menu.drawnPill();
    QTest::mouseClick(named<QAbstractButton>(&container, "arc-menu.item.shortcuts"), Qt::LeftButton);
    QApplication::processEvents();
    QVariantAnimation* level = menu.levelAnimation();
    ASSERT_EQ(level->state(), QAbstractAnimation::Running);
    EXPECT_NE(spring->state(), QAbstractAnimation::Running);
    EXPECT_EQ(menu.backdrop()->graphicsEffect(), nullptr);
    EXPECT_EQ(menu.appearance(), 1.0);
    EXPECT_EQ(menu.turn(), 1.0);
    level->setCurrentTime(0);
    EXPECT_EQ(menu.drawnPill(), rootPill);
    ASSERT_EQ(menu.leavingRowButtons().size(), 2u);
    EXPECT_TRUE(menu.leavingRowButtons()[0]->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_NE(named(&container, "arc-menu.item.back"), nullptr);
    EXPECT_NE(named(&container, "arc-menu.item.spotlight"), nullptr);
    for (QAbstractButton* r : menu.rowButtons()) EXPECT_NE(r->graphicsEffect(), nullptr);
    finish(level);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const ArcMenuLayout subLayout = menu.state().layout({390, 844});
    EXPECT_EQ(menu.drawnPill(), subLayout.pillRect);
    EXPECT_NE(menu.drawnPill(), rootPill);
    EXPECT_TRUE(menu.leavingRowButtons().empty());
    EXPECT_EQ(named(&container, "arc-menu.item.send-ctrl-alt-del"), nullptr);
    for (QAbstractButton* r : menu.rowButtons()) EXPECT_EQ(r->graphicsEffect(), nullptr);
    // Closing fades the rows out first; they take no input while they leave.
    menu.tapOutside();
    EXPECT_TRUE(menu.backdrop()->isVisible());
    EXPECT_TRUE(menu.backdrop()->testAttribute(Qt::WA_TransparentForMouseEvents));
    finish(spring);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(menu.backdrop()->isVisible());
    EXPECT_EQ(menu.turn(), 0.0);

    // With motion reduced every change stands at once.
    menu.motion().setOverride(true);
    menu.tapAnchor();
    EXPECT_NE(spring->state(), QAbstractAnimation::Running);
    EXPECT_EQ(menu.appearance(), 1.0);
    EXPECT_EQ(menu.turn(), 1.0);
    QTest::mouseClick(named<QAbstractButton>(&container, "arc-menu.item.send-ctrl-alt-del"), Qt::LeftButton);
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(menu.state().expanded());
    EXPECT_FALSE(menu.backdrop()->isVisible());

    menu.drag({-100, -200});
    menu.endDrag();
    EXPECT_EQ(QRectF(anchor->geometry()).center(), QPointF(244, 582));
}

TEST_P(Screens, AnnotationOverlay) {
    std::vector<AnnotationStroke> emitted;
    int clears = 0;
    AnnotationOverlay overlay([&](const AnnotationStroke& s) { emitted.push_back(s); }, [&] { ++clears; });
    applyAppearance(&overlay, GetParam());
    overlay.resize(700, 400);
    overlay.show();
    QApplication::processEvents();
    QTest::mousePress(&overlay, Qt::LeftButton, Qt::NoModifier, QPoint(10, 20));
    QTest::mouseMove(&overlay, QPoint(30, 40));
    QTest::mouseRelease(&overlay, Qt::LeftButton, Qt::NoModifier, QPoint(30, 40));
    ASSERT_GE(emitted.size(), 2u);
    EXPECT_EQ(emitted.front().points.size(), 1u);
    EXPECT_EQ(emitted.front().points[0].x, 10);
    EXPECT_EQ(emitted.front().color, GetParam() == Appearance::dark ? "#1D4ED8FF" : "#2563EBFF");
    EXPECT_EQ(emitted.front().widthPx, 4);
    EXPECT_TRUE(emitted.back().finished);
    EXPECT_TRUE(emitted.back().points.empty());
    EXPECT_EQ(overlay.machine().strokes().size(), 1u);

    QWidget* bar = overlay.paletteBar();
    EXPECT_EQ(bar->geometry().bottom() + 1, 400 - 12);
    EXPECT_EQ(named(bar, "AnnotationOverlay.swatch.0")->size(), QSize(28, 28));
    EXPECT_EQ(named(bar, "AnnotationOverlay.width")->width(), 120);
    QTest::mouseClick(named<QAbstractButton>(bar, "AnnotationOverlay.clear"), Qt::LeftButton);
    EXPECT_EQ(clears, 1);
    EXPECT_TRUE(overlay.machine().strokes().empty());
}

TEST_P(Screens, Gallery) {
    const bool dark = GetParam() == Appearance::dark;
    ZorvDesignFoundationExamples gallery;
    applyAppearance(&gallery, GetParam());
    gallery.resize(720, 900);
    gallery.show();
    QApplication::processEvents();
    QWidget* content = gallery.content();
    EXPECT_EQ(named<QLabel>(content, "ZorvDesignFoundationExamples.title")->text(), "Design foundations");
    for (const char* label : {"Online", "Needs setup", "Blocked", "Offline"})
        EXPECT_EQ(named<ZorvStatusBadge>(content,
                                         QStringLiteral("ZorvDesignFoundationExamples.badge.%1").arg(label))
                      ->height(),
                  24);
    EXPECT_EQ(named<QLabel>(content, "ZorvEmptyState.detail")->text(),
              "Install Zorv Host or add a manual connection to start remote access.");
    // The sample host in the host list's tile and row, and the relay-available failure for it.
    const Device host = ZorvDesignFoundationExamples::sampleHost();
    EXPECT_EQ(host.id, "sample-host");
    EXPECT_EQ(host.userId, "sample-user");
    EXPECT_EQ(host.modelIdentifier, "Mac15,9");
    EXPECT_EQ(host.trustStatus, DeviceTrustStatus::trusted);
    for (const char* name :
         {"ZorvDesignFoundationExamples.hostTile", "ZorvDesignFoundationExamples.hostRow"}) {
        QWidget* w = named(content, name);
        ASSERT_NE(w, nullptr) << name;
        EXPECT_TRUE(w->isVisible());
        EXPECT_GT(w->height(), 20);
    }
    EXPECT_EQ(named(content, "ZorvDesignFoundationExamples.hostTile")->width(), 248);
    const auto expected = ConnectionRecoveryMessage::webRTCFailed(
        true, ZorvDesignFoundationExamples::sampleHostName().toStdString());
    auto labels = content->findChildren<QLabel*>();
    const auto shows = [&](const std::string& text) {
        return std::any_of(labels.begin(), labels.end(),
                           [&](QLabel* l) { return l->text() == QString::fromStdString(text); });
    };
    EXPECT_TRUE(shows(expected.title()));
    EXPECT_TRUE(shows(expected.detail()));
    EXPECT_EQ(named<QLabel>(content, "ZorvRecoveryPanel.likelyCause")->text(),
              "Likely cause: firewall, VPN, or local network isolation.");
    EXPECT_EQ(named<QLabel>(content, "ZorvTrustDeviceRow.subtitle")->text(), "Mac client - seen 2m ago");
    EXPECT_EQ(named<QLabel>(content, "ZorvFormField.label")->text(), "Zorv server URL");

    // The canvas lies behind everything.
    const QImage image = content->grab().toImage();
    EXPECT_EQ(QColor(image.pixel(2, 2)).name().toUpper(), dark ? "#0B0D10" : "#F7F8FA");

    EXPECT_FALSE(gallery.showingDestructiveConfirmation());
    QTest::mouseClick(named<QAbstractButton>(content, "ZorvDesignFoundationExamples.revoke"), Qt::LeftButton);
    ASSERT_TRUE(gallery.showingDestructiveConfirmation());
    EXPECT_EQ(gallery.confirmation()->dialog()->text(), "Revoke Maya's MacBook Pro?");
    QTest::mouseClick(gallery.confirmation()->destructiveButton(), Qt::LeftButton);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(gallery.showingDestructiveConfirmation());
}

}  // namespace
}  // namespace zorv
