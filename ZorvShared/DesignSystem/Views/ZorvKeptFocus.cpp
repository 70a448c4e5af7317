#include "ZorvShared/DesignSystem/Views/ZorvKeptFocus.hpp"

#include <algorithm>

#include <QWidget>

namespace zorv {

namespace {

// A part of a window holds a few hundred widgets at most; the bound only keeps a broken focus chain
// from looping.
constexpr int kChainLimit = 20000;

QList<QWidget*> childWidgets(const QWidget* parent) {
    QList<QWidget*> out;
    for (QObject* child : parent->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (w && !w->isWindow()) out << w;
    }
    return out;
}

bool sameKind(const QWidget* w, const QByteArray& className, const QString& name) {
    return className == w->metaObject()->className() && w->objectName() == name;
}

// Whether `w` shows once root does. Widgets just added to a shown parent are shown a moment later
// (their layout posts it): only one hidden on purpose counts as hidden. Focus given to the others
// arrives as they show.
bool shows(const QWidget* w, const QWidget* root) {
    for (; w && w != root; w = w->parentWidget())
        if (w->testAttribute(Qt::WA_WState_ExplicitShowHide) && w->testAttribute(Qt::WA_WState_Hidden))
            return false;
    return true;
}

// The widgets under root that Tab stops at, in the order Tab visits them.
QList<QWidget*> tabStops(const QWidget* root) {
    QList<QWidget*> out;
    int steps = 0;
    for (QWidget* w = root->nextInFocusChain(); w && w != root && steps < kChainLimit;
         w = w->nextInFocusChain(), ++steps) {
        if (root->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && shows(w, root) &&
            !w->focusProxy())
            out << w;
    }
    return out;
}

QWidget* uniquelyNamed(const QWidget* root, const QString& name) {
    const auto found = root->findChildren<QWidget*>(name);
    return found.size() == 1 ? found.front() : nullptr;
}

}  // namespace

ZorvKeptFocus ZorvKeptFocus::under(const QWidget* root) {
    ZorvKeptFocus kept;
    if (!root) return kept;
    QWidget* focus = root->window()->focusWidget();
    if (!focus || !root->isAncestorOf(focus)) return kept;
    kept.held_ = true;
    std::vector<Step> upward;
    for (QWidget* w = focus; w && w != root; w = w->parentWidget()) {
        if (!w->objectName().isEmpty() && uniquelyNamed(root, w->objectName()) == w) {
            kept.anchor_ = w->objectName();
            break;
        }
        Step step{w->metaObject()->className(), w->objectName(), 0};
        for (QWidget* sibling : childWidgets(w->parentWidget())) {
            if (sibling == w) break;
            if (sameKind(sibling, step.className, step.name)) ++step.ordinal;
        }
        upward.push_back(std::move(step));
    }
    kept.path_.assign(upward.rbegin(), upward.rend());
    kept.tabIndex_ = static_cast<int>(tabStops(root).indexOf(focus));
    return kept;
}

QWidget* ZorvKeptFocus::restore(QWidget* root, QWidget* whenGone) const {
    if (!held_ || !root) return nullptr;
    QWidget* target = anchor_.isEmpty() ? root : uniquelyNamed(root, anchor_);
    for (const Step& step : path_) {
        if (!target) break;
        QWidget* next = nullptr;
        int seen = 0;
        for (QWidget* child : childWidgets(target)) {
            if (!sameKind(child, step.className, step.name)) continue;
            if (seen++ == step.ordinal) {
                next = child;
                break;
            }
        }
        target = next;
    }
    if (target == root || (target && (!target->isEnabled() || !shows(target, root)))) target = nullptr;
    if (!target && whenGone) target = whenGone;
    if (!target && tabIndex_ >= 0) {
        const QList<QWidget*> stops = tabStops(root);
        if (!stops.isEmpty()) target = stops.at(std::min<qsizetype>(tabIndex_, stops.size() - 1));
    }
    if (target) target->setFocus(Qt::OtherFocusReason);
    return target;
}

}  // namespace zorv
