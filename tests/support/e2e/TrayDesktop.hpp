#pragma once
// What a desktop user has in front of a tray program, for end-to-end runs of the host's tray form:
// - TrayDesktop: tests/support/tray/tray_desktop.py on the test's session bus, a StatusNotifier
//   watcher that reads the program's exported tray item (status, tool tip, icon, menu), and an
//   accessibility reader that finds, presses and locates the program's widgets;
// - XInput: the mouse and keyboard of the test's X server (XTest), for clicks and typing.
// Free of GoogleTest.

#include <nlohmann/json.hpp>

#include <poll.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "support/e2e/LineChild.hpp"

namespace zorv::testing::e2e {

using TrayClock = std::chrono::steady_clock;

class TrayDesktop {
public:
    using Json = nlohmann::json;

    TrayDesktop(const std::string& script, const std::filesystem::path& log)
        : child_({.argv = {"/usr/bin/python3", script}, .errorLog = log}) {}

    // Nothing once the watcher owns its name, else why not.
    std::optional<std::string> start() {
        const auto line = child_.readLine(std::chrono::seconds(20));
        if (!line) return std::string("the desktop stand-in did not start");
        const auto event = Json::parse(*line, nullptr, false);
        if (event.is_discarded() || event.value("event", "") != "ready")
            return "the desktop stand-in said: " + *line;
        return std::nullopt;
    }

    // The tray item as last read, once `match` holds for it; nothing after `limit`.
    std::optional<Json> waitForItem(const std::function<bool(const Json&)>& match,
                                    std::chrono::seconds limit) {
        const auto deadline = TrayClock::now() + limit;
        // The item as it is now, then every change the item announces.
        child_.writeLine(R"({"cmd":"item"})");
        auto nextPoll = TrayClock::now() + std::chrono::seconds(2);
        while (TrayClock::now() < deadline) {
            const auto line = child_.readLine(std::chrono::milliseconds(200));
            if (line) {
                const auto event = Json::parse(*line, nullptr, false);
                if (event.is_discarded()) continue;
                if (event.value("event", "") == "item") {
                    lastItem = event;
                    if (match(event)) return event;
                } else if (event.value("event", "") == "error") {
                    lastError = event.dump();
                }
            }
            // A program that exports its item late announces no change to a watcher it has not
            // met: read it again now and then.
            if (TrayClock::now() >= nextPoll) {
                child_.writeLine(R"({"cmd":"item"})");
                nextPoll = TrayClock::now() + std::chrono::seconds(2);
            }
        }
        return std::nullopt;
    }

    // One command and its answer (events of other kinds on the way are kept as the last item).
    Json command(const Json& command, const std::string& answer,
                 std::chrono::seconds limit = std::chrono::seconds(20)) {
        child_.writeLine(command.dump());
        const auto deadline = TrayClock::now() + limit;
        while (TrayClock::now() < deadline) {
            const auto line = child_.readLine(std::chrono::milliseconds(200));
            if (!line) continue;
            const auto event = Json::parse(*line, nullptr, false);
            if (event.is_discarded()) continue;
            const std::string kind = event.value("event", "");
            if (kind == "item") lastItem = event;
            if (kind == answer) return event;
            // An error of this command; one of an earlier item report (the program then running
            // has ended since) is not this command's answer.
            if (kind == "error" && event.value("what", "") == command.value("cmd", "")) {
                lastError = event.dump();
                return event;
            }
        }
        return nullptr;
    }

    // Presses the showing button with that accessible name, retrying while it is not shown yet.
    bool press(const std::string& name, std::chrono::seconds limit = std::chrono::seconds(20)) {
        return retry(
            [&] {
                return command({{"cmd", "press"}, {"name", name}}, "pressed").value("ok", false);
            },
            limit);
    }
    // Does the accessibility action of that name ("ShowMenu", "Press") of the first showing node
    // with that accessible name, of any role (or of `role`), retrying while none shows; the answer
    // tells the node's role and its actions ("ok" false when it has no such action).
    Json act(const std::string& name, const std::string& action,
             std::chrono::seconds limit = std::chrono::seconds(20), const std::string& role = {}) {
        Json answer;
        Json request = {{"cmd", "act"}, {"name", name}, {"action", action}};
        if (!role.empty()) request["role"] = role;
        retry(
            [&] {
                answer = command(request, "acted");
                return answer.is_object() && answer.value("ok", false);
            },
            limit);
        return answer;
    }
    // The first showing node of that name (and role, when given) takes the keyboard, as a screen
    // reader moves it; retried while none shows.
    bool focus(const std::string& name, const std::string& role = {},
               std::chrono::seconds limit = std::chrono::seconds(20)) {
        Json request = {{"cmd", "focus"}, {"name", name}};
        if (!role.empty()) request["role"] = role;
        return retry([&] { return command(request, "focused").value("ok", false); }, limit);
    }
    // The role and name of each child of the first showing node of that role; nothing when none
    // shows.
    std::optional<std::vector<std::pair<std::string, std::string>>> childrenOf(const std::string& role) {
        const auto answer = command({{"cmd", "children"}, {"role", role}}, "children");
        if (!answer.is_object() || !answer.contains("nodes") || !answer["nodes"].is_array()) return std::nullopt;
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& n : answer["nodes"]) out.emplace_back(n[0].get<std::string>(), n[1].get<std::string>());
        return out;
    }
    // The role and name of every showing node that reads as focused.
    std::vector<std::pair<std::string, std::string>> focusedNodes() {
        std::vector<std::pair<std::string, std::string>> out;
        const auto answer = command({{"cmd", "focusedNodes"}}, "focusedNodes");
        if (answer.is_object() && answer.contains("nodes"))
            for (const auto& n : answer["nodes"]) out.emplace_back(n[0].get<std::string>(), n[1].get<std::string>());
        return out;
    }
    // An event a program sent on the accessibility bus: its kind ("state-changed",
    // "selection-changed", "focus"), the state for a state change with its new value, and the
    // sender's role and name as read when it came.
    struct Heard {
        std::string kind;
        std::string detail;
        int value = 0;
        std::string role;
        std::string name;
    };
    // Hears the programs' events from now on (they send only what someone listens to).
    bool listen() { return command({{"cmd", "listen"}}, "listening").is_object(); }
    // What was heard since the last call, oldest first.
    std::vector<Heard> heard() {
        std::vector<Heard> out;
        const auto answer = command({{"cmd", "heard"}}, "heard");
        if (answer.is_object() && answer.contains("events"))
            for (const auto& e : answer["events"])
                out.push_back({e[0].get<std::string>(), e[1].get<std::string>(), e[2].get<int>(),
                               e[3].get<std::string>(), e[4].get<std::string>()});
        return out;
    }
    // The role and accessible name of every showing widget of every program.
    std::vector<std::pair<std::string, std::string>> texts() {
        std::vector<std::pair<std::string, std::string>> out;
        const auto answer = command({{"cmd", "texts"}}, "texts");
        if (answer.is_object() && answer.contains("texts"))
            for (const auto& t : answer["texts"])
                out.emplace_back(t[0].get<std::string>(), t[1].get<std::string>());
        return out;
    }
    // Every showing widget of that role with the states read of it ("checked", "enabled",
    // "focused").
    struct Node {
        std::string name;
        std::vector<std::string> states;
        bool has(const std::string& state) const {
            return std::find(states.begin(), states.end(), state) != states.end();
        }
    };
    std::vector<Node> nodes(const std::string& role) {
        std::vector<Node> out;
        const auto answer = command({{"cmd", "states"}, {"role", role}}, "states");
        if (answer.is_object() && answer.contains("nodes"))
            for (const auto& n : answer["nodes"])
                out.push_back({n[1].get<std::string>(), n[2].get<std::vector<std::string>>()});
        return out;
    }
    // What the first showing widget of that role holds (a text field's content); nothing when none
    // shows.
    std::optional<std::string> text(const std::string& role) {
        const auto answer = command({{"cmd", "text"}, {"role", role}}, "text");
        if (!answer.is_object() || !answer.contains("text") || !answer["text"].is_string())
            return std::nullopt;
        return answer["text"].get<std::string>();
    }
    bool showsName(const std::string& name) {
        for (const auto& [role, text] : texts())
            if (text == name) return true;
        return false;
    }
    // Where the first showing widget of that role is, in screen pixels.
    std::optional<std::array<int, 4>> extents(const std::string& role,
                                              std::chrono::seconds limit = std::chrono::seconds(20)) {
        return extentsOf({{"cmd", "extents"}, {"role", role}}, limit);
    }
    // Where the first showing widget with that accessible name is.
    std::optional<std::array<int, 4>> extentsOfName(const std::string& name,
                                                    std::chrono::seconds limit = std::chrono::seconds(20)) {
        return extentsOf({{"cmd", "extents"}, {"name", name}}, limit);
    }

    Json lastItem;
    std::string lastError;

private:
    std::optional<std::array<int, 4>> extentsOf(const Json& request, std::chrono::seconds limit) {
        std::optional<std::array<int, 4>> box;
        retry(
            [&] {
                const auto answer = command(request, "extents");
                if (!answer.is_object() || !answer.contains("box") || !answer["box"].is_array()) return false;
                box = std::array<int, 4>{answer["box"][0], answer["box"][1], answer["box"][2],
                                         answer["box"][3]};
                return (*box)[2] > 0 && (*box)[3] > 0;
            },
            limit);
        return box;
    }

    template <class F>
    bool retry(F attempt, std::chrono::seconds limit) {
        const auto deadline = TrayClock::now() + limit;
        for (;;) {
            if (attempt()) return true;
            if (TrayClock::now() >= deadline) return false;
            pollfd none{-1, 0, 0};
            ::poll(&none, 0, 200);  // the widget is not drawn yet: nothing announces it
        }
    }

    LineChild child_;
};

// Text helpers over an item event.
inline std::string trayToolTip(const nlohmann::json& item) {
    if (!item.is_object() || !item.contains("toolTip") || !item["toolTip"].is_array()) return {};
    return item["toolTip"][0].get<std::string>() + "\n" + item["toolTip"][1].get<std::string>();
}
inline std::vector<std::string> trayMenuLabels(const nlohmann::json& item) {
    std::vector<std::string> out;
    if (item.is_object() && item.contains("menu"))
        for (const auto& row : item["menu"]) out.push_back(row[0].get<std::string>());
    return out;
}
// The menu ids of the shown rows, in their order.
inline std::vector<int> trayMenuIds(const nlohmann::json& item) {
    std::vector<int> out;
    if (item.is_object() && item.contains("menu"))
        for (const auto& row : item["menu"]) out.push_back(row[3].get<int>());
    return out;
}
// The first shown row whose label begins with `prefix`: its label and its menu id.
inline std::optional<std::pair<std::string, int>> trayMenuRow(const nlohmann::json& item,
                                                              const std::string& prefix) {
    if (item.is_object() && item.contains("menu"))
        for (const auto& row : item["menu"]) {
            const auto label = row[0].get<std::string>();
            if (label.rfind(prefix, 0) == 0) return std::make_pair(label, row[3].get<int>());
        }
    return std::nullopt;
}

// The test's own hands on the X server: the pointer and the keyboard, through XTest.
class XInput {
public:
    XInput() : display_(XOpenDisplay(nullptr)) {}
    ~XInput() {
        if (display_) XCloseDisplay(display_);
    }
    XInput(const XInput&) = delete;
    XInput& operator=(const XInput&) = delete;
    bool open() const { return display_ != nullptr; }

    void click(int x, int y) {
        XTestFakeMotionEvent(display_, -1, x, y, 0);
        XTestFakeButtonEvent(display_, 1, True, 0);
        XTestFakeButtonEvent(display_, 1, False, 0);
        XSync(display_, False);
    }
    void clickCentre(const std::array<int, 4>& box) { click(box[0] + box[2] / 2, box[1] + box[3] / 2); }
    // Types printable ASCII and "\n" (Return) on the keyboard the server has.
    void type(const std::string& text) {
        const KeyCode shift = XKeysymToKeycode(display_, XK_Shift_L);
        for (char c : text) {
            KeySym sym = NoSymbol;
            if (c == '\n')
                sym = XK_Return;
            else
                sym = static_cast<KeySym>(
                    static_cast<unsigned char>(c));  // Latin-1 keysyms equal the character
            const KeyCode code = XKeysymToKeycode(display_, sym);
            if (code == 0) continue;
            const bool shifted = XkbKeycodeToKeysym(display_, code, 0, 0) != sym;
            if (shifted) XTestFakeKeyEvent(display_, shift, True, 0);
            XTestFakeKeyEvent(display_, code, True, 0);
            XTestFakeKeyEvent(display_, code, False, 0);
            if (shifted) XTestFakeKeyEvent(display_, shift, False, 0);
            XSync(display_, False);
        }
    }

    // One key pressed and let go (Escape, Tab, the arrows, Return).
    void press(KeySym sym) {
        const KeyCode code = XKeysymToKeycode(display_, sym);
        if (code == 0) return;
        XTestFakeKeyEvent(display_, code, True, 0);
        XTestFakeKeyEvent(display_, code, False, 0);
        XSync(display_, False);
    }

private:
    Display* display_ = nullptr;
};

}  // namespace zorv::testing::e2e
