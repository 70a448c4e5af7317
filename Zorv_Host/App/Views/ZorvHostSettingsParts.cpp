#include "Zorv_Host/App/Views/ZorvHostSettingsParts.hpp"

#include <cmath>
#include <memory>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QBoxLayout>
#include <QFontMetrics>
#include <QLayout>
#include <QPainter>
#include <QResizeEvent>

#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvCard.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvKeyboardFocusCue.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvPlainButton.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvStatusBadge.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvSymbolIcons.hpp"

namespace zorv {

namespace {

constexpr int kRowPaddingH = 16;
constexpr int kRowPaddingV = 12;
constexpr int kIconColumn = 28;
constexpr int kRowGap = 12;
constexpr int kTextMinimum = 240;

ZorvLabel* partsLabel(const std::string& text, const FontSpec& font, ZorvColorToken token, QWidget* parent,
                      bool wrap = true) {
    auto* label = new ZorvLabel(toQString(text), font, color(token), parent);
    label->setWordWrap(wrap);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    return label;
}

// The identifier is the widget's test hook, not what assistive technology reads: a control is named
// by its visible text, as a person sees it.
void nameHostWidget(QWidget* widget, const std::string& identifier) {
    if (identifier.empty()) return;
    widget->setObjectName(toQString(identifier));
}

QWidget* makeSignInControls(const HostSignInControls& signIn, const HostUiHandler& handler, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(8);
    // Sign in with Apple has no flow on this platform: its button is not shown.
    auto* email = makeHostControl(signIn.emailButton, handler, box);
    email->setMinimumHeight(36);
    column->addWidget(email);
    using Line = HostSignInControls::Line;
    if (signIn.line == Line::error || signIn.line == Line::appleError) {
        auto* row = new QWidget(box);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(6);
        h->addWidget(
            new ZorvSymbolView("exclamationmark.triangle.fill", 12, color(ZorvColorToken::danger), row), 0,
            Qt::AlignTop);
        auto* text = partsLabel(signIn.lineText, ZorvTypography::metadata, ZorvColorToken::danger, row);
        h->addWidget(text, 1);
        nameHostWidget(row, signIn.lineIdentifier);
        if (signIn.lineIdentifier.empty()) row->setObjectName("host.signin.status");
        column->addWidget(row);
    } else if (signIn.line == Line::progress) {
        auto* text =
            partsLabel(signIn.lineText, ZorvTypography::metadata, ZorvColorToken::textSecondary, box);
        text->setObjectName("host.signin.progress");
        column->addWidget(text);
    }
    return box;
}

QWidget* makeAttentionPanel(const HostSettingsBlock& block, QWidget* parent) {
    auto* panel = new ZorvCard(toneCardStyle(ZorvStatusTone::warning, 0.08, 0.32), parent);
    panel->setObjectName("host.hosting.attention");
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    auto* heading = new QWidget(panel);
    auto* h = new QHBoxLayout(heading);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(6);
    h->addWidget(
        new ZorvSymbolView("exclamationmark.triangle.fill", 12, color(ZorvColorToken::warning), heading));
    h->addWidget(partsLabel(block.title, ZorvTypography::badge, ZorvColorToken::warning, heading, false));
    h->addStretch(1);
    column->addWidget(heading);
    for (const auto& issue : block.issues) {
        auto* line = new QWidget(panel);
        line->setObjectName(toQString("host.hosting.attention." + issue.id));
        auto* l = new QHBoxLayout(line);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(12);
        auto* icon = new ZorvSymbolView(issue.systemImage, 16, color(token(issue.tone)), line);
        icon->setFixedWidth(20);
        l->addWidget(icon);
        l->addWidget(partsLabel(issue.title, ZorvTypography::metadata, ZorvColorToken::textPrimary, line), 1);
        l->addSpacing(12);
        l->addWidget(
            new ZorvStatusBadge(toQString(issue.stateLabel), issue.tone, std::nullopt, std::nullopt, line));
        column->addWidget(line);
    }
    return panel;
}

QWidget* makeAddressPanel(const HostSettingsBlock& block, QWidget* parent) {
    auto* panel = new ZorvCard(surfaceCardStyle(), parent);
    nameHostWidget(panel, block.identifier);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    column->addWidget(partsLabel(block.title, textFont(TextStyle::subheadline, FontWeight::semibold, true),
                                 ZorvColorToken::textPrimary, panel));
    auto* lines = new QVBoxLayout();
    lines->setSpacing(8);
    for (const auto& address : block.addresses) {
        auto* line = new QWidget(panel);
        auto* l = new QHBoxLayout(line);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(12);
        auto* icon = new ZorvSymbolView("network", 14, color(ZorvColorToken::accent), line);
        icon->setFixedWidth(20);
        l->addWidget(icon);
        auto* text = partsLabel(address.ip + ":5900", ZorvTypography::metadata, ZorvColorToken::textPrimary,
                                line, false);
        QFont mono = text->font();
        mono.setFamily("monospace");
        mono.setStyleHint(QFont::Monospace);
        text->setFont(mono);
        // Selectable, so the address can be copied.
        text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        text->setObjectName(toQString("host.hosting.loginWindow.address." + address.ip));
        l->addWidget(text);
        l->addStretch(1);
        if (address.isTailscale)
            l->addWidget(
                new ZorvStatusBadge("Tailscale", ZorvStatusTone::info, std::nullopt, std::nullopt, line));
        lines->addWidget(line);
    }
    column->addLayout(lines);
    return panel;
}

}  // namespace

// ---- switch

namespace {

// A switch as assistive technology reads and turns it: a check box, checked while the setting is on.
// Its one action, Toggle, is a press, as Space and a click are: it asks for the other value and the
// switch turns when its page shows it. (A checkable button's own Toggle flips what is drawn and read
// without asking anything: the setting stays, and the next press asks for the value it has.)
class HostSwitchAccessible final : public QAccessibleWidget {
public:
    explicit HostSwitchAccessible(ZorvHostSwitch* toggle) : QAccessibleWidget(toggle, QAccessible::CheckBox) {}

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = toggle()->isChecked();
        s.pressed = toggle()->isDown();
        return s;
    }
    QStringList actionNames() const override {
        QStringList names;
        if (toggle()->isEnabled()) names << toggleAction();
        return names + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (action == toggleAction() || action == pressAction()) {
            if (toggle()->isEnabled()) toggle()->click();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

private:
    ZorvHostSwitch* toggle() const { return static_cast<ZorvHostSwitch*>(widget()); }
};

// The switch has no meta-object of its own: Qt would read it by its ancestor's class name, as a plain
// checkable button.
QAccessibleInterface* hostSwitchAccessible(const QString&, QObject* object) {
    if (auto* toggle = dynamic_cast<ZorvHostSwitch*>(object)) return new HostSwitchAccessible(toggle);
    return nullptr;
}

}  // namespace

ZorvHostSwitch::ZorvHostSwitch(bool on, QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setChecked(on);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Installed once an application exists (Qt asks the factories installed last first, and the
    // application installs its own when it starts); a reading Qt made of the button underneath
    // while it was being made is let go, so the switch's own answers the next question.
    static const bool readable = [] {
        QAccessible::installFactory(&hostSwitchAccessible);
        return true;
    }();
    (void)readable;
    if (QAccessibleInterface* kept = QAccessible::queryAccessibleInterface(this);
        kept && !dynamic_cast<HostSwitchAccessible*>(kept))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(kept));
}

void ZorvHostSwitch::nextCheckState() {
    // The switch turns when its page shows the new value, not before: turned here and again when
    // the page is drawn anew, it would be heard twice (or back and forth, were the change refused).
}

// The track with room around it for the focus ring.
QSize ZorvHostSwitch::sizeHint() const {
    return {42, 26};
}

void ZorvHostSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track((width() - 36) / 2.0, (height() - 20) / 2.0, 36, 20);
    // A clear gap between ring and track, so the ring reads on the accent track of a switch that is
    // on as well.
    if (showsKeyboardFocus(this)) {
        const QRectF ring = focusRingRect(track.adjusted(-2, -2, 2, 2), devicePixelRatioF());
        QPainterPath outline;
        outline.addRoundedRect(ring, ring.height() / 2, ring.height() / 2);
        paintFocusRing(p, this, outline);
    }
    const QColor fill =
        isChecked() ? tokenColor(ZorvColorToken::accent, this) : tokenColor(ZorvColorToken::stroke, this);
    p.setPen(Qt::NoPen);
    p.setBrush(isEnabled() ? fill : tokenColor(ZorvColorToken::stroke, this, 0.5));
    p.drawRoundedRect(track, 10, 10);
    const double knobX = isChecked() ? track.right() - 18 : track.left() + 2;
    p.setBrush(QColor(Qt::white));
    p.drawEllipse(QRectF(knobX, track.top() + 2, 16, 16));
}

// ---- controls

QWidget* makeHostControl(const HostUiControl& control, const HostUiHandler& handler, QWidget* parent) {
    const HostUiAction action = control.action;
    switch (control.kind) {
        case HostUiControl::Kind::toggle: {
            auto* toggle = new ZorvHostSwitch(control.value, parent);
            nameHostWidget(toggle, control.identifier);
            // Assistive technology reads the switch's value as its checked state; the page's "1" or
            // "0" is not put in its description, where it would be read out as a bare digit.
            // A press asks for the other value; the switch shows it when the page does.
            QObject::connect(toggle, &QAbstractButton::clicked, toggle, [handler, action](bool checked) {
                if (handler) handler(action, !checked);
            });
            return toggle;
        }
        case HostUiControl::Kind::text: {
            auto* text = partsLabel(control.label, ZorvTypography::metadata, ZorvColorToken::textSecondary,
                                    parent, false);
            nameHostWidget(text, control.identifier);
            return text;
        }
        case HostUiControl::Kind::button:
            break;
    }
    auto* button = new ZorvPlainButton(
        toQString(control.label),
        control.destructive ? ZorvPlainButton::Role::destructive : ZorvPlainButton::Role::normal, parent);
    if (control.symbol) button->setSymbol(*control.symbol, 14);
    if (!control.tooltip.empty()) button->setToolTip(toQString(control.tooltip));
    if (control.large) button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    nameHostWidget(button, control.identifier);
    const bool value = control.value;
    QObject::connect(button, &QPushButton::clicked, button, [handler, action, value] {
        if (handler) handler(action, value);
    });
    return button;
}

// ---- tab button

namespace {
constexpr int kTabPaddingH = 10;
constexpr int kTabSymbol = 16;
constexpr int kTabSymbolGap = 6;
constexpr double kTabMinimumScale = 0.85;

// A tab button as assistive technology reads it: the tab of a page, selected while its page shows
// (not a check box, which is what a checkable button reads as). Pressing it shows its page.
class TabButtonAccessible final : public QAccessibleWidget {
public:
    explicit TabButtonAccessible(ZorvHostTabButton* button)
        : QAccessibleWidget(button, QAccessible::PageTab) {}

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = false;
        s.checked = false;
        s.selectable = true;
        s.selected = tab()->isChecked();
        return s;
    }
    QStringList actionNames() const override {
        QStringList names;
        if (tab()->isEnabled()) names << pressAction();
        return names + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (action == pressAction()) {
            if (tab()->isEnabled()) tab()->click();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

private:
    ZorvHostTabButton* tab() const { return static_cast<ZorvHostTabButton*>(widget()); }
};

// The tab button has no meta-object of its own, so Qt asks for it by its ancestors' class names;
// it is known by what it is instead.
QAccessibleInterface* tabButtonAccessible(const QString&, QObject* object) {
    if (auto* button = dynamic_cast<ZorvHostTabButton*>(object)) return new TabButtonAccessible(button);
    return nullptr;
}

}  // namespace

ZorvHostTabButton::ZorvHostTabButton(const HostSettingsTabInfo& info, QWidget* parent)
    : QPushButton(toQString(info.title), parent), symbol_(info.symbol) {
    setObjectName(toQString(info.identifier));
    setAccessibleName(toQString(info.title));
    setCheckable(true);
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumHeight(30);
    // The selected tab reports "Selected" as its accessibility value, the others nothing, whatever
    // checks or unchecks it.
    // A change of tab is told as a selection (the selected state of the tab that is chosen and of the
    // one that was), which is what a screen reader follows in a list of page tabs.
    connect(this, &QAbstractButton::toggled, this, [this](bool selected) {
        setProperty("accessibilityValue", selected ? "Selected" : "");
        setAccessibleDescription(selected ? "Selected" : "");
        update();
        if (!QAccessible::isActive()) return;
        QAccessibleEvent tabEvent(this, QAccessible::Selection);
        QAccessible::updateAccessibility(&tabEvent);
    });
    // Qt asks the factories installed last first, and QApplication installs its own when it starts,
    // so this one is installed here, once an application exists. While the push button underneath
    // was being made, Qt may already have read it as such (its text and checkability are announced
    // when assistive technology listens) and keeps that reading for the object: it is let go, so
    // the next question is answered by the tab's own reading.
    static const bool readable = [] {
        QAccessible::installFactory(&tabButtonAccessible);
        return true;
    }();
    (void)readable;
    if (QAccessibleInterface* kept = QAccessible::queryAccessibleInterface(this);
        kept && kept->role() != QAccessible::PageTab)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(kept));
}

QFont ZorvHostTabButton::titleFont() const {
    return toQFont(
        textFont(TextStyle::subheadline, isChecked() ? FontWeight::semibold : FontWeight::regular, true));
}

QSize ZorvHostTabButton::sizeHint() const {
    const QFont widest = toQFont(textFont(TextStyle::subheadline, FontWeight::semibold, true));
    const double title = QFontMetricsF(widest).horizontalAdvance(text());
    return {2 * kTabPaddingH + kTabSymbol + kTabSymbolGap + static_cast<int>(std::ceil(title)),
            minimumHeight()};
}

QSize ZorvHostTabButton::minimumSizeHint() const {
    return {2 * kTabPaddingH + kTabSymbol + kTabSymbolGap, minimumHeight()};
}

ZorvHostTabButton::TitleFit ZorvHostTabButton::fitTitle() const {
    const QFontMetricsF metrics(titleFont());
    const double room = std::max(0, width() - 2 * kTabPaddingH - kTabSymbol - kTabSymbolGap);
    const double natural = metrics.horizontalAdvance(text());
    if (natural <= room) return {text(), 1.0};
    const double scale = std::max(kTabMinimumScale, room / natural);
    // What still does not fit at the smallest size is cut, measured at the size it is drawn at.
    return {metrics.elidedText(text(), Qt::ElideRight, room / scale), scale};
}

QString ZorvHostTabButton::shownTitle() const {
    return fitTitle().text;
}
double ZorvHostTabButton::shownScale() const {
    return fitTitle().scale;
}

void ZorvHostTabButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool selected = isChecked();
    if (selected) {
        p.setPen(Qt::NoPen);
        p.setBrush(tokenColor(ZorvColorToken::accent, this, 0.14));
        p.drawPath(continuousRoundedRect(QRectF(rect()), 6));
    }
    const QColor ink = tokenColor(selected ? ZorvColorToken::accent : ZorvColorToken::textSecondary, this);
    const QFont font = titleFont();
    const TitleFit fit = fitTitle();
    const double textWidth = QFontMetricsF(font).horizontalAdvance(fit.text) * fit.scale;
    const double content = kTabSymbol + kTabSymbolGap + textWidth;
    const double x = std::max<double>(kTabPaddingH, (width() - content) / 2);
    p.drawPixmap(QPointF(x, (height() - kTabSymbol) / 2.0),
                 symbolPixmap(symbol_, ink, kTabSymbol, devicePixelRatioF()));
    p.setPen(ink);
    p.setFont(font);
    p.translate(x + kTabSymbol + kTabSymbolGap, height() / 2.0);
    p.scale(fit.scale, fit.scale);
    const QFontMetricsF metrics(font);
    p.drawText(QPointF(0, (metrics.ascent() - metrics.descent()) / 2), fit.text);
    p.resetTransform();
    if (showsKeyboardFocus(this))
        paintFocusRing(p, this, continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6));
}

// ---- row

ZorvHostRow::ZorvHostRow(const HostSettingsRow& row, const HostUiHandler& handler, QWidget* parent)
    : QWidget(parent), row_(row) {
    nameHostWidget(this, row.identifier);
    // One element for assistive technology: named by its title, described by its state and detail.
    setAccessibleName(toQString(row.title));
    setAccessibleDescription(toQString(row.stateLabel + ". " + row.detail));

    outer_ = new QVBoxLayout(this);
    outer_->setContentsMargins(kRowPaddingH, kRowPaddingV, kRowPaddingH, kRowPaddingV);
    outer_->setSpacing(kRowGap);
    top_ = new QHBoxLayout();
    top_->setSpacing(kRowGap);
    outer_->addLayout(top_);

    icon_ = new ZorvSymbolView(row.symbol, 20, color(ZorvColorToken::accent), this);
    icon_->setObjectName("icon");
    icon_->setFixedWidth(kIconColumn);
    top_->addWidget(icon_, 0, Qt::AlignVCenter);

    texts_ = new QWidget(this);
    auto* textColumn = new QVBoxLayout(texts_);
    textColumn->setContentsMargins(0, 0, 0, 0);
    textColumn->setSpacing(3);
    auto* titleLine = new QHBoxLayout();
    titleLine->setSpacing(8);
    titleLine_ = titleLine;
    const FontSpec titleFont = textFont(TextStyle::subheadline, FontWeight::semibold, true);
    // Beside its badge the title stays on one line; stacked above it, it wraps (arrange()).
    auto* title = partsLabel(row.title, titleFont, ZorvColorToken::textPrimary, texts_, false);
    title->setObjectName("title");
    title_ = title;
    auto* badge =
        new ZorvStatusBadge(toQString(row.stateLabel), row.tone, std::nullopt, std::nullopt, texts_);
    badge->setObjectName("state");
    titleLine->addWidget(title);
    titleLine->addWidget(badge, 0, Qt::AlignLeft | Qt::AlignVCenter);
    titleLine->addStretch(1);
    textColumn->addLayout(titleLine);
    auto* detail = partsLabel(row.detail, ZorvTypography::metadata, ZorvColorToken::textSecondary, texts_);
    detail->setObjectName("detail");
    textColumn->addWidget(detail);
    top_->addWidget(texts_, 1);

    measure();

    controls_ = new QWidget(this);
    auto* controlRow = new QHBoxLayout(controls_);
    controlRow->setContentsMargins(0, 0, 0, 0);
    controlRow->setSpacing(8);
    for (const auto& control : row.controls) {
        QWidget* made = makeHostControl(control, handler, controls_);
        // A switch has no text of its own: assistive technology names it by the row it turns.
        if (control.kind == HostUiControl::Kind::toggle) made->setAccessibleName(toQString(row.title));
        controlRow->addWidget(made);
    }
    if (row.controls.empty()) controls_->hide();
    top_->addSpacing(kRowGap);
    top_->addWidget(controls_, 0, Qt::AlignVCenter);
}

void ZorvHostRow::measure() {
    const auto* badge = texts_->findChild<QWidget*>("state");
    const auto* detail = texts_->findChild<QLabel*>("detail");
    const int titleIdeal =
        QFontMetrics(title_->font()).horizontalAdvance(title_->text()) + 8 + badge->sizeHint().width();
    // The wide arrangement is measured with every text on one line, the detail too: a long detail
    // beside wide controls (three buttons, say) sends them beneath the texts rather than squeeze
    // the explanation into a narrow column.
    const int detailIdeal = QFontMetrics(detail->font()).horizontalAdvance(detail->text());
    textIdealWidth_ = std::max(titleIdeal, detailIdeal);
    titleIdealWidth_ = titleIdeal;
}

bool ZorvHostRow::canPresent(const HostSettingsRow& row) const {
    if (row.title != row_.title || row.identifier != row_.identifier ||
        row.controls.size() != row_.controls.size())
        return false;
    for (std::size_t i = 0; i < row.controls.size(); ++i) {
        HostUiControl now = row.controls[i];
        const HostUiControl& was = row_.controls[i];
        if (now.kind == HostUiControl::Kind::toggle) {
            now.value = was.value;
            now.accessibilityValue = was.accessibilityValue;
        }
        if (!(now == was)) return false;
    }
    return true;
}

void ZorvHostRow::present(const HostSettingsRow& row) {
    setAccessibleDescription(toQString(row.stateLabel + ". " + row.detail));
    if (auto* badge = texts_->findChild<ZorvStatusBadge*>("state"))
        badge->setContent(toQString(row.stateLabel), row.tone, std::nullopt, std::nullopt);
    if (auto* detail = texts_->findChild<QLabel*>("detail")) detail->setText(toQString(row.detail));
    if (auto* icon = dynamic_cast<ZorvSymbolView*>(icon_)) icon->setSymbol(row.symbol);
    // The switches are the layout's widgets in the order of the controls.
    auto* controlRow = controls_->layout();
    for (std::size_t i = 0; i < row.controls.size() && static_cast<int>(i) < controlRow->count(); ++i) {
        if (row.controls[i].kind != HostUiControl::Kind::toggle) continue;
        if (auto* toggle = qobject_cast<QAbstractButton*>(controlRow->itemAt(static_cast<int>(i))->widget()))
            if (toggle->isChecked() != row.controls[i].value) toggle->setChecked(row.controls[i].value);
    }
    row_ = row;
    measure();
    // Arranged again for the new texts' widths, as a resize would.
    arrange(width());
    updateGeometry();
}

int ZorvHostRow::wideIdealWidth() const {
    return kIconColumn + std::max(kTextMinimum, textIdealWidth_) + kRowGap + controls_->sizeHint().width() +
           3 * kRowGap + 2 * kRowPaddingH;
}

void ZorvHostRow::arrange(int width) {
    const bool wide = width >= wideIdealWidth();
    // The title and its badge side by side when they fit the text column, else stacked.
    const int controlsWidth =
        wide && controls_->isVisibleTo(this) ? controls_->sizeHint().width() + 2 * kRowGap : 0;
    const int textWidth = width - 2 * kRowPaddingH - kIconColumn - kRowGap - controlsWidth;
    const bool stacked = titleIdealWidth_ > textWidth;
    if (stacked != titleStacked_) {
        titleStacked_ = stacked;
        titleLine_->setDirection(stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
        titleLine_->setSpacing(stacked ? 4 : 8);
        title_->setWordWrap(stacked);
        title_->setMaximumHeight(stacked ? 2 * QFontMetrics(title_->font()).lineSpacing() : QWIDGETSIZE_MAX);
    }
    if (wide == wide_) return;
    wide_ = wide;
    // Beside the controls the icon is centred on the texts; above them it stands at their top.
    top_->setAlignment(icon_, wide ? Qt::AlignVCenter : Qt::AlignTop);
    if (wide) {
        outer_->removeWidget(controls_);
        top_->addWidget(controls_, 0, Qt::AlignVCenter);
    } else {
        top_->removeWidget(controls_);
        outer_->addWidget(controls_, 0, Qt::AlignLeft);
    }
    updateGeometry();
}

void ZorvHostRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange(event->size().width());
}

// ---- card, headers, divider

ZorvHostCard::ZorvHostCard(QWidget* parent) : ZorvCard(surfaceCardStyle(), parent) {
    content_ = new QVBoxLayout(this);
    content_->setContentsMargins(0, 0, 0, 0);
    content_->setSpacing(0);
}

QWidget* makeSectionHeader(const QString& title, const QString& subtitle, QWidget* parent) {
    auto* header = new QWidget(parent);
    auto* column = new QVBoxLayout(header);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* t = new ZorvLabel(title, ZorvTypography::sectionTitle, color(ZorvColorToken::textPrimary), header);
    t->setObjectName("sectionTitle");
    auto* s = new ZorvLabel(subtitle, ZorvTypography::metadata, color(ZorvColorToken::textSecondary), header);
    s->setWordWrap(true);
    column->addWidget(t);
    column->addWidget(s);
    return header;
}

QWidget* makeSubsectionHeader(const QString& title, const QString& subtitle, QWidget* parent) {
    auto* header = new QWidget(parent);
    auto* column = new QVBoxLayout(header);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(2);
    column->addWidget(
        new ZorvLabel(title, ZorvTypography::cardTitle, color(ZorvColorToken::textPrimary), header));
    auto* s = new ZorvLabel(subtitle, ZorvTypography::metadata, color(ZorvColorToken::textSecondary), header);
    s->setWordWrap(true);
    column->addWidget(s);
    return header;
}

namespace {
class HostRowDividerLine : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRect(44, 0, width() - 44, 1), tokenColor(ZorvColorToken::stroke, this));
    }
};
}  // namespace

QWidget* makeHostRowDivider(QWidget* parent) {
    auto* line = new HostRowDividerLine(parent);
    line->setFixedHeight(1);
    return line;
}

// ---- device list

ZorvHostCard* makeDeviceListCard(QWidget* list, QWidget* parent) {
    auto* card = new ZorvHostCard(parent);
    card->setMinimumHeight(260);
    // The list stands inside the card as settings rows do, never against its edges.
    card->content()->setContentsMargins(kRowPaddingH, kRowPaddingV, kRowPaddingH, kRowPaddingV);
    if (list) card->content()->addWidget(list);
    return card;
}

// ---- page

QWidget* buildHostSettingsPage(const HostSettingsPage& page, const HostUiHandler& handler,
                               const std::function<QWidget*()>& deviceList, QWidget* parent) {
    auto* root = new QWidget(parent);
    auto* column = new QVBoxLayout(root);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    column->addWidget(makeSectionHeader(toQString(page.title), toQString(page.subtitle), root));
    for (const auto& block : page.blocks) {
        using K = HostSettingsBlock::Kind;
        switch (block.kind) {
            case K::card: {
                auto* card = new ZorvHostCard(root);
                bool first = true;
                for (const auto& row : block.rows) {
                    if (!first) card->content()->addWidget(makeHostRowDivider(card));
                    first = false;
                    card->content()->addWidget(new ZorvHostRow(row, handler, card));
                }
                if (block.signIn) {
                    card->content()->addWidget(makeHostRowDivider(card));
                    card->content()->addWidget(makeSignInControls(*block.signIn, handler, card));
                }
                column->addWidget(card);
                break;
            }
            case K::note:
                column->addWidget(
                    partsLabel(block.text, ZorvTypography::metadata, ZorvColorToken::textSecondary, root));
                break;
            case K::subsectionHeader:
                column->addWidget(makeSubsectionHeader(toQString(block.title), toQString(block.text), root));
                break;
            case K::attentionPanel:
                column->addWidget(makeAttentionPanel(block, root));
                break;
            case K::addressPanel:
                column->addWidget(makeAddressPanel(block, root));
                break;
            case K::deviceListSlot: {
                QWidget* list = deviceList ? deviceList() : nullptr;
                auto* card = makeDeviceListCard(list, root);
                nameHostWidget(card, block.identifier);
                column->addWidget(card);
                break;
            }
        }
    }
    column->addStretch(1);
    return root;
}

namespace {

// The settings row under `root` that holds the keyboard (a control of it has it); null when none.
ZorvHostRow* rowHoldingKeyboard(const QWidget* root) {
    QWidget* focus = root->window()->focusWidget();
    if (!focus || !root->isAncestorOf(focus)) return nullptr;
    for (QWidget* w = focus->parentWidget(); w && w != root; w = w->parentWidget())
        if (auto* row = dynamic_cast<ZorvHostRow*>(w)) return row;
    return nullptr;
}

// Replaces what `into` holds, but `kept`, by what `from` holds, but `counterpart` (which stands
// where `kept` is to stand), in `from`'s order. The widgets moved take `parent`; those replaced go.
void refillAround(QBoxLayout* into, QWidget* kept, QBoxLayout* from, QWidget* counterpart, QWidget* parent) {
    for (int i = into->count() - 1; i >= 0; --i) {
        if (into->itemAt(i)->widget() == kept) continue;
        QLayoutItem* item = into->takeAt(i);
        delete item->widget();
        delete item;
    }
    int at = 0;
    while (from->count() > 0) {
        QLayoutItem* item = from->takeAt(0);
        if (item->widget() == counterpart) {
            delete item;
            at = into->indexOf(kept) + 1;
            continue;
        }
        if (QWidget* w = item->widget()) {
            const Qt::Alignment alignment = item->alignment();
            delete item;
            w->setParent(parent);
            into->insertWidget(at++, w, 0, alignment);
            w->show();
        } else if (item->spacerItem()) {
            into->insertItem(at++, item);
        } else {
            delete item;
        }
    }
}

// The Tab stops under `w` in the order its layouts place them.
void tabStopsInLayoutOrder(QLayout* layout, QList<QWidget*>& out);
void tabStopsInLayoutOrder(QWidget* w, QList<QWidget*>& out) {
    if ((w->focusPolicy() & Qt::TabFocus) && !w->focusProxy()) out << w;
    if (w->layout()) tabStopsInLayoutOrder(w->layout(), out);
}
void tabStopsInLayoutOrder(QLayout* layout, QList<QWidget*>& out) {
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* w = item->widget())
            tabStopsInLayoutOrder(w, out);
        else if (QLayout* inner = item->layout())
            tabStopsInLayoutOrder(inner, out);
    }
}

// Widgets moved into a page join the end of the window's Tab order: the page's stops are put back
// in the order the page shows them, after whatever comes before the page.
void keepTabOrder(QWidget* page) {
    QList<QWidget*> stops;
    tabStopsInLayoutOrder(page, stops);
    if (stops.isEmpty()) return;
    QWidget* window = page->window();
    QWidget* before = nullptr;
    int steps = 0;
    for (QWidget* w = window->nextInFocusChain(); w && w != window && steps < 20000;
         w = w->nextInFocusChain(), ++steps) {
        if (page->isAncestorOf(w)) break;
        if (w->focusPolicy() & Qt::TabFocus) before = w;
    }
    if (before) QWidget::setTabOrder(before, stops.front());
    for (int i = 1; i < stops.size(); ++i) QWidget::setTabOrder(stops.at(i - 1), stops.at(i));
}

}  // namespace

bool redrawHostSettingsPageAround(QWidget* shown, const HostSettingsPage& page, const HostUiHandler& handler,
                                  const std::function<QWidget*()>& deviceList) {
    ZorvHostRow* held = shown ? rowHoldingKeyboard(shown) : nullptr;
    auto* card = held ? dynamic_cast<ZorvHostCard*>(held->parentWidget()) : nullptr;
    auto* column = shown ? qobject_cast<QBoxLayout*>(shown->layout()) : nullptr;
    if (!card || !column || column->indexOf(card) < 0) return false;
    const HostSettingsRow* next = nullptr;
    for (const auto& block : page.blocks)
        for (const auto& row : block.rows)
            if (!next && block.kind == HostSettingsBlock::Kind::card && row.title == held->shownRow().title &&
                row.identifier == held->shownRow().identifier)
                next = &row;
    if (!next || !held->canPresent(*next)) return false;

    // The page built anew; all of it but the held row's place moves into the page shown.
    std::unique_ptr<QWidget> fresh(buildHostSettingsPage(page, handler, deviceList));
    ZorvHostRow* counterpart = nullptr;
    // The row type has no meta-object of its own: findChildren of it would hand back every widget.
    for (auto* widget : fresh->findChildren<QWidget*>())
        if (auto* row = dynamic_cast<ZorvHostRow*>(widget); row && !counterpart && row->shownRow() == *next)
            counterpart = row;
    auto* freshCard = counterpart ? dynamic_cast<ZorvHostCard*>(counterpart->parentWidget()) : nullptr;
    auto* freshColumn = qobject_cast<QBoxLayout*>(fresh->layout());
    if (!freshCard || !freshColumn || freshColumn->indexOf(freshCard) < 0) {
        // Cannot happen for a page built from the same rows. The kept list is taken out of the page
        // that goes, for the caller's own build to place.
        if (QWidget* list = deviceList ? deviceList() : nullptr) list->setParent(nullptr);
        return false;
    }
    refillAround(card->content(), held, freshCard->content(), counterpart, card);
    refillAround(column, card, freshColumn, freshCard, shown);
    held->present(*next);
    keepTabOrder(shown);
    return true;
}

}  // namespace zorv
