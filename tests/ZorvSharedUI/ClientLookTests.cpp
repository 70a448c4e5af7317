// How the client screens look, measured on what the widgets draw (offscreen, both appearances): the
// mode picker is one segmented control, a host's status dot says its presence beside its badge, the tile's
// status line is never cut, a button's symbol stands clear of its title, and the session menu never draws two
// levels of rows over each other.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>

#include "DrawnLook.hpp"
#include "UiTestSupport.hpp"
#include "ZorvShared/DesignSystem/Views/ArcMenu.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvDeviceStatusDot.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvPlainButton.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvStatusBadge.hpp"
#include "ZorvShared/Hosts/Views/HostDetailModePicker.hpp"
#include "ZorvShared/Hosts/Views/HostRowView.hpp"
#include "ZorvShared/Hosts/Views/HostTileView.hpp"
#include "ZorvShared/Hosts/Views/HostViewSupport.hpp"

namespace zorv {
namespace {

using namespace uitest;

Device host(std::string name = "Studio Mac") {
    Device d;
    d.id = "dev-1";
    d.name = std::move(name);
    d.kind = DeviceKind::hostMac;
    return d;
}

class ClientLook : public AppearanceTest {};

// A widget made after its window is on screen stays hidden until shown, and a hidden widget's
// layout never runs: show it, as a screen shows what it adds, then lay the window out.
void place(QWidget* w, int width) {
    w->show();
    layOut(w->window(), width);
}

INSTANTIATE_TEST_SUITE_P(BothAppearances, ClientLook, ::testing::ValuesIn(kAppearances),
                         [](const auto& param) { return std::string(enumName(param.param)); });

// App and Files sit in one rounded track of the surface colour with a stroke outline; the chosen
// segment is tinted with the accent, the other shows the track.
TEST_P(ClientLook, ModePickerIsOneSegmentedControl) {
    auto* picker = new HostDetailModePicker(
        HostDetailMode::app, [](HostDetailMode) {}, root());
    layOut(root(), 400);
    const QImage image = picker->grab().toImage();
    const QColor surface = tokenColor(ZorvColorToken::surface, root());
    const QColor stroke = tokenColor(ZorvColorToken::stroke, root());
    const QColor selected = colorOver(tokenColor(ZorvColorToken::accent, root()), 0.14, surface);
    const QRect app = picker->segments()[0]->geometry();
    const QRect files = picker->segments()[1]->geometry();
    const int midY = image.height() / 2;
    EXPECT_TRUE(nearColor(image.pixelColor(files.right() - 4, midY), surface))
        << image.pixelColor(files.right() - 4, midY).name().toStdString();
    EXPECT_TRUE(nearColor(image.pixelColor(app.left() + 6, midY), selected))
        << image.pixelColor(app.left() + 6, midY).name().toStdString();
    // The outline runs along the top edge.
    EXPECT_TRUE(nearColor(image.pixelColor(image.width() / 2, 0), stroke, 12))
        << image.pixelColor(image.width() / 2, 0).name().toStdString();
    // A segment is wider than high: a pill, not a square.
    EXPECT_GT(app.width(), 2 * app.height());
}

// The dot and the badge beside it speak of the same host, each of its own part: the dot says whether
// the host is there (green online, red offline, never grey), the badge what can be done with it
// (trust first, presence second). A pending host offline is a red dot beside the amber "Pending
// trust"; a blocked host a green or red dot beside the red "Blocked".
TEST_P(ClientLook, StatusDotAgreesWithTheBadge) {
    const struct {
        bool online;
        DeviceTrustStatus trust;
        ZorvColorToken dot;
        ZorvStatusTone badge;
    } cases[] = {
        {true, DeviceTrustStatus::trusted, ZorvColorToken::success, ZorvStatusTone::success},
        {false, DeviceTrustStatus::trusted, ZorvColorToken::danger, ZorvStatusTone::offline},
        {true, DeviceTrustStatus::pending, ZorvColorToken::success, ZorvStatusTone::warning},
        {false, DeviceTrustStatus::pending, ZorvColorToken::danger, ZorvStatusTone::warning},
        {true, DeviceTrustStatus::blocked, ZorvColorToken::success, ZorvStatusTone::danger},
        {false, DeviceTrustStatus::blocked, ZorvColorToken::danger, ZorvStatusTone::danger},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.online ? "online " : "offline ") + std::string(enumName(c.trust)));
        const HostTileStatus status(c.online, std::nullopt, false, false, false, c.trust);
        auto* tile = new HostTileView(
            host(), status, std::nullopt, HostTileView::defaultCardWidth, [] {}, root());
        auto* row = new HostRowView(
            host(), status, std::nullopt, [] {}, root());
        tile->show();
        place(row, 700);
        for (QWidget* view : {static_cast<QWidget*>(tile), static_cast<QWidget*>(row)}) {
            // The toolkit's widgets carry no meta-object of their own: find them by their type.
            ZorvDeviceStatusDot* dot = nullptr;
            ZorvStatusBadge* badge = nullptr;
            for (QWidget* w : view->findChildren<QWidget*>()) {
                if (auto* d = dynamic_cast<ZorvDeviceStatusDot*>(w)) dot = d;
                if (auto* b = dynamic_cast<ZorvStatusBadge*>(w)) badge = b;
            }
            ASSERT_NE(dot, nullptr);
            ASSERT_NE(badge, nullptr);
            EXPECT_EQ(badge->tone(), c.badge);
            const QImage drawn = dot->grab().toImage();
            const QColor centre = drawn.pixelColor(drawn.width() / 2, drawn.height() / 2);
            const QColor expected = tokenColor(c.dot, root());
            EXPECT_TRUE(nearColor(centre, expected))
                << centre.name().toStdString() << " where " << expected.name().toStdString() << " belongs";
        }
        delete tile;
        delete row;
    }
}

// Every status line of a tile is shown whole at both card widths: no "Approve in Devi…".
TEST_P(ClientLook, TileStatusLineIsNeverCut) {
    const auto now = std::chrono::system_clock::now();
    const HostTileStatus statuses[] = {
        HostTileStatus(true, now, false, false, false, DeviceTrustStatus::pending),
        HostTileStatus(true, now, false, false, false, DeviceTrustStatus::blocked),
        HostTileStatus(false, std::nullopt, false, false, false, DeviceTrustStatus::trusted),
        HostTileStatus(false, now - std::chrono::hours(23), false, false, false, DeviceTrustStatus::trusted),
    };
    for (double width : {HostTileView::defaultCardWidth, HostTileView::compactCardWidth})
        for (const auto& status : statuses) {
            auto* tile = new HostTileView(
                host(), status, std::nullopt, width, [] {}, root());
            tile->setFixedWidth(static_cast<int>(width));
            place(tile, 400);
            SCOPED_TRACE(tile->detail().toStdString());
            OneLineLabel* detail = nullptr;
            for (QWidget* w : tile->findChildren<QWidget*>())
                if (auto* label = dynamic_cast<OneLineLabel*>(w); label && label->text() == tile->detail())
                    detail = label;
            ASSERT_NE(detail, nullptr);
            EXPECT_EQ(detail->shownText(), detail->text());
            EXPECT_LE(detail->geometry().right(), tile->width());
            delete tile;
        }
}

TEST_P(ClientLook, ButtonSymbolStandsClearOfItsTitle) {
    const struct {
        const char* title;
        SymbolName symbol;
    } buttons[] = {
        {"Sign out", "rectangle.portrait.and.arrow.right"},
        {"Continue with Email", "envelope"},
        {"Trust", "checkmark.shield"},
    };
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.title);
        auto* button = new ZorvPlainButton(b.title, ZorvPlainButton::Role::normal, root());
        button->setSymbol(b.symbol, 14);
        place(button, 300);
        button->resize(button->sizeHint());
        EXPECT_GE(symbolTitleGap(button, 14), 5);
        delete button;
    }
}

// At every moment of a change into a sub-menu, either the old level's rows or the new level's are
// drawn, never both: hiding one level leaves the picture unchanged.
TEST_P(ClientLook, SessionMenuNeverDrawsTwoLevelsAtOnce) {
    root()->resize(300, 360);
    root()->show();
    std::vector<ArcMenuItem> items;
    items.push_back(ArcMenuItem::action("keyboard", "Send Ctrl+Alt+Del", std::nullopt, [] {}));
    items.push_back(ArcMenuItem::action("doc.on.clipboard", "Paste", std::nullopt, [] {}));
    items.push_back(ArcMenuItem::submenu(
        "rectangle.3.group", "Shortcuts", std::nullopt,
        {ArcMenuItem::action("magnifyingglass", "Spotlight", std::nullopt, [] {}),
         ArcMenuItem::action("square.grid.2x2.fill", "Launchpad", std::nullopt, [] {})}));
    auto* menu = new ArcMenu(root(), std::move(items), QColor(0x25, 0x63, 0xEB));
    menu->motion().setOverride(false);
    menu->tapAnchor();
    finish(menu->springAnimation());
    QApplication::processEvents();
    menu->tapRow(2);
    QVariantAnimation* level = menu->levelAnimation();
    ASSERT_EQ(level->state(), QAbstractAnimation::Running);
    level->pause();
    const auto leaving = menu->leavingRowButtons();
    const auto entering = menu->rowButtons();
    ASSERT_FALSE(leaving.empty());
    ASSERT_FALSE(entering.empty());
    const auto picture = [&] { return menu->backdrop()->grab().toImage(); };
    const auto without = [&](const std::vector<QAbstractButton*>& rows) {
        for (auto* r : rows) r->hide();
        QImage image = picture();
        for (auto* r : rows) r->show();
        return image;
    };
    int bothDrawn = 0;
    // (The last moment ends the change and lets the old rows go.)
    for (int ms = 0; ms < level->duration(); ms += 10) {
        level->setCurrentTime(ms);
        QApplication::processEvents();
        const QImage all = picture();
        if (without(leaving) != all && without(entering) != all) {
            ++bothDrawn;
            ADD_FAILURE() << "both levels drawn at " << ms << " ms";
        }
    }
    EXPECT_EQ(bothDrawn, 0);
    delete menu;
}

}  // namespace
}  // namespace zorv
