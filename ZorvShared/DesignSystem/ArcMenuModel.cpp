#include "ZorvShared/DesignSystem/ArcMenuModel.hpp"

#include <algorithm>
#include <cmath>

#include "Platform/Crypto.hpp"

namespace zorv {

using namespace ArcMenuMetrics;

ArcMenuItem ArcMenuItem::action(SymbolName systemImage, std::string title,
                                std::optional<std::string> identifier, std::function<void()> run) {
    return ArcMenuItem{makeUuidString(),      systemImage, std::move(title),
                       std::move(identifier), false,       Action{std::move(run)}};
}

ArcMenuItem ArcMenuItem::toggle(SymbolName systemImage, std::string title,
                                std::optional<std::string> identifier, std::function<bool()> isOn,
                                std::function<void(bool)> setOn, bool collapsesOnTap) {
    return ArcMenuItem{makeUuidString(),      systemImage,    std::move(title),
                       std::move(identifier), collapsesOnTap, Toggle{std::move(isOn), std::move(setOn)}};
}

ArcMenuItem ArcMenuItem::submenu(SymbolName systemImage, std::string title,
                                 std::optional<std::string> identifier, std::vector<ArcMenuItem> children) {
    return ArcMenuItem{makeUuidString(),      systemImage, std::move(title),
                       std::move(identifier), false,       Submenu{std::move(children)}};
}

ArcPoint arcMenuDefaultAnchor(ArcSize c) {
    return {c.width - buttonSize / 2 - margin - 8, c.height - buttonSize / 2 - margin - 24};
}

ArcPoint arcMenuClamp(ArcPoint p, ArcSize c) {
    const double e = buttonSize / 2 + margin;
    return {std::min(c.width - e, std::max(p.x, e)), std::min(c.height - e, std::max(p.y, e))};
}

ArcMenuLayout arcMenuComputeLayout(ArcPoint anchor, ArcSize c, std::size_t rowCount, bool inSubmenu) {
    const double h = rowHeight, w = rowWidth, P = targetPitch, Pmin = minPitch, pad = pillPad, g = gap, m = margin;
    const double B = buttonSize;
    const std::size_t n = rowCount + (inSubmenu ? 1 : 0);
    const double dn = static_cast<double>(n);

    const double spaceAbove = anchor.y - m;
    const double spaceBelow = c.height - anchor.y - m;
    const bool up = spaceAbove >= spaceBelow;
    const double available = std::max(spaceAbove, spaceBelow) - B / 2 - g;

    double pitch = P;
    double pillHeight = dn * P + 2 * pad - (P - h);
    if (!(available >= pillHeight)) {
        const double fit = (available - 2 * pad + (P - h)) / dn;
        pitch = (Pmin <= fit) ? fit : Pmin;  // a NaN fit (no rows) compares false and takes Pmin
        pillHeight = dn * pitch + 2 * pad - (pitch - h);
    }

    const double cy = up ? anchor.y - B / 2 - g - pillHeight / 2 : anchor.y + B / 2 + g + pillHeight / 2;
    const double halfWidth = w / 2 + pad;
    const double cx = std::min(c.width - halfWidth - m, std::max(anchor.x, m + halfWidth));

    ArcMenuLayout out;
    out.pillRect = {cx - halfWidth, cy - pillHeight / 2, 2 * halfWidth, pillHeight};
    out.opensUpward = up;
    out.pitch = pitch;
    std::vector<ArcPoint> slots;
    slots.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double offset = static_cast<double>(i) * pitch + pad + h / 2;
        slots.push_back(up ? ArcPoint{out.pillRect.midX(), out.pillRect.maxY() - offset}
                           : ArcPoint{out.pillRect.midX(), out.pillRect.y + offset});
    }
    if (inSubmenu && !slots.empty()) {
        out.backPoint = slots.back();
        slots.pop_back();
    }
    out.itemPoints = std::move(slots);
    return out;
}

ArcPoint arcMenuHintCenter(ArcPoint a, ArcSize c) {
    double hx = a.x > c.width / 2 ? a.x - buttonSize / 2 - 10 - 46 : a.x + buttonSize / 2 + 10 + 46;
    hx = std::min(c.width - 46 - margin, std::max(hx, 46 + margin));
    return {hx, a.y};
}

namespace {

// Decodes one UTF-8 scalar; malformed bytes count as one non-alphanumeric scalar.
char32_t nextScalar(const std::string& s, std::size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += static_cast<std::size_t>(len);
    return cp;
}

}  // namespace

std::string arcMenuRowAccessibilityIdentifier(const std::string& title) {
    // Only ASCII letters and digits survive, so lower-casing outside ASCII changes nothing: a
    // non-ASCII scalar lower-cases to a non-ASCII scalar except for the Kelvin sign and the dotted
    // capital I, which become "k" and "i" followed by a combining mark.
    std::string slug;
    bool pending = false;
    for (std::size_t i = 0; i < title.size();) {
        char32_t cp = nextScalar(title, i);
        std::string lowered;
        if (cp == 0x212A) lowered = "k";
        else if (cp == 0x0130) lowered = "i\xCC\x87";
        else if (cp < 0x80) lowered = static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp);
        else lowered = "\x80";  // any other scalar: a separator
        for (char ch : lowered) {
            const bool keep = (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z');
            if (keep) {
                if (pending && !slug.empty()) slug += '-';
                slug += ch;
                pending = false;
            } else {
                pending = true;
            }
        }
    }
    return "arc-menu.item." + (slug.empty() ? std::string("row") : slug);
}

std::string arcMenuItemAccessibilityIdentifier(const ArcMenuItem& item) {
    return item.accessibilityIdentifier ? *item.accessibilityIdentifier
                                        : arcMenuRowAccessibilityIdentifier(item.title);
}

ArcMenuState::ArcMenuState(std::vector<ArcMenuItem> items) : items_(std::move(items)), stack_{items_} {}

void ArcMenuState::setItems(std::vector<ArcMenuItem> items) { items_ = std::move(items); }

const std::vector<ArcMenuItem>& ArcMenuState::current() const { return stack_.empty() ? items_ : stack_.back(); }

ArcPoint ArcMenuState::anchor(ArcSize c) const { return position_ ? *position_ : arcMenuDefaultAnchor(c); }

ArcMenuLayout ArcMenuState::layout(ArcSize c) const {
    return arcMenuComputeLayout(anchor(c), c, current().size(), inSubmenu());
}

void ArcMenuState::appeared(ArcSize c) {
    if (!position_) position_ = arcMenuDefaultAnchor(c);
}

void ArcMenuState::containerResized(ArcSize c) {
    if (position_) position_ = arcMenuClamp(*position_, c);
}

void ArcMenuState::collapse() {
    expanded_ = false;
    stack_ = {items_};
}

void ArcMenuState::tapAnchor() {
    if (expanded_) {
        collapse();
        return;
    }
    stack_ = {items_};
    hasOpened_ = true;
    expanded_ = true;
}

void ArcMenuState::tapOutside() {
    if (expanded_) collapse();
}

void ArcMenuState::tapItem(std::size_t index) {
    if (!expanded_ || index >= current().size()) return;
    // Copy the row: its closure may replace the items while it runs.
    const ArcMenuItem item = current()[index];
    if (const auto* a = std::get_if<ArcMenuItem::Action>(&item.kind)) {
        if (a->run) a->run();
        collapse();
    } else if (const auto* t = std::get_if<ArcMenuItem::Toggle>(&item.kind)) {
        const bool on = t->isOn ? t->isOn() : false;
        if (t->setOn) t->setOn(!on);
        if (item.collapsesOnTap) collapse();
    } else if (const auto* s = std::get_if<ArcMenuItem::Submenu>(&item.kind)) {
        stack_.push_back(s->children);
    }
}

void ArcMenuState::tapBack() {
    if (!stack_.empty()) stack_.pop_back();
}

void ArcMenuState::dragChanged(ArcPoint translation, ArcSize c) {
    if (expanded_) expanded_ = false;
    if (!dragStart_) dragStart_ = position_ ? *position_ : arcMenuDefaultAnchor(c);
    position_ = arcMenuClamp({dragStart_->x + translation.x, dragStart_->y + translation.y}, c);
}

void ArcMenuState::dragEnded() { dragStart_.reset(); }

}  // namespace zorv
