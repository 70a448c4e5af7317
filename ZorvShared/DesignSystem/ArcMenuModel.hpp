#pragma once
// The session menu's rows, its placement rules and its state, without any drawing: the floating
// button's position and drag, which menu level is open, and where the pill and its rows go for a
// container size. The ArcMenu widget (DesignSystem/Views) draws this state and feeds it events.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ZorvShared/DesignSystem/SymbolName.hpp"

namespace zorv {

struct ArcPoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const ArcPoint&, const ArcPoint&) = default;
};
struct ArcSize {
    double width = 0;
    double height = 0;
    friend bool operator==(const ArcSize&, const ArcSize&) = default;
};
struct ArcRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double midX() const { return x + width / 2; }
    double maxY() const { return y + height; }
    friend bool operator==(const ArcRect&, const ArcRect&) = default;
};

// One row of the menu. Closures run on the UI thread.
struct ArcMenuItem {
    struct Action {
        std::function<void()> run;
    };
    struct Toggle {
        std::function<bool()> isOn;
        std::function<void(bool)> setOn;
    };
    struct Submenu {
        std::vector<ArcMenuItem> children;
    };
    using Kind = std::variant<Action, Toggle, Submenu>;

    std::string id;  // fresh random UUID text per factory call
    SymbolName systemImage;
    std::string title;
    std::optional<std::string> accessibilityIdentifier;
    bool collapsesOnTap = false;
    Kind kind;

    static ArcMenuItem action(SymbolName systemImage, std::string title,
                              std::optional<std::string> accessibilityIdentifier, std::function<void()> run);
    static ArcMenuItem toggle(SymbolName systemImage, std::string title,
                              std::optional<std::string> accessibilityIdentifier, std::function<bool()> isOn,
                              std::function<void(bool)> setOn, bool collapsesOnTap);
    static ArcMenuItem submenu(SymbolName systemImage, std::string title,
                               std::optional<std::string> accessibilityIdentifier,
                               std::vector<ArcMenuItem> children);
};

namespace ArcMenuMetrics {
inline constexpr double buttonSize = 52;
inline constexpr double rowHeight = 40;
inline constexpr double rowWidth = 208;
inline constexpr double targetPitch = 48;
inline constexpr double minPitch = 38;
inline constexpr double pillPad = 8;
inline constexpr double gap = 14;
inline constexpr double margin = 12;
}  // namespace ArcMenuMetrics

struct ArcMenuLayout {
    ArcRect pillRect;
    std::vector<ArcPoint> itemPoints;  // slot 0 is nearest the button
    std::optional<ArcPoint> backPoint;
    bool opensUpward = true;  // the animation grows from the pill's edge nearest the button
    double pitch = 0;
};

// The button's default centre: the lower right corner.
ArcPoint arcMenuDefaultAnchor(ArcSize container);
// Keeps the button's centre buttonSize/2 + margin inside each edge (the upper bound wins).
ArcPoint arcMenuClamp(ArcPoint point, ArcSize container);
// Places the pill and its slots for `rowCount` rows (plus the Back slot when `inSubmenu`).
ArcMenuLayout arcMenuComputeLayout(ArcPoint anchor, ArcSize container, std::size_t rowCount, bool inSubmenu);
// Centre of the "Controls" hint beside the button.
ArcPoint arcMenuHintCenter(ArcPoint anchor, ArcSize container);
// "arc-menu.item." followed by a slug of the title's ASCII letters and digits, or "row".
std::string arcMenuRowAccessibilityIdentifier(const std::string& title);
std::string arcMenuItemAccessibilityIdentifier(const ArcMenuItem& item);

// The menu's view state and its transitions.
class ArcMenuState {
public:
    explicit ArcMenuState(std::vector<ArcMenuItem> items);

    void setItems(std::vector<ArcMenuItem> items);  // takes effect at the next opening
    bool expanded() const { return expanded_; }
    bool hasOpened() const { return hasOpened_; }
    bool inSubmenu() const { return stack_.size() >= 2; }
    std::size_t levelCount() const { return stack_.size(); }
    const std::vector<ArcMenuItem>& current() const;
    std::optional<ArcPoint> position() const { return position_; }
    ArcPoint anchor(ArcSize container) const;
    ArcMenuLayout layout(ArcSize container) const;

    void appeared(ArcSize container);
    void containerResized(ArcSize container);
    void tapAnchor();
    void tapOutside();
    // Runs the row of `current()` at `index`: an action runs and closes the menu, a toggle switches
    // (and closes when it asks to), a sub-menu opens its level.
    void tapItem(std::size_t index);
    void tapBack();
    void dragChanged(ArcPoint translation, ArcSize container);
    void dragEnded();

private:
    void collapse();

    std::vector<ArcMenuItem> items_;
    std::vector<std::vector<ArcMenuItem>> stack_;
    bool expanded_ = false;
    bool hasOpened_ = false;
    std::optional<ArcPoint> position_;
    std::optional<ArcPoint> dragStart_;
};

}  // namespace zorv
