#include "ZorvShared/HostServices/Views/DeviceListView.hpp"

#include <boost/asio/post.hpp>

#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "ZorvShared/DesignSystem/Views/UiThread.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvDestructiveConfirmation.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvEmptyState.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvKeptFocus.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvKeyboardFocusCue.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvStatusBadge.hpp"
#include "ZorvShared/Hosts/Views/HostViewSupport.hpp"
#include "ZorvShared/Hosts/Views/ZorvPlatformIdentityMark.hpp"

namespace zorv {

namespace DeviceWords = DeviceListPresentation;

namespace {

// A rounded tile filled with a colour at some opacity (the platform mark's tile, the metric cells).
class TintedTile : public QWidget {
public:
    TintedTile(ZorvColorToken token, double opacity, double radius, QWidget* parent = nullptr)
        : QWidget(parent), token_(token), opacity_(opacity), radius_(radius) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(continuousRoundedRect(QRectF(rect()), radius_), tokenColor(token_, this, opacity_));
    }

private:
    ZorvColorToken token_;
    double opacity_;
    double radius_;
};

class SummaryCardFrame : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paintCard(painter, QRectF(rect()), 8, tokenColor(ZorvColorToken::surface, this),
                  tokenColor(ZorvColorToken::stroke, this));
    }
};

// Scrolls the scroll area the widget stands in (the settings page, say) until the widget is in view.
void scrollDeviceListPartIntoView(QWidget* widget) {
    // The widget was just made: place it, and let the scroll area take the page's new height, first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    for (QWidget* w = widget->parentWidget(); w; w = w->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(w)) {
            area->ensureWidgetVisible(widget, 0, 8);
            return;
        }
    }
}

QWidget* makeSmallProgress(QWidget* parent) {
    auto* spinner = new QProgressBar(parent);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(18, 6);
    return spinner;
}

// What stands in a row's "⋯" place while an action runs on it: the small progress bar, in a place of
// the button's size that holds the keyboard the button had, so the keyboard stays with the row the
// person acted on (and is not handed on to the next row's menu) until the button comes back. A Tab
// stop while it stands, marked as the button is.
class RowBusyMark : public QWidget {
public:
    RowBusyMark(const QString& deviceName, QWidget* parent) : QWidget(parent) {
        setObjectName("busy");
        setFocusPolicy(Qt::TabFocus);
        setAccessibleName("Working on " + deviceName + "\u2026");
        setMinimumSize(44, 44);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(makeSmallProgress(this), 0, Qt::AlignCenter);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!showsKeyboardFocus(this)) return;
        QPainter p(this);
        const QRectF outside(QPointF(width() / 2.0 - 17, height() / 2.0 - 11), QSizeF(34, 22));
        paintFocusRing(p, this,
                       continuousRoundedRect(focusRingRect(outside, devicePixelRatioF()), ZorvRadius::sm));
    }
};

// The device row (its "device-row." name) the keyboard is in under `root`; empty when it is in none.
QString rowHoldingKeyboard(const QWidget* root) {
    const QWidget* focus = root->window()->focusWidget();
    if (!focus || !root->isAncestorOf(focus)) return {};
    for (const QWidget* w = focus; w && w != root; w = w->parentWidget())
        if (w->objectName().startsWith("device-row.")) return w->objectName();
    return {};
}

}  // namespace

DeviceListView::DeviceListView(std::shared_ptr<DeviceListModel> model, Executor modelExecutor,
                               std::function<wire::Date()> now, QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      modelExecutor_(std::move(modelExecutor)),
      now_(now ? std::move(now) : [] { return wire::Date(std::chrono::system_clock::now()); }) {
    setObjectName("device-list");
    const auto page = makeRefreshableListPage(
        this, "Devices & Trust", ZorvTypography::cardTitle, "device-list.title", "device-list.refresh",
        [this] { withModel([](DeviceListModel& m) { m.startRefresh(); }); });
    content_ = page.content;
    contentLayout_ = page.contentLayout;
    render();

    // Every change of the model comes back here as a copy of its state. The guard is made here, on
    // the UI thread; the model's thread only copies it, and a change arriving after the view is gone
    // is dropped on the UI thread.
    withModel([self = QPointer<DeviceListView>(this)](DeviceListModel& m) {
        auto push = [self, &m] {
            onUiThread(self, [self, state = m.state()]() mutable { self->setState(std::move(state)); });
        };
        m.onChange = push;
        push();
    });
}

DeviceListView::~DeviceListView() {
    // Open dialogs go first, quietly: their closing must not reach a half-destroyed view.
    for (QPointer<ZorvDestructiveConfirmation>* dialog : {&trustDialog_, &revokeDialog_}) {
        if (!*dialog) continue;
        (*dialog)->onDismiss = nullptr;
        delete dialog->data();
    }
    withModel([](DeviceListModel& m) { m.onChange = nullptr; });
}

void DeviceListView::withModel(std::function<void(DeviceListModel&)> work) {
    boost::asio::post(modelExecutor_, [model = model_, work = std::move(work)] { work(*model); });
}

void DeviceListView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    withModel([](DeviceListModel& m) { m.startRefresh(); });
}

void DeviceListView::setState(DeviceListModel::State state) {
    state_ = std::move(state);
    render();
}

QList<QWidget*> DeviceListView::rows() const {
    QList<QWidget*> out;
    for (QWidget* w : content_->findChildren<QWidget*>())
        if (w->objectName().startsWith("device-row.")) out << w;
    return out;
}

QWidget* DeviceListView::row(const std::string& groupId) const {
    return content_->findChild<QWidget*>(toQString("device-row." + groupId));
}

void DeviceListView::render() {
    // The rows are made anew: a row's button that had the keyboard hands it to its new self. The
    // keyboard in a row stays in that row while it is shown, on its "⋯" or on what stands in for it
    // while an action runs; a row that went hands it to the Tab stop at its place.
    const ZorvKeptFocus keyboard = ZorvKeptFocus::under(content_);
    const QString keyboardRow = rowHoldingKeyboard(content_);
    while (QLayoutItem* item = contentLayout_->takeAt(0)) {
        if (QWidget* w = item->widget()) delete w;
        delete item;
    }
    const AppearanceColor grey = color(ZorvColorToken::textSecondary);
    switch (state_.section()) {
        case DeviceListModel::Section::loading: {
            auto* loading = new QWidget(content_);
            loading->setObjectName("device-list.loading");
            auto* line = new QHBoxLayout(loading);
            line->setContentsMargins(0, 4, 0, 4);
            line->addWidget(makeSmallProgress(loading));
            line->addWidget(new ZorvLabel("Loading devices\u2026", ZorvTypography::body, grey), 1);
            contentLayout_->addWidget(loading);
            break;
        }
        case DeviceListModel::Section::empty: {
            auto* empty = new ZorvEmptyState(
                "laptopcomputer.and.iphone", "No registered devices",
                "Sign in on another Zorv client or host to manage trust from this account.", nullptr, nullptr, content_);
            empty->setObjectName("device-list.empty");
            contentLayout_->addWidget(empty);
            break;
        }
        case DeviceListModel::Section::list: {
            contentLayout_->addWidget(makeSummary());
            auto* header = new ZorvLabel("Registered devices", ZorvTypography::metadata, grey, content_);
            header->setObjectName("device-list.header");
            contentLayout_->addWidget(header);
            const wire::Date now = now_();
            for (const auto& group : state_.deviceGroups) contentLayout_->addWidget(makeRow(group, now));
            break;
        }
    }
    if (state_.error) {
        auto* line = new QWidget(content_);
        line->setObjectName("device-list.error");
        line->setAccessibleName(toQString(*state_.error));
        auto* layout = new QHBoxLayout(line);
        layout->setContentsMargins(0, 6, 0, 0);
        layout->setSpacing(6);
        const AppearanceColor red = color(ZorvColorToken::danger);
        layout->addWidget(new ZorvSymbolView("xmark.octagon.fill", 12, red));
        auto* text = new ZorvLabel(toQString(*state_.error), ZorvTypography::metadata, red);
        text->setWordWrap(true);
        layout->addWidget(text, 1);
        contentLayout_->addWidget(line);
        // A new failure is shown where the user looks, not below the end of a page that scrolls.
        if (state_.error != revealedError_) {
            QTimer::singleShot(0, this, [this] {
                if (auto* shown = content_->findChild<QWidget*>("device-list.error"))
                    scrollDeviceListPartIntoView(shown);
            });
        }
    }
    revealedError_ = state_.error;
    // Shown now rather than when the layout gets round to it: a window that is activated meanwhile
    // (its dialog just closed) hands the keyboard to a control only if it shows, and to its first Tab
    // stop (a page tab) otherwise.
    if (content_->isVisible())
        for (int i = 0; i < contentLayout_->count(); ++i)
            if (QWidget* part = contentLayout_->itemAt(i)->widget()) part->show();
    QWidget* rowNow = keyboardRow.isEmpty() ? nullptr : content_->findChild<QWidget*>(keyboardRow);
    QWidget* rowControl = nullptr;
    if (rowNow) {
        rowControl = rowNow->findChild<QWidget*>("actions");
        if (!rowControl) rowControl = rowNow->findChild<QWidget*>("busy");
    }
    if (rowControl)
        rowControl->setFocus(Qt::OtherFocusReason);
    else
        keyboard.restore(content_);
    syncDialogs();
}

QWidget* DeviceListView::makeSummary() {
    auto* card = new SummaryCardFrame(content_);
    card->setObjectName("device-list.summary");
    auto* cells = new QHBoxLayout(card);
    cells->setContentsMargins(16, 16, 16, 16);
    cells->setSpacing(8);
    for (const auto& metric : DeviceWords::summaryMetrics(state_)) {
        auto* cell = new TintedTile(token(metric.tone), 0.1, 8, card);
        cell->setObjectName(toQString("summary." + metric.key));
        cell->setAccessibleName(toQString(metric.title + " " + std::to_string(metric.value)));
        cell->setMinimumSize(96, 54);
        auto* line = new QHBoxLayout(cell);
        line->setContentsMargins(10, 0, 10, 0);
        line->setSpacing(8);
        auto* symbol = new ZorvSymbolView(metric.symbol, 16, color(token(metric.tone)), cell);
        symbol->setFixedSize(24, 24);
        line->addWidget(symbol);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        auto* value = new ZorvLabel(QString::number(metric.value), textFont(TextStyle::headline),
                                    color(ZorvColorToken::textPrimary), cell);
        value->setObjectName("value");
        texts->addWidget(value);
        texts->addWidget(new ZorvLabel(toQString(metric.title), textFont(TextStyle::caption2, FontWeight::semibold, true),
                                       color(ZorvColorToken::textSecondary), cell));
        line->addLayout(texts, 1);
        cells->addWidget(cell, 1);
    }
    return card;
}

QWidget* DeviceListView::makeRow(const RegisteredDeviceDisplayGroup& group, wire::Date now) {
    auto* row = new QWidget(content_);
    row->setObjectName(toQString("device-row." + group.id));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 6, 0, 6);
    line->setSpacing(12);

    auto* tile = new TintedTile(ZorvColorToken::accent, 0.12, 8, row);
    tile->setFixedSize(42, 42);
    auto* tileLayout = new QVBoxLayout(tile);
    tileLayout->setContentsMargins(0, 0, 0, 0);
    auto* mark = new ZorvPlatformIdentityMark(group.primaryKind(), 24, color(ZorvColorToken::accent), 1.0, tile);
    mark->setObjectName("mark");
    tileLayout->addWidget(mark, 0, Qt::AlignCenter);
    line->addWidget(tile);

    auto* column = new QVBoxLayout;
    column->setSpacing(6);
    auto* name = new OneLineLabel(toQString(group.name()), toQFont(textFont(TextStyle::body, FontWeight::medium, true)),
                                  color(ZorvColorToken::textPrimary), 1.0, row);
    name->setObjectName("name");
    column->addWidget(name);
    auto* badges = new QWidget(row);
    badges->setObjectName("badges");
    auto* badgeLine = new QHBoxLayout(badges);
    badgeLine->setContentsMargins(0, 0, 0, 0);
    badgeLine->setSpacing(6);
    for (const auto& badge : DeviceWords::statusBadges(group, model_->isCurrent(group), state_.stale)) {
        badgeLine->addWidget(new ZorvStatusBadge(toQString(badge.label), badge.tone, badge.symbol));
    }
    badgeLine->addStretch(1);
    column->addWidget(badges);
    auto* subtitle = new ZorvLabel(toQString(DeviceWords::subtitle(group, now, model_->isCurrent(group))),
                                   ZorvTypography::metadata, color(ZorvColorToken::textSecondary), row);
    subtitle->setObjectName("subtitle");
    subtitle->setWordWrap(true);
    subtitle->setMaximumHeight(2 * QFontMetrics(subtitle->font()).lineSpacing());
    column->addWidget(subtitle);
    line->addLayout(column, 1);

    if (state_.isBusy(group)) {
        line->addWidget(new RowBusyMark(toQString(group.representative.name), row));
    } else {
        auto* actions = new HostActionButton("", "ellipsis.circle", "actions", row);
        actions->setMinimumSize(44, 44);
        actions->setAccessibleName(toQString("Device actions for " + group.representative.name));
        actions->setMenuContent([this, group](QMenu* menu) { fillMenu(menu, group); });
        line->addWidget(actions);
    }
    return row;
}

void DeviceListView::fillMenu(QMenu* menu, const RegisteredDeviceDisplayGroup& group) {
    menu->clear();
    for (const auto& section : model_->actionMenu(group)) {
        if (!section.title.empty()) menu->addSection(toQString(section.title));
        for (const auto& entry : section.entries) {
            QAction* action = menu->addAction(toQString(entry.label));
            action->setObjectName(toQString("action." + entry.label + "." + entry.device.id));
            action->setEnabled(entry.enabled);
            QObject::connect(action, &QAction::triggered, this, [this, entry] {
                withModel([entry](DeviceListModel& m) { m.choose(entry); });
            });
        }
    }
}

QString DeviceListView::rowNameOf(const std::string& deviceId) const {
    for (const auto& group : state_.deviceGroups)
        for (const Device& device : group.devices)
            if (device.id == deviceId) return toQString("device-row." + group.id);
    return {};
}

void DeviceListView::syncDialogs() {
    // Open a dialog for a confirmation the model holds; the dialog itself reports its closing.
    if (state_.pendingTrustConfirmation && !trustDialog_) {
        const auto presented = *state_.pendingTrustConfirmation;
        trustDialog_ = new ZorvDestructiveConfirmation(
            this, toQString(presented.title), toQString(presented.message), toQString(presented.confirmLabel),
            [this, presented] { withModel([presented](DeviceListModel& m) { m.confirmTrustChange(presented); }); });
        trustDialog_->onDismiss = [this, dialog = trustDialog_, row = rowNameOf(presented.device.id)] {
            withModel([](DeviceListModel& m) { m.dismissTrustConfirmation(); });
            if (dialog) dialog->deleteLater();
            state_.pendingTrustConfirmation.reset();
            confirmationClosed(row);
        };
        trustDialog_->present();
    }
    if (state_.pendingRevoke && !revokeDialog_) {
        const Device presented = *state_.pendingRevoke;
        revokeDialog_ = new ZorvDestructiveConfirmation(
            this, "Sign this device out?",
            toQString(presented.name + " will be signed out immediately and removed from all active sessions."),
            toQString("Sign out " + presented.name),
            [this, presented] { withModel([presented](DeviceListModel& m) { m.confirmRevoke(presented); }); });
        revokeDialog_->onDismiss = [this, dialog = revokeDialog_, row = rowNameOf(presented.id)] {
            withModel([](DeviceListModel& m) { m.dismissRevoke(); });
            if (dialog) dialog->deleteLater();
            state_.pendingRevoke.reset();
            confirmationClosed(row);
        };
        revokeDialog_->present();
    }
}

void DeviceListView::confirmationClosed(const QString& rowName) {
    // The model's answer comes a moment later; the rows are drawn now without the confirmation (which
    // would otherwise open again with any drawing before the answer), so that the row the person
    // acted on stands when the keyboard comes back to it.
    render();
    // Back to the row's "⋯" (or what stands in for it while the action runs), which the window gives
    // the keyboard as it is activated again. A row that is gone leaves the keyboard where the drawing
    // put it.
    QWidget* row = rowName.isEmpty() ? nullptr : content_->findChild<QWidget*>(rowName);
    QWidget* control = row ? row->findChild<QWidget*>("actions") : nullptr;
    if (row && !control) control = row->findChild<QWidget*>("busy");
    if (control) control->setFocus(Qt::OtherFocusReason);
    // Without a window manager nothing gives this window the keys back once its dialog is gone.
    QWidget* shownIn = window();
    if (shownIn->isVisible() && !shownIn->isActiveWindow()) shownIn->activateWindow();
}

}  // namespace zorv
