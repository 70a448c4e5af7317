#include "ZorvShared/DesignSystem/Views/SessionStatsOverlay.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QVBoxLayout>

#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"

namespace zorv {

namespace {

QColor white(double opacity) {
    QColor c(Qt::white);
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}
// The platform's system green and orange.
const QColor kSystemGreen(0x34, 0xC7, 0x59);
const QColor kSystemOrange(0xFF, 0x95, 0x00);

// A value label: one line, shortened in the middle when too long.
class MiddleElidedValueLabel : public ZorvLabel {
public:
    using ZorvLabel::ZorvLabel;
    void setFullText(const QString& t) {
        full_ = t;
        setToolTip(QString());
        updateElision();
    }
    QString fullText() const { return full_; }
    QSize minimumSizeHint() const override { return {0, ZorvLabel::minimumSizeHint().height()}; }
    QSize sizeHint() const override {
        return {fontMetrics().horizontalAdvance(full_), ZorvLabel::sizeHint().height()};
    }

protected:
    void resizeEvent(QResizeEvent* e) override {
        ZorvLabel::resizeEvent(e);
        updateElision();
    }

private:
    void updateElision() { setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, std::max(0, width()))); }
    QString full_;
};

}  // namespace

NumberFormatLocale currentNumberFormatLocale() {
    const QLocale locale;
    NumberFormatLocale out;
    out.decimalSeparator = locale.decimalPoint().toStdString();
    out.groupSeparator = locale.groupSeparator().toStdString();
    out.minusSign = locale.negativeSign().toStdString();
    out.groupSize = (locale.numberOptions() & QLocale::OmitGroupSeparator) ? 0 : 3;
    return out;
}

SessionStatsOverlay::SessionStatsOverlay(std::optional<StatsOverlaySample> stats, QWidget* parent)
    : QWidget(parent), stats_(std::move(stats)) {
    setObjectName(QStringLiteral("SessionStatsOverlay"));
    setFixedWidth(kWidth);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
    QFont base = toQFont({TextStyle::caption, FontWeight::regular, true, true});
    setFont(base);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    auto* icon = new ZorvSymbolView("waveform.path.ecg", 11, {}, this);
    icon->setFixedColor(white(1));
    auto* title = new ZorvLabel(tr("Stats"), {TextStyle::caption, FontWeight::semibold, false}, {}, this);
    title->setFixedColor(white(1));
    title->setObjectName(QStringLiteral("SessionStatsOverlay.title"));
    badge_ = new ZorvLabel(QString(), {TextStyle::caption2, FontWeight::semibold, false}, {}, this);
    badge_->setObjectName(QStringLiteral("SessionStatsOverlay.path"));
    header->setSpacing(4);
    header->addWidget(icon);
    header->addWidget(title);
    header->addSpacing(10);
    header->addStretch(1);
    header->addWidget(badge_);
    column->addLayout(header);

    const auto rows = SessionStatsFormat::rows(std::nullopt);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const QString label = QString::fromUtf8(rows[i].label.data(), static_cast<int>(rows[i].label.size()));
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        auto* name = new ZorvLabel(label, {TextStyle::caption, FontWeight::regular, true, true}, {}, this);
        name->setFixedColor(white(0.55));
        name->setObjectName(QStringLiteral("SessionStatsOverlay.%1.label").arg(label));
        auto* value = new MiddleElidedValueLabel(QString(), {TextStyle::caption, FontWeight::regular, true, true}, {}, this);
        value->setFixedColor(white(1));
        value->setObjectName(QStringLiteral("SessionStatsOverlay.%1.value").arg(label));
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        value->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        line->addWidget(name, 0, Qt::AlignBaseline);
        line->addSpacing(0);
        line->addStretch(1);
        line->addWidget(value, 1, Qt::AlignBaseline);
        column->addLayout(line);
        values_[i] = value;
    }
    refresh();
}

void SessionStatsOverlay::setStats(std::optional<StatsOverlaySample> stats) {
    stats_ = std::move(stats);
    refresh();
}

void SessionStatsOverlay::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LocaleChange) refresh();
    QWidget::changeEvent(event);
}

void SessionStatsOverlay::refresh() {
    const bool relay = SessionStatsFormat::showsTurnRelay(stats_);
    badge_->setText(relay ? tr("TURN relay") : tr("Direct"));
    badge_->setFixedColor(relay ? kSystemOrange : kSystemGreen);
    const auto rows = SessionStatsFormat::rows(stats_, currentNumberFormatLocale());
    QStringList spoken{tr("Stats"), badge_->text()};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const QString value = QString::fromStdString(rows[i].value);
        static_cast<MiddleElidedValueLabel*>(values_[i])->setFullText(value);
        spoken << QString::fromUtf8(rows[i].label.data(), static_cast<int>(rows[i].label.size())) << value;
    }
    setAccessibleName(spoken.join(QStringLiteral(", ")));
    updateGeometry();
    resize(kWidth, sizeHint().height());
    update();
}

QSize SessionStatsOverlay::sizeHint() const {
    // Fixed width; the height follows the content.
    return {kWidth, layout() ? layout()->sizeHint().height() : 0};
}

void SessionStatsOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QColor fill(Qt::black);
    fill.setAlphaF(0.72f);
    paintCard(p, QRectF(rect()), 8, fill, white(0.12));
}

}  // namespace zorv
