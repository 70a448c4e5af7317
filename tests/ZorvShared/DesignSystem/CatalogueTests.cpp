#include <set>

#include <gtest/gtest.h>

#include "ZorvShared/DesignSystem/DesignTokens.hpp"
#include "ZorvShared/DesignSystem/DeviceStateVocabulary.hpp"
#include "ZorvShared/DesignSystem/LiveConnectionStatus.hpp"
#include "ZorvShared/DesignSystem/SidebarModel.hpp"
#include "ZorvShared/DesignSystem/SymbolName.hpp"
#include "ZorvShared/DesignSystem/ZorvCommands.hpp"
#include "ZorvShared/DesignSystem/ZorvSupportLinks.hpp"
#include "ZorvShared/Wire/Coding.hpp"

namespace zorv {
namespace {

TEST(ZorvCommands, BuiltInsInOrder) {
    const auto& list = ZorvCommands::builtIns();
    const char* ids[] = {"spotlight", "mission", "app-switcher", "show-desktop", "screenshot", "lock-screen",
                         "force-quit", "notif-center", "copy", "paste", "undo", "redo"};
    ASSERT_EQ(list.size(), std::size(ids));
    std::set<std::string> seen;
    for (std::size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(ids[i]);
        EXPECT_EQ(list[i].id, ids[i]);
        seen.insert(list[i].id);
        // Every command round-trips through its JSON form.
        const auto text = wire::encodeJson(list[i]);
        ASSERT_TRUE(text.ok());
        EXPECT_EQ(wire::decodeJson<ZorvCommand>(*text).value(), list[i]);
    }
    EXPECT_EQ(seen.size(), list.size());
    EXPECT_EQ(&list, &ZorvCommands::builtIns());
    const auto& undo = list[10];
    const auto& redo = list[11];
    EXPECT_EQ(undo.keyCode, 6);
    EXPECT_EQ(redo.keyCode, 6);
    EXPECT_EQ(redo.modifiers ^ undo.modifiers, ZorvCommands::modShift);
    EXPECT_EQ(list[4].modifiers, 0x120000u);
    EXPECT_EQ(list[5].modifiers, 0x140000u);
    EXPECT_EQ(list[6].modifiers, 0x180000u);
}

TEST(ZorvCommands, JsonForm) {
    // The record mechanism writes keys in sorted order; readers do not depend on the order.
    EXPECT_EQ(wire::encodeJson(ZorvCommands::builtIns()[8]).value(),
              R"({"id":"copy","keyCode":8,"modifiers":1048576,"symbol":"doc.on.doc","title":"Copy"})");
    EXPECT_FALSE(wire::decodeJson<ZorvCommand>(R"({"id":"a","title":"A","symbol":"s","keyCode":1})").ok());
    EXPECT_FALSE(
        wire::decodeJson<ZorvCommand>(R"({"id":"a","title":"A","symbol":"s","keyCode":65536,"modifiers":0})").ok());
    EXPECT_FALSE(
        wire::decodeJson<ZorvCommand>(R"({"id":"a","title":"A","symbol":"s","keyCode":1,"modifiers":-1})").ok());
    EXPECT_FALSE(
        wire::decodeJson<ZorvCommand>(R"({"id":"a","title":"A","symbol":"s","keyCode":"1","modifiers":0})").ok());
    const auto extra =
        wire::decodeJson<ZorvCommand>(R"({"id":"a","title":"A","symbol":"s","keyCode":1,"modifiers":0,"x":true})");
    ASSERT_TRUE(extra.ok());
    EXPECT_EQ(extra->id, "a");
    ZorvCommand a{"copy", "Copy", "doc.on.doc", 8, ZorvCommands::modCommand};
    ZorvCommand b = a;
    b.title = "Duplicate";
    EXPECT_NE(a, b);
    EXPECT_NE(std::hash<ZorvCommand>{}(a), std::hash<ZorvCommand>{}(b));
}

TEST(ZorvCommands, NotificationsIsNeverSentAsAKeyPress) {
    for (const auto& c : ZorvCommands::builtIns()) {
        SCOPED_TRACE(c.id);
        const auto press = ZorvCommands::keyPress(c);
        if (c.id == "notif-center") {
            // The catalogue keeps key code 0 (the letter A) with no modifiers, which a viewer must
            // not send: it would type "a" on the host.
            EXPECT_EQ(c.keyCode, 0);
            EXPECT_EQ(c.modifiers, 0u);
            EXPECT_FALSE(press.has_value());
            EXPECT_FALSE(ZorvCommands::keyEvents(c).has_value());
        } else {
            const auto events = ZorvCommands::keyEvents(c);
            ASSERT_TRUE(events.has_value());
            EXPECT_EQ((*events)[0], (control::KeyEvent{c.keyCode, true, c.modifiers}));
            EXPECT_EQ((*events)[1], (control::KeyEvent{c.keyCode, false, c.modifiers}));
            ASSERT_TRUE(press.has_value());
            EXPECT_EQ(*press, (ZorvKeyPress{c.keyCode, c.modifiers}));
        }
    }
}

TEST(ZorvSupportLinks, Urls) {
    using D = ZorvSupportLinks::Destination;
    const std::string base(ZorvSupportLinks::base);
    EXPECT_EQ(*ZorvSupportLinks::url(D::help), base + "/help");
    EXPECT_EQ(*ZorvSupportLinks::url(D::privacy), base + "/legal/privacy");
    EXPECT_EQ(*ZorvSupportLinks::url(D::terms), base + "/legal/terms");
    EXPECT_EQ(*ZorvSupportLinks::url(D::downloadPage), base + "/download");
    EXPECT_EQ(*ZorvSupportLinks::url(D::support), "mailto:" + std::string(ZorvSupportLinks::supportEmail));
    EXPECT_EQ(base.find('/', 8), std::string::npos);  // scheme and host only
    EXPECT_FALSE(ZorvSupportLinks::url(D::help, "not a url", "a@b.c"));
    EXPECT_FALSE(ZorvSupportLinks::url(D::support, "https://x.y", "a@b.c?subject=hi"));
    EXPECT_FALSE(ZorvSupportLinks::url(D::support, "https://x.y", "nobody"));
}

TEST(SidebarModel, FolderRows) {
    const struct {
        const char* path;
        const char* name;
        int depth;
        const char* tooltip;
    } cases[] = {
        {"Work/Servers/Prod", "Prod", 2, "Work / Servers / Prod"},
        {"Home", "Home", 0, "Home"},
        {"/Lab//Pi/", "Pi", 1, " / Lab /  / Pi / "},
        {"", "", 0, ""},
        {"///", "///", 0, " /  /  / "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto row = sidebarFolderRow(c.path);
        EXPECT_EQ(row.name, c.name);
        EXPECT_EQ(row.depth, c.depth);
        EXPECT_EQ(row.tooltip, c.tooltip);
        EXPECT_EQ(row.accessibilityIdentifier, std::string("ZorvSidebar.Folder.") + c.path);
    }
    EXPECT_EQ(sidebarLeadingPadding(2), 38);
    EXPECT_FALSE(sidebarCountText(0));
    EXPECT_FALSE(sidebarCountText(-3));
    EXPECT_FALSE(sidebarCountText(std::nullopt));
    EXPECT_EQ(*sidebarCountText(12), "12");
    EXPECT_EQ(SidebarSelection::folder("a"), SidebarSelection::folder("a"));
    EXPECT_NE(SidebarSelection::folder("a"), SidebarSelection::folder("a/b"));
    const auto& rows = sidebarFixedRows();
    EXPECT_EQ(rows[2].accessibilityIdentifier, "ZorvSidebar.DevicesAndTrust");
    EXPECT_EQ(rows[0].count, SidebarCount::devices);
    EXPECT_EQ(rows[1].count, SidebarCount::links);
    EXPECT_EQ(rows[2].count, SidebarCount::nearby);
    EXPECT_EQ(rows[3].count, SidebarCount::none);
}

// Names written in code are checked against the symbol catalogue when they are compiled; the names
// that arrive as text, the command catalogue's, are looked up and must be found.
TEST(SymbolCatalog, NamesThatArriveAsTextAreCatalogueNames) {
    for (const auto& c : ZorvCommands::builtIns()) {
        SCOPED_TRACE(c.symbol);
        EXPECT_NE(SymbolName::named(c.symbol), std::nullopt);
    }
    EXPECT_EQ(SymbolName::named("no.such.symbol"), std::nullopt);
    EXPECT_EQ(SymbolName::named("dot.circle")->str(), "dot.circle");
    EXPECT_EQ(SymbolName().str(), "circle");
}

}  // namespace
}  // namespace zorv
