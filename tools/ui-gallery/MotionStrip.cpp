#include "MotionStrip.hpp"

#include "GalleryBackdrops.hpp"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

#include "ZorvShared/DesignSystem/Views/ArcMenu.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvLiveStatus.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvPrimaryButton.hpp"

namespace zorv {

namespace {

constexpr int kFrames = 6;

QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(toQFont(ZorvTypography::metadata));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, tokenColor(ZorvColorToken::textSecondary, parent));
    label->setPalette(pal);
    return label;
}

// Steps `animation` through kFrames evenly spaced moments and grabs `subject` at each.
void addFrames(QGridLayout* grid, int row, const QString& title, QWidget* subject,
               QVariantAnimation* animation, QWidget* parent) {
    grid->addWidget(caption(title, parent), row, 0);
    animation->pause();
    for (int i = 0; i < kFrames; ++i) {
        const int ms = animation->duration() * i / (kFrames - 1);
        animation->setCurrentTime(ms);
        QApplication::processEvents();
        auto* frame = new QLabel(parent);
        frame->setPixmap(subject->grab());
        grid->addWidget(frame, row, i + 1, Qt::AlignCenter);
        grid->addWidget(caption(QStringLiteral("%1 ms").arg(ms), parent), row + 1, i + 1, Qt::AlignCenter);
    }
    animation->stop();
}

}  // namespace

QWidget* makeMotionStrip(Appearance appearance) {
    auto* strip = new TokenCanvas(ZorvColorToken::canvas);
    strip->setObjectName(QStringLiteral("MotionStrip"));
    applyAppearance(strip, appearance);
    auto* grid = new QGridLayout(strip);
    grid->setContentsMargins(24, 24, 24, 24);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(4);

    // The subjects live in a scratch window of the same appearance, shown so that they lay out.
    auto* scratch = new TokenCanvas(ZorvColorToken::canvas, strip);
    scratch->setWindowFlag(Qt::Window);
    applyAppearance(scratch, appearance);
    scratch->resize(300, 360);
    scratch->show();

    auto* indicator = new ZorvLiveStatusIndicator(LiveConnectionState::connecting(), {}, scratch);
    indicator->motion().setOverride(false);
    indicator->setGeometry(10, 10, 120, 44);
    indicator->setState(LiveConnectionState::connected());
    addFrames(grid, 0, QStringLiteral("Live status, connecting → connected (0.22 s, ease-in-out)"), indicator,
              indicator->changeAnimation(), strip);

    auto* button = new ZorvPrimaryButton(QStringLiteral("Connect"), false, scratch);
    button->motion().setOverride(false);
    button->setGeometry(10, 60, button->sizeHint().width(), button->sizeHint().height());
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), button->mapToGlobal(QPointF(5, 5)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(button, &press);
    addFrames(grid, 2, QStringLiteral("Primary button, press (0.12 s, ease-out)"), button,
              button->pressAnimation(), strip);

    auto* session = new FakeSession(scratch);
    session->setGeometry(0, 0, 300, 360);
    session->lower();
    std::vector<ArcMenuItem> items;
    items.push_back(ArcMenuItem::action("keyboard", "Send Ctrl+Alt+Del", std::nullopt, [] {}));
    items.push_back(ArcMenuItem::action("doc.on.clipboard", "Paste", std::nullopt, [] {}));
    items.push_back(
        ArcMenuItem::action("arrow.up.left.and.arrow.down.right", "Full Screen", std::nullopt, [] {}));
    items.push_back(ArcMenuItem::submenu(
        "rectangle.3.group", "Shortcuts", std::nullopt,
        {ArcMenuItem::action("magnifyingglass", "Spotlight", std::nullopt, [] {}),
         ArcMenuItem::action("square.grid.2x2.fill", "Launchpad", std::nullopt, [] {})}));
    auto* menu = new ArcMenu(session, std::move(items), QColor(0x25, 0x63, 0xEB));
    menu->motion().setOverride(false);
    menu->tapAnchor();
    addFrames(grid, 4, QStringLiteral("Session menu, opening (spring 0.32 s, damping 0.82)"), session,
              menu->springAnimation(), strip);
    menu->tapRow(3);
    addFrames(grid, 6, QStringLiteral("Session menu, into a sub-menu (the pill stays, its rows change)"),
              session, menu->levelAnimation(), strip);

    scratch->hide();
    grid->setColumnStretch(kFrames + 1, 1);
    return strip;
}

}  // namespace zorv
