#include "ZorvShared/DesignSystem/Views/ZorvSidebar.hpp"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvLiveStatus.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvSymbolIcons.hpp"

namespace zorv {

namespace {


const AppearanceColor kAccent = AppearanceColor::fromHex("#2563EB", "#60A5FA");
const AppearanceColor kSecondary = AppearanceColor::fromHex("#5B6472", "#A7B0BE");
const AppearanceColor kPrimary = AppearanceColor::fromHex("#111827", "#F4F7FB");

// One row: symbol, label, count; highlighted when selected; the whole rounded row is clickable.
class SidebarRow : public QAbstractButton {
public:
    SidebarRow(QString label, SymbolName symbol, std::optional<QString> count, int depth, bool selected,
               QWidget* parent)
        : QAbstractButton(parent),
          symbol_(symbol),
          count_(std::move(count)),
          depth_(depth),
          selected_(selected) {
        setText(std::move(label));
        setAccessibleName(text());
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setMinimumHeight(34);
        setCursor(Qt::PointingHandCursor);
    }
    void setSelected(bool s) {
        selected_ = s;
        update();
    }
    bool isSelected() const { return selected_; }
    int depth() const { return depth_; }
    QString countText() const { return count_.value_or(QString()); }
    double leadingPadding() const { return sidebarLeadingPadding(depth_); }

    QSize sizeHint() const override {
        const QFontMetrics fm(labelFont());
        int w = static_cast<int>(leadingPadding()) + 20 + 9 + fm.horizontalAdvance(text()) + 9 + 8 + 10;
        if (count_) w += QFontMetrics(countFont()).horizontalAdvance(*count_) + 9;
        return {w, std::max(34, fm.height() + 8)};
    }
    QSize minimumSizeHint() const override { return {0, 34}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r(rect());
        if (selected_) paintCard(p, r, 6, resolveColor(kAccent, this, 0.16), resolveColor(kAccent, this, 0.28));
        double x = leadingPadding();
        const QColor symbolColor = resolveColor(selected_ ? kAccent : kSecondary, this);
        p.drawPixmap(QPointF(x + 2, (height() - 16) / 2.0), symbolPixmap(symbol_, symbolColor, 16, devicePixelRatioF()));
        x += 20 + 9;
        double right = width() - 10;
        if (count_) {
            p.setFont(countFont());
            p.setPen(resolveColor(kSecondary, this));
            const int cw = QFontMetrics(countFont()).horizontalAdvance(*count_);
            p.drawText(QRectF(right - cw, 0, cw, height()), Qt::AlignVCenter | Qt::AlignRight, *count_);
            right -= cw + 9 + 8;
        }
        p.setFont(labelFont());
        p.setPen(resolveColor(kPrimary, this));
        const QFontMetrics fm(labelFont());
        p.drawText(QRectF(x, 0, std::max(0.0, right - x), height()), Qt::AlignVCenter | Qt::AlignLeft,
                   fm.elidedText(text(), Qt::ElideRight, static_cast<int>(std::max(0.0, right - x))));
    }

private:
    QFont labelFont() const { return systemFont(pointSize(TextStyle::callout), selected_ ? FontWeight::semibold : FontWeight::regular); }
    QFont countFont() const {
        QFont f = toQFont({TextStyle::caption, FontWeight::medium, false, true});
        return f;
    }

    SymbolName symbol_;
    std::optional<QString> count_;
    int depth_;
    bool selected_;
};

// A borderless header button showing a symbol in the secondary colour.
class HeaderButton : public QToolButton {
public:
    HeaderButton(SymbolName symbol, const QString& tip, QWidget* parent)
        : QToolButton(parent), symbol_(symbol) {
        setToolTip(tip);
        setAccessibleName(tip);
        setAutoRaise(true);
        setFixedSize(24, 24);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QColor c = tokenColor(ZorvColorToken::textSecondary, this, isDown() ? 0.6 : 1.0);
        p.drawPixmap(QPointF((width() - 16) / 2.0, (height() - 16) / 2.0), symbolPixmap(symbol_, c, 16, devicePixelRatioF()));
    }

private:
    SymbolName symbol_;
};

// A hairline in the stroke colour.
class Divider : public QWidget {
public:
    explicit Divider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), tokenColor(ZorvColorToken::stroke, this)); }
};

}  // namespace

ZorvSidebar::ZorvSidebar(ZorvSidebarConfig config, QWidget* parent) : QWidget(parent), config_(std::move(config)) {
    setObjectName(QStringLiteral("ZorvSidebar"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* headerWidget = new QWidget(this);
    header_ = new QHBoxLayout(headerWidget);
    header_->setContentsMargins(16, 14, 16, 10);
    header_->setSpacing(8);
    auto* title = new ZorvLabel(tr("Zorv"), {TextStyle::title3, FontWeight::semibold, false},
                                color(ZorvColorToken::textPrimary), headerWidget);
    title->setObjectName(QStringLiteral("ZorvSidebar.title"));
    header_->addWidget(title);
    if (config_.liveState) {
        live_ = new ZorvLiveStatusIndicator(*config_.liveState, config_.onSelectLiveStatus, headerWidget);
        header_->addWidget(live_);
    }
    header_->addStretch(1);
    if (config_.showsFolders) {
        auto* add = new HeaderButton("folder.badge.plus", tr("New folder"), headerWidget);
        add->setObjectName(QStringLiteral("ZorvSidebar.NewFolder"));
        connect(add, &QToolButton::clicked, this, [this] {
            if (config_.onNewFolder) config_.onNewFolder();
        });
        header_->addWidget(add);
    }
    auto* quick = new HeaderButton("bolt", tr("Quick connect"), headerWidget);
    quick->setObjectName(QStringLiteral("ZorvSidebar.QuickConnect"));
    connect(quick, &QToolButton::clicked, this, [this] {
        if (config_.onQuickConnect) config_.onQuickConnect();
    });
    header_->addWidget(quick);
    column->addWidget(headerWidget);
    column->addWidget(new Divider(this));

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("ZorvSidebar.list"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* listWidget = new QWidget;
    listWidget->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    rows_ = new QVBoxLayout(listWidget);
    rows_->setContentsMargins(10, 8, 10, 8);
    rows_->setSpacing(4);
    scroll->setWidget(listWidget);
    column->addWidget(scroll, 1);
    buildRows();
}

void ZorvSidebar::buildRows() {
    while (QLayoutItem* item = rows_->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    rowButtons_.clear();
    QWidget* list = rows_->parentWidget();
    for (const SidebarFixedRow& fixed : sidebarFixedRows()) {
        std::optional<std::int64_t> count;
        switch (fixed.count) {
        case SidebarCount::devices: count = config_.devicesCount; break;
        case SidebarCount::links: count = config_.linksCount; break;
        case SidebarCount::nearby: count = config_.nearbyCount; break;
        case SidebarCount::none: break;
        }
        std::optional<QString> countText;
        if (auto t = sidebarCountText(count)) countText = QString::fromStdString(*t);
        const SidebarSelection value = SidebarSelection::of(fixed.value);
        auto* row = new SidebarRow(toQString(fixed.label), fixed.systemImage, countText, 0,
                                   config_.selection == value, list);
        row->setObjectName(toQString(fixed.accessibilityIdentifier));
        rowButtons_.emplace_back(value, row);
        connect(row, &QAbstractButton::clicked, this, [this, value] {
            setSelection(value);
            if (onSelectionChanged) onSelectionChanged(value);
        });
        rows_->addWidget(row);
    }
    if (config_.showsFolders && !config_.folders.empty()) {
        auto* heading = new ZorvLabel(tr("Folders"), {TextStyle::caption, FontWeight::semibold, false},
                                      color(ZorvColorToken::textSecondary), list);
        heading->setObjectName(QStringLiteral("ZorvSidebar.FoldersHeading"));
        heading->setContentsMargins(10, 12, 10, 0);
        rows_->addWidget(heading);
        for (const std::string& path : config_.folders) {
            const SidebarFolderRow folder = sidebarFolderRow(path);
            const SidebarSelection value = SidebarSelection::folder(path);
            auto* row = new SidebarRow(QString::fromStdString(folder.name), "folder", std::nullopt,
                                       folder.depth, config_.selection == value, list);
            row->setObjectName(QString::fromStdString(folder.accessibilityIdentifier));
            row->setToolTip(QString::fromStdString(folder.tooltip));
            rowButtons_.emplace_back(value, row);
            connect(row, &QAbstractButton::clicked, this, [this, value] {
                setSelection(value);
                if (onSelectionChanged) onSelectionChanged(value);
            });
            rows_->addWidget(row);
        }
    }
    rows_->addStretch(1);
}

void ZorvSidebar::setSelection(const SidebarSelection& selection) {
    config_.selection = selection;
    // Every button in rowButtons_ is a SidebarRow.
    for (auto& [value, button] : rowButtons_) static_cast<SidebarRow*>(button)->setSelected(value == selection);
}

void ZorvSidebar::setLiveState(std::optional<LiveConnectionState> state) {
    config_.liveState = state;
    if (live_ && state) {
        live_->setState(*state);
    } else if (live_ && !state) {
        live_->hide();
        live_->deleteLater();
        live_ = nullptr;
    } else if (!live_ && state) {
        live_ = new ZorvLiveStatusIndicator(*state, config_.onSelectLiveStatus, this);
        header_->insertWidget(1, live_);
    }
}

}  // namespace zorv
