#include "ZorvShared/Hosts/Views/SessionHistoryView.hpp"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QVBoxLayout>

#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvEmptyState.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvStatusBadge.hpp"
#include "ZorvShared/Hosts/Views/HostViewSupport.hpp"

namespace zorv {

namespace HistoryText = SessionHistoryPresentation;

namespace {

QWidget* makeSessionRow(const RemoteSessionDTO& session, const std::map<std::string, std::string>& names,
                        const HistoryText::DateStyle& style) {
    auto* row = new QWidget;
    row->setObjectName("session-row." + toQString(session.id));
    row->setAccessibleName(toQString(HistoryText::rowAccessibilityLabel(session, names, style)));
    auto* lines = new QVBoxLayout(row);
    lines->setContentsMargins(0, 4, 0, 4);
    lines->setSpacing(5);

    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    auto* icon =
        new ZorvSymbolView(HistoryText::kindSymbol(session), 16, color(ZorvColorToken::textSecondary));
    icon->setObjectName("kind-icon");
    icon->setFixedWidth(22);
    top->addWidget(icon);
    auto* name = new OneLineLabel(toQString(HistoryText::hostName(session, names)),
                                  toQFont(textFont(TextStyle::subheadline, FontWeight::semibold, true)),
                                  color(ZorvColorToken::textPrimary));
    name->setObjectName("host-name");
    top->addWidget(name, 1);
    top->addSpacing(8);
    const bool active = HistoryText::isActive(session);
    auto* badge = new ZorvStatusBadge(active ? "Active" : "Ended",
                                      active ? ZorvStatusTone::success : ZorvStatusTone::neutral);
    badge->setObjectName("state-badge");
    top->addWidget(badge);
    lines->addLayout(top);

    auto* started = new ZorvLabel(toQString(HistoryText::startedText(session, style)), ZorvTypography::metadata,
                                  color(ZorvColorToken::textSecondary));
    started->setObjectName("started");
    lines->addWidget(started);
    auto* outcome = new ZorvLabel(toQString(HistoryText::outcomeText(session, style)), ZorvTypography::metadata,
                                  color(HistoryText::outcomeColor(session)));
    outcome->setObjectName("outcome");
    outcome->setWordWrap(true);
    // At most two lines.
    outcome->setMaximumHeight(2 * QFontMetrics(outcome->font()).lineSpacing());
    lines->addWidget(outcome);
    return row;
}

}  // namespace

SessionHistoryView::SessionHistoryView(std::map<std::string, std::string> deviceNames, std::function<void()> onRefresh,
                                       QWidget* parent, HistoryText::DateStyle dateStyle)
    : QWidget(parent),
      deviceNames_(std::move(deviceNames)),
      onRefresh_(std::move(onRefresh)),
      dateStyle_(std::move(dateStyle)) {
    setObjectName("session-history");
    const auto page =
        makeRefreshableListPage(this, toQString(HistoryText::title), ZorvTypography::sectionTitle, "title",
                                "session-history.refresh", [this] {
                                    if (onRefresh_) onRefresh_();
                                });
    page.page->setContentsMargins(16, 12, 16, 12);
    content_ = page.content;
    contentLayout_ = page.contentLayout;
    page.page->addStretch(1);
    rebuild();
}

void SessionHistoryView::setState(const SessionHistoryModel::State& state) {
    state_ = state;
    rebuild();
}

void SessionHistoryView::setDeviceNames(std::map<std::string, std::string> deviceNames) {
    deviceNames_ = std::move(deviceNames);
    rebuild();
}

QList<QWidget*> SessionHistoryView::rows() const {
    QList<QWidget*> out;
    for (QWidget* w : content_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (w->objectName().startsWith("session-row.")) out << w;
    return out;
}

void SessionHistoryView::rebuild() {
    while (QLayoutItem* item = contentLayout_->takeAt(0)) {
        if (QWidget* w = item->widget()) delete w;
        delete item;
    }
    notice_ = nullptr;
    const AppearanceColor grey = color(ZorvColorToken::textSecondary);
    switch (state_.section()) {
        case SessionHistoryModel::Section::loading: {
            auto* loading = new QWidget(content_);
            loading->setObjectName("loading");
            auto* line = new QHBoxLayout(loading);
            line->setContentsMargins(0, 4, 0, 4);
            auto* spinner = new QProgressBar(loading);
            spinner->setRange(0, 0);
            spinner->setTextVisible(false);
            spinner->setFixedSize(18, 6);
            line->addWidget(spinner);
            line->addWidget(new ZorvLabel(toQString(HistoryText::loadingText), ZorvTypography::body, grey), 1);
            contentLayout_->addWidget(loading);
            break;
        }
        case SessionHistoryModel::Section::empty: {
            auto* empty = new ZorvEmptyState(HistoryText::emptySymbol, toQString(HistoryText::emptyTitle),
                                             toQString(HistoryText::emptyDetail), nullptr, nullptr, content_);
            empty->setObjectName("empty");
            contentLayout_->addWidget(empty);
            break;
        }
        case SessionHistoryModel::Section::list: {
            auto* header = new ZorvLabel(toQString(HistoryText::listHeader), ZorvTypography::metadata, grey, content_);
            header->setObjectName("list-header");
            header->setWordWrap(true);
            contentLayout_->addWidget(header);
            for (const RemoteSessionDTO& session : state_.sessions) {
                QWidget* row = makeSessionRow(session, deviceNames_, dateStyle_);
                row->setParent(content_);
                contentLayout_->addWidget(row);
            }
            break;
        }
    }
    const SessionHistoryModel::Notice notice = state_.notice();
    if (notice == SessionHistoryModel::Notice::none) return;
    const bool warning = notice == SessionHistoryModel::Notice::warning;
    const AppearanceColor tint = warning ? grey : color(ZorvColorToken::danger);
    notice_ = new QWidget(content_);
    notice_->setObjectName(warning ? "notice.warning" : "notice.error");
    notice_->setAccessibleName(toQString(*state_.error));
    auto* line = new QHBoxLayout(notice_);
    line->setContentsMargins(0, 6, 0, 0);
    line->setSpacing(6);
    auto* symbol = new ZorvSymbolView(
        warning ? SymbolName("exclamationmark.triangle.fill") : SymbolName("xmark.octagon.fill"), 12, tint);
    symbol->setObjectName("notice-symbol");
    line->addWidget(symbol);
    line->addWidget(new ZorvLabel(toQString(*state_.error), ZorvTypography::metadata, tint), 1);
    contentLayout_->addWidget(notice_);
}

SessionHistoryPanel::SessionHistoryPanel(std::map<std::string, std::string> deviceNames,
                                         std::function<void()> onRefresh, QWidget* parent,
                                         HistoryText::DateStyle dateStyle)
    : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* fill = new QVBoxLayout(this);
    fill->setContentsMargins(0, 0, 0, 0);
    view_ = new SessionHistoryView(std::move(deviceNames), std::move(onRefresh), this, std::move(dateStyle));
    fill->addWidget(view_);
}

}  // namespace zorv
