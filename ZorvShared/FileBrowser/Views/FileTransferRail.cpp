#include "ZorvShared/FileBrowser/Views/FileTransferRail.hpp"

#include <algorithm>

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"
#include "ZorvShared/FileBrowser/FileTransferFormat.hpp"

namespace zorv {

namespace {

using State = FileTransferRail::TransferActivity::State;
using Direction = FileTransferRail::TransferActivity::Direction;

const AppearanceColor kRunningBlue = AppearanceColor::fromHex("#2563EB", "#60A5FA");
const AppearanceColor kSuccessGreen = AppearanceColor::fromHex("#16A34A", "#4ADE80");
const AppearanceColor kFailureRed = AppearanceColor::fromHex("#DC2626", "#F87171");
const AppearanceColor kRunningBackground = AppearanceColor::fromHex("#F7F8FA", "#0B0D10");
const AppearanceColor kRailBackground = AppearanceColor::fromHex("#FFFFFF", "#14171C");

// A card drawn as a continuous rounded rectangle in the transfer's colours.
class TransferCard : public QWidget {
public:
    TransferCard(AppearanceColor tint, AppearanceColor background, double backgroundOpacity, double outline,
                 QWidget* parent)
        : QWidget(parent),
          tint_(tint),
          background_(background),
          backgroundOpacity_(backgroundOpacity),
          outline_(outline) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paintCard(p, QRectF(rect()), 8, resolveColor(background_, this, backgroundOpacity_),
                  resolveColor(tint_, this, outline_));
    }

private:
    AppearanceColor tint_, background_;
    double backgroundOpacity_, outline_;
};

// A capsule behind a short text ("2 active").
class CapsuleLabel : public ZorvLabel {
public:
    CapsuleLabel(const QString& text, AppearanceColor color, QWidget* parent)
        : ZorvLabel(text, textFont(TextStyle::caption, FontWeight::medium, true), color, parent),
          color_(color) {
        setContentsMargins(7, 3, 7, 3);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(resolveColor(color_, this, 0.14));
            const QRectF r(rect());
            p.drawPath(continuousRoundedRect(r, r.height() / 2));
        }
        ZorvLabel::paintEvent(event);
    }

private:
    AppearanceColor color_;
};

}  // namespace

FileTransferRail::FileTransferRail(QWidget* parent) : QWidget(parent) {
    setObjectName("file-mode.transfers");
    setAccessibleName("Transfers");
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
}

void FileTransferRail::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), resolveColor(kRailBackground, this));
}

AppearanceColor FileTransferRail::transferTint(const TransferActivity& t) {
    if (t.inProgress()) return kRunningBlue;
    return t.state == State::success ? kSuccessGreen : kFailureRed;
}

AppearanceColor FileTransferRail::transferBackground(const TransferActivity& t) {
    return t.inProgress() ? kRunningBackground : transferTint(t);
}

double FileTransferRail::transferBackgroundOpacity(const TransferActivity& t) {
    if (t.inProgress()) return 0.72;
    return t.state == State::success ? 0.12 : 0.1;
}

double FileTransferRail::outlineOpacity(const TransferActivity& t) {
    return t.state == State::failure ? 0.32 : 0.12;
}

SymbolName FileTransferRail::stateSymbol(const TransferActivity& t) {
    if (t.inProgress())
        return t.direction == Direction::upload ? SymbolName("arrow.up.doc") : SymbolName("arrow.down.doc");
    return t.state == State::success ? SymbolName("checkmark.circle.fill")
                                     : SymbolName("exclamationmark.circle.fill");
}

std::optional<double> FileTransferRail::progress(const TransferActivity& t) {
    if (!t.sentBytes || !t.totalBytes || *t.totalBytes <= 0) return std::nullopt;
    return std::clamp(static_cast<double>(*t.sentBytes) / static_cast<double>(*t.totalBytes), 0.0, 1.0);
}

std::optional<QString> FileTransferRail::byteText(const TransferActivity& t) {
    if (!t.sentBytes || !t.totalBytes || *t.totalBytes <= 0) return std::nullopt;
    return toQString(formatByteCount(*t.sentBytes)) + " of " + toQString(formatByteCount(*t.totalBytes));
}

void FileTransferRail::setTransfers(const std::vector<TransferActivity>& transfers, bool reduceMotion) {
    while (QLayoutItem* item = layout_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
    const AppearanceColor primary = color(ZorvColorToken::textPrimary);
    const AppearanceColor secondary = color(ZorvColorToken::textSecondary);

    auto* header = new QWidget(this);
    header->setObjectName("file-mode.transfers.header");
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(14, 13, 14, 8);
    headerRow->addWidget(
        new ZorvLabel("Transfers", textFont(TextStyle::headline, FontWeight::semibold, true), primary));
    const std::size_t active = FileBrowserModel::activeTransferCount(transfers);
    if (active >= 1) {
        auto* badge = new CapsuleLabel(QString::number(active) + " active", kRunningBlue, header);
        badge->setObjectName("file-mode.transfers.active");
        headerRow->addWidget(badge);
    }
    headerRow->addStretch(1);
    layout_->addWidget(header);

    if (transfers.empty()) {
        auto* empty = new QWidget(this);
        empty->setObjectName("file-mode.transfers.empty");
        auto* col = new QVBoxLayout(empty);
        col->setContentsMargins(18, 18, 18, 18);
        col->setSpacing(8);
        col->addStretch(1);
        auto* tray = new ZorvSymbolView("tray", 28, secondary, empty);
        col->addWidget(tray, 0, Qt::AlignHCenter);
        col->addWidget(new ZorvLabel("No transfers yet",
                                     textFont(TextStyle::callout, FontWeight::medium, true), primary),
                       0, Qt::AlignHCenter);
        auto* hint = new ZorvLabel("Downloads and files sent to the host will appear here.",
                                   textFont(TextStyle::caption), secondary);
        hint->setWordWrap(true);
        hint->setAlignment(Qt::AlignHCenter);
        col->addWidget(hint);
        col->addStretch(1);
        layout_->addWidget(empty, 1);
        return;
    }

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName("file-mode.transfers.list");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* cards = new QWidget(scroll);
    cards->setAutoFillBackground(false);
    auto* col = new QVBoxLayout(cards);
    col->setContentsMargins(10, 0, 10, 12);
    col->setSpacing(8);
    for (const auto& t : transfers) col->addWidget(makeCard(t, reduceMotion));
    col->addStretch(1);
    scroll->setWidget(cards);
    layout_->addWidget(scroll, 1);
}

QWidget* FileTransferRail::makeCard(const TransferActivity& t, bool reduceMotion) {
    const AppearanceColor tint = transferTint(t);
    auto* card = new TransferCard(tint, transferBackground(t), transferBackgroundOpacity(t),
                                  outlineOpacity(t), nullptr);
    card->setObjectName(toQString("file-mode.transfer." + t.id + ".status"));
    card->setAccessibleName(toQString(t.name));
    card->setAccessibleDescription(toQString(t.detail));
    auto* col = new QVBoxLayout(card);
    col->setContentsMargins(10, 10, 10, 10);
    col->setSpacing(7);

    auto* top = new QHBoxLayout();
    top->setSpacing(9);
    auto* icon = new ZorvSymbolView(stateSymbol(t), 18, tint, card);
    icon->setObjectName("file-mode.transfer.icon");
    // The pulse: the icon's opacity breathes while the transfer runs, never under reduce motion.
    const bool pulse = t.inProgress() && !reduceMotion;
    icon->setProperty("pulsing", pulse);
    if (pulse) {
        auto* effect = new QGraphicsOpacityEffect(icon);
        icon->setGraphicsEffect(effect);
        auto* anim = new QVariantAnimation(icon);
        anim->setStartValue(1.0);
        anim->setKeyValueAt(0.5, 0.35);
        anim->setEndValue(1.0);
        anim->setDuration(1200);
        anim->setLoopCount(-1);
        QObject::connect(anim, &QVariantAnimation::valueChanged, effect,
                         [effect](const QVariant& v) { effect->setOpacity(v.toDouble()); });
        anim->start();
    }
    top->addWidget(icon, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto* name = new ZorvLabel(toQString(t.name), textFont(TextStyle::caption, FontWeight::semibold, true),
                               color(ZorvColorToken::textPrimary), card);
    name->setObjectName("file-mode.transfer.name");
    texts->addWidget(name);
    auto* detail = new ZorvLabel(toQString(t.detail), textFont(TextStyle::caption2),
                                 color(ZorvColorToken::textSecondary), card);
    detail->setObjectName("file-mode.transfer.detail");
    detail->setWordWrap(true);
    detail->setMaximumHeight(2 * detail->fontMetrics().lineSpacing() + 2);
    texts->addWidget(detail);
    top->addLayout(texts, 1);
    col->addLayout(top);

    if (t.inProgress()) {
        auto* bar = new QProgressBar(card);
        bar->setTextVisible(false);
        bar->setMaximumHeight(t.sentBytes && t.totalBytes && *t.totalBytes > 0 ? 6 : 4);
        if (auto value = progress(t)) {
            bar->setObjectName("file-mode.transfer.progress");
            bar->setRange(0, 1000);
            bar->setValue(static_cast<int>(*value * 1000 + 0.5));
        } else {
            bar->setObjectName("file-mode.transfer.spinner");
            bar->setRange(0, 0);  // indeterminate
        }
        col->addWidget(bar);
    }
    if (auto bytes = byteText(t)) {
        auto* label = new ZorvLabel(*bytes, FontSpec{TextStyle::caption2, FontWeight::regular, true, true},
                                    color(ZorvColorToken::textSecondary), card);
        label->setObjectName("file-mode.transfer.bytes");
        col->addWidget(label);
    }
    return card;
}

}  // namespace zorv
