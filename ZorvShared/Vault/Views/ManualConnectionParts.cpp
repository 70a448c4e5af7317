#include "ZorvShared/Vault/Views/ManualConnectionParts.hpp"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvChoiceButtons.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvSymbolIcons.hpp"

namespace zorv {

namespace {

constexpr int kManualSymbolSize = 14;

// One segment: a plain button whose whole padded rectangle takes clicks.
class ManualSegmentButton : public QAbstractButton {
public:
    ManualSegmentButton(const QString& title, std::optional<SymbolName> symbol, QWidget* parent)
        : QAbstractButton(parent), symbol_(symbol) {
        setText(title);
        setAccessibleName(title);
        setFocusPolicy(Qt::TabFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        pointingHandCursor(this);
    }
    QFont labelFont() const {
        return toQFont(textFont(TextStyle::subheadline, isChecked() ? FontWeight::semibold : FontWeight::regular, true));
    }
    QSize sizeHint() const override {
        const QFontMetrics fm(toQFont(textFont(TextStyle::subheadline, FontWeight::semibold, true)));
        int w = fm.horizontalAdvance(text()) + 20;
        if (symbol_) w += kManualSymbolSize + 6;
        return {w, std::max(fm.height(), kManualSymbolSize) + 16};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool on = isChecked();
        if (on) p.fillPath(continuousRoundedRect(QRectF(rect()), ZorvRadius::sm), tokenColor(ZorvColorToken::accent, this, 0.14));
        const QColor ink = tokenColor(on ? ZorvColorToken::accent : ZorvColorToken::textSecondary, this);
        const QFont font = labelFont();
        const QFontMetrics fm(font);
        int contentWidth = fm.horizontalAdvance(text());
        if (symbol_) contentWidth += kManualSymbolSize + 6;
        int x = (width() - contentWidth) / 2;
        if (symbol_) {
            p.drawPixmap(x, (height() - kManualSymbolSize) / 2,
                         symbolPixmap(*symbol_, ink, kManualSymbolSize, devicePixelRatioF()));
            x += kManualSymbolSize + 6;
        }
        p.setFont(font);
        p.setPen(ink);
        p.drawText(QRect(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
        if (hasFocus()) {
            p.setPen(QPen(tokenColor(ZorvColorToken::accent, this, 0.6), 1));
            p.drawPath(continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), ZorvRadius::sm));
        }
    }

private:
    std::optional<SymbolName> symbol_;
};

}  // namespace

// ---- segmented control

ManualSegmentedControl::ManualSegmentedControl(QList<Option> options, std::function<void(int)> onSelect,
                                               QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(3, 3, 3, 3);
    row->setSpacing(0);
    // The segment checked by any means (a click, the keyboard, assistive technology's toggle action)
    // is the selection; the owner hears of it and shows what it chose.
    choice_ = new ZorvChoiceButtons(
        [this, onSelect = std::move(onSelect)](int index) {
            setSelected(index);
            if (onSelect) onSelect(index);
        },
        this);
    for (int i = 0; i < options.size(); ++i) {
        auto* segment = new ManualSegmentButton(options[i].title, options[i].symbol, this);
        segment->setObjectName(options[i].objectName);
        choice_->add(segment);
        row->addWidget(segment, 1);
        segments_.append(segment);
    }
}

void ManualSegmentedControl::setSelected(int index) {
    selected_ = index;
    choice_->show(index);
    for (int i = 0; i < segments_.size(); ++i)
        segments_[i]->setAccessibleDescription(i == index ? QStringLiteral("Selected") : QString());
}

void ManualSegmentedControl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintCard(p, QRectF(rect()), ZorvRadius::md, tokenColor(ZorvColorToken::surface, this),
              tokenColor(ZorvColorToken::stroke, this));
}

// ---- callout

ManualConnectionCallout::ManualConnectionCallout(ZorvStatusTone tone, const QString& title, const QString& detail,
                                                 QWidget* parent)
    : QWidget(parent), tone_(tone) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    auto* symbol = new ZorvSymbolView(systemImage(tone), 16, color(zorv::token(tone)), this);
    symbol->setFixedWidth(20);
    row->addWidget(symbol, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto* titleLabel = new ZorvLabel(title, textFont(TextStyle::subheadline, FontWeight::semibold, true),
                                     color(ZorvColorToken::textPrimary), this);
    titleLabel->setObjectName(QStringLiteral("callout.title"));
    titleLabel->setWordWrap(true);
    auto* detailLabel = new ZorvLabel(detail, ZorvTypography::metadata, color(ZorvColorToken::textSecondary), this);
    detailLabel->setObjectName(QStringLiteral("callout.detail"));
    detailLabel->setWordWrap(true);
    texts->addWidget(titleLabel);
    texts->addWidget(detailLabel);
    row->addLayout(texts, 1);
    setAccessibleName(title + QStringLiteral(", ") + detail);
}

void ManualConnectionCallout::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintCard(p, QRectF(rect()), ZorvRadius::md, toneColor(tone_, this, 0.08), toneColor(tone_, this, 0.32));
}

// ---- saved-secret row

ManualSavedSecretRow::ManualSavedSecretRow(QString title, std::function<void()> onToggle, QWidget* parent)
    : QWidget(parent), title_(std::move(title)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(12);
    symbol_ = new ZorvSymbolView("key.fill", 12, color(ZorvColorToken::textSecondary), this);
    label_ = new ZorvLabel(QString(), ZorvTypography::metadata, color(ZorvColorToken::textSecondary), this);
    label_->setWordWrap(true);
    label_->setObjectName(QStringLiteral("savedSecret.text"));
    auto* button = new QPushButton(this);
    button->setFlat(true);
    button->setAutoDefault(false);
    button->setObjectName(QStringLiteral("manual.ssh.clearSavedSecret"));
    pointingHandCursor(button);
    button_ = button;
    row->addWidget(symbol_, 0, Qt::AlignVCenter);
    row->addWidget(label_, 1);
    row->addSpacing(12);
    row->addWidget(button_, 0, Qt::AlignVCenter);
    connect(button_, &QAbstractButton::clicked, this, [onToggle = std::move(onToggle)] {
        if (onToggle) onToggle();
    });
    setClear(false);
}

void ManualSavedSecretRow::setClear(bool clear) {
    label_->setText(title_ + (clear ? QStringLiteral(" will be cleared") : QStringLiteral(" will be kept if left blank")));
    label_->setColor(color(clear ? ZorvColorToken::danger : ZorvColorToken::textSecondary));
    symbol_->setSymbol(clear ? SymbolName("trash") : SymbolName("key.fill"));
    symbol_->setColor(color(clear ? ZorvColorToken::danger : ZorvColorToken::textSecondary));
    button_->setText(clear ? QStringLiteral("Keep") : QStringLiteral("Clear"));
    // The button's ink follows the state: accent to keep, danger to clear.
    const QColor ink = tokenColor(clear ? ZorvColorToken::accent : ZorvColorToken::danger, this);
    QPalette pal = button_->palette();
    pal.setColor(QPalette::ButtonText, ink);
    button_->setPalette(pal);
}

QString ManualSavedSecretRow::text() const {
    return label_->text();
}

// ---- disclosure header

ManualDisclosureHeader::ManualDisclosureHeader(const QString& title, const FontSpec& font,
                                               AppearanceColor titleColor,
                                               std::optional<SymbolName> leadingSymbol, QWidget* parent)
    : QAbstractButton(parent) {
    setAccessibleName(title);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    pointingHandCursor(this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(12);
    if (leadingSymbol) {
        auto* lead = new ZorvSymbolView(*leadingSymbol, 14, titleColor, this);
        lead->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(lead);
    }
    auto* label = new ZorvLabel(title, font, titleColor, this);
    label->setForegroundRole(QPalette::WindowText);  // a button's children would draw in ButtonText
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(label);
    row->addStretch(1);
    chevron_ = new ZorvSymbolView("chevron.right", 12, color(ZorvColorToken::textSecondary), this);
    chevron_->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(chevron_);
    setExpanded(false);
}

void ManualDisclosureHeader::setExpanded(bool expanded) {
    expanded_ = expanded;
    chevron_->setSymbol(expanded ? SymbolName("chevron.down") : SymbolName("chevron.right"));
    setAccessibleDescription(expanded ? QStringLiteral("Expanded") : QStringLiteral("Collapsed"));
}

QSize ManualDisclosureHeader::sizeHint() const {
    return layout()->sizeHint();
}

void ManualDisclosureHeader::paintEvent(QPaintEvent*) {
    if (!hasFocus()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(tokenColor(ZorvColorToken::accent, this, 0.6), 1));
    p.drawPath(continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), ZorvRadius::sm));
}

// ---- middle-elided value

ManualMiddleElidedLabel::ManualMiddleElidedLabel(QString text, QWidget* parent) : QLabel(parent), full_(std::move(text)) {
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    relayout();
}

QSize ManualMiddleElidedLabel::minimumSizeHint() const {
    return {40, QLabel::minimumSizeHint().height()};
}

void ManualMiddleElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    relayout();
}

void ManualMiddleElidedLabel::relayout() {
    const QFontMetrics fm(font());
    const int w = std::max(width(), 40);
    // Two lines' worth, shortened in the middle, then broken where the first line is full (values
    // such as fingerprints have no spaces to wrap at).
    const QString shown = fm.horizontalAdvance(full_) <= 2 * w - fm.averageCharWidth() * 2
                              ? full_
                              : fm.elidedText(full_, Qt::ElideMiddle, 2 * w - fm.averageCharWidth() * 2);
    int cut = 0;
    while (cut < shown.size() && fm.horizontalAdvance(shown.left(cut + 1)) <= w) ++cut;
    const QString text = cut >= shown.size() ? shown : shown.left(cut) + QLatin1Char('\n') + shown.mid(cut);
    if (text != QLabel::text()) setText(text);
}

// ---- building blocks

QVBoxLayout* manualColumn(QWidget* owner, int spacing) {
    auto* column = new QVBoxLayout(owner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return column;
}

ZorvLabel* manualSectionTitle(const QString& text) {
    return new ZorvLabel(text, textFont(TextStyle::headline, FontWeight::semibold, true),
                         color(ZorvColorToken::textPrimary));
}

ZorvLabel* manualGroupTitle(const QString& text) {
    return new ZorvLabel(text, ZorvTypography::cardTitle, color(ZorvColorToken::textPrimary));
}

ZorvLabel* manualNote(const QString& text) {
    auto* label = new ZorvLabel(text, ZorvTypography::metadata, color(ZorvColorToken::textSecondary));
    label->setWordWrap(true);
    return label;
}

QFont manualMonospacedCaption() {
    QFont font = toQFont(textFont(TextStyle::caption));
    font.setFamily(QStringLiteral("monospace"));
    font.setStyleHint(QFont::Monospace);
    return font;
}

QToolButton* manualCopyButton(const QString& accessibleName, const QString& objectName) {
    auto* button = new QToolButton;
    button->setAutoRaise(true);
    button->setIcon(symbolIcon("doc.on.doc", toQColor(color(ZorvColorToken::textSecondary).light), 14));
    button->setAccessibleName(accessibleName);
    button->setToolTip(accessibleName);
    button->setObjectName(objectName);
    pointingHandCursor(button);
    return button;
}

ManualFilledPanel::ManualFilledPanel(ZorvColorToken fill, double radius, bool stroked, QWidget* parent)
    : QWidget(parent), fill_(fill), radius_(radius), stroked_(stroked) {}

void ManualFilledPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (stroked_) {
        paintCard(p, QRectF(rect()), radius_, tokenColor(fill_, this), tokenColor(ZorvColorToken::stroke, this));
    } else {
        p.fillRect(rect(), tokenColor(fill_, this));
    }
}

}  // namespace zorv
