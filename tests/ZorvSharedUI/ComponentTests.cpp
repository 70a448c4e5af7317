#include <gtest/gtest.h>

#include <QGraphicsOpacityEffect>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QVBoxLayout>

#include "DrawnLook.hpp"
#include "PrivateDesktopSettings.hpp"
#include "SymbolCheck.hpp"
#include "UiTestSupport.hpp"
#include "ZorvShared/DesignSystem/SymbolName.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvDestructiveConfirmation.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvDeviceRows.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvDeviceStatusDot.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvEmptyState.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvFormField.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvLiveStatus.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvMotion.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvPrimaryButton.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvStatusBadge.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvSymbolIcons.hpp"

namespace zorv {
namespace {

using namespace uitest;

class Components : public AppearanceTest {};

INSTANTIATE_TEST_SUITE_P(BothAppearances, Components, ::testing::ValuesIn(kAppearances),
                         [](const auto& param) { return std::string(enumName(param.param)); });

QString hexOf(const QColor& c) {
    return c.name(QColor::HexRgb).toUpper();
}

TEST_P(Components, AppearanceResolvesTokenColours) {
    const bool dark = GetParam() == Appearance::dark;
    EXPECT_EQ(appearanceOf(root()), GetParam());
    auto* child = new QWidget(root());
    EXPECT_EQ(hexOf(tokenColor(ZorvColorToken::accent, child)), dark ? "#60A5FA" : "#2563EB");
    EXPECT_EQ(hexOf(toneColor(ZorvStatusTone::neutral, child)), dark ? "#A7B0BE" : "#5B6472");
    EXPECT_EQ(hexOf(tokenColor(ZorvColorToken::offline, child)), "#6B7280");
}

TEST_P(Components, StatusBadge) {
    auto* badge =
        new ZorvStatusBadge("Needs setup", ZorvStatusTone::warning, std::nullopt, std::nullopt, root());
    layOut(root(), 400);
    badge->adjustSize();
    EXPECT_EQ(badge->height(), 24);
    EXPECT_EQ(badge->symbolName(), SymbolName("exclamationmark.triangle.fill"));
    EXPECT_EQ(badge->accessibleName(), "Needs setup");
    auto* neutral = new ZorvStatusBadge("Idle", ZorvStatusTone::neutral, SymbolName("display"),
                                        QString("Spoken"), root());
    EXPECT_EQ(neutral->symbolName(), SymbolName("display"));
    EXPECT_EQ(neutral->accessibleName(), "Spoken");
    // A long label keeps one line: the badge does not grow taller when squeezed.
    auto* longBadge =
        new ZorvStatusBadge(QString(200, 'x'), ZorvStatusTone::info, std::nullopt, std::nullopt, root());
    longBadge->resize(80, longBadge->sizeHint().height());
    EXPECT_EQ(longBadge->height(), 24);
    // Markup in a label from a peer is shown as typed, never interpreted.
    auto* markup = new ZorvStatusBadge("<b>x</b>", ZorvStatusTone::info, std::nullopt, std::nullopt, root());
    EXPECT_EQ(markup->label(), "<b>x</b>");
}

TEST_P(Components, Dots) {
    ZorvDeviceStatusDot device(false, 10, color(ZorvColorToken::surface), root());
    EXPECT_EQ(device.size(), QSize(10, 10));
    ZorvLiveStatusDot live(LiveConnectionState::connected(), root());
    EXPECT_EQ(live.size(), QSize(44, 44));
    EXPECT_EQ(live.accessibleName(), "Live status, connected");
    EXPECT_EQ(live.accessibleDescription(), "Zorv live connection is active.");
}

TEST_P(Components, LiveStatusIndicator) {
    int selected = 0;
    auto* indicator = new ZorvLiveStatusIndicator(
        LiveConnectionState::failed(""), [&] { ++selected; }, root());
    layOut(root(), 400);
    auto* badge = dynamic_cast<ZorvStatusBadge*>(named(indicator, "ZorvSidebar.LiveStatus"));
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->label(), "Connection failed");
    EXPECT_EQ(badge->symbolName(), SymbolName("xmark.octagon.fill"));
    EXPECT_EQ(indicator->toolTip(), "Zorv live connection failed. Check the Zorv server URL or network.");
    EXPECT_EQ(indicator->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(indicator, Qt::LeftButton);
    EXPECT_EQ(selected, 1);

    // A change cross-fades over 0.22 s, ease-in-out: at its start the old badge still stands where
    // it stood, fully drawn, above the new content, which fades in from nothing. Afterwards the new
    // content stands alone without an effect.
    const QRect badgeRect = badge->geometry();
    indicator->setState(LiveConnectionState::connected());
    QVariantAnimation* fade = indicator->changeAnimation();
    ASSERT_EQ(fade->state(), QAbstractAnimation::Running);
    EXPECT_EQ(fade->duration(), 220);
    EXPECT_EQ(fade->easingCurve().type(), QEasingCurve::InOutQuad);
    fade->setCurrentTime(0);
    ASSERT_EQ(indicator->outgoingContent(), badge);
    EXPECT_TRUE(badge->isVisible());
    EXPECT_EQ(badge->geometry(), badgeRect);
    auto* leaving = qobject_cast<QGraphicsOpacityEffect*>(badge->graphicsEffect());
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(indicator->content()->graphicsEffect());
    ASSERT_NE(leaving, nullptr);
    ASSERT_NE(effect, nullptr);
    EXPECT_DOUBLE_EQ(leaving->opacity(), 1.0);
    EXPECT_DOUBLE_EQ(effect->opacity(), 0.0);
    fade->setCurrentTime(110);
    EXPECT_NEAR(leaving->opacity() + effect->opacity(), 1.0, 1e-9);
    finish(fade);
    EXPECT_EQ(indicator->outgoingContent(), nullptr);
    EXPECT_EQ(indicator->content()->graphicsEffect(), nullptr);
    auto* dot = dynamic_cast<ZorvLiveStatusDot*>(indicator->content());
    ASSERT_NE(dot, nullptr);
    EXPECT_EQ(dot->objectName(), "ZorvSidebar.LiveStatus");
    EXPECT_EQ(dot->height(), 24);

    auto* passive = new ZorvLiveStatusIndicator(LiveConnectionState::connecting(), {}, root());
    EXPECT_NE(passive->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(passive->toolTip(), "Connecting to the Zorv server.");
}

TEST_P(Components, PrimaryButton) {
    const bool dark = GetParam() == Appearance::dark;
    auto* button = new ZorvPrimaryButton("Connect", false, root());
    layOut(root(), 400);
    button->adjustSize();
    EXPECT_EQ(button->height(), 44);
    EXPECT_EQ(button->width(), QFontMetrics(button->font()).horizontalAdvance("Connect") + 32 + 1);
    EXPECT_EQ(hexOf(button->fillColor(false)), dark ? "#1D4ED8" : "#2563EB");
    EXPECT_NEAR(button->fillColor(true).alphaF(), 0.88, 0.002);
    // Pressing eases out over 0.12 s to 98 % and the lighter fill; releasing eases back.
    QTest::mousePress(button, Qt::LeftButton);
    QVariantAnimation* press = button->pressAnimation();
    ASSERT_EQ(press->state(), QAbstractAnimation::Running);
    EXPECT_EQ(press->duration(), 120);
    EXPECT_EQ(press->easingCurve().type(), QEasingCurve::OutQuad);
    EXPECT_EQ(button->drawnScale(), 1.0);
    finish(press);
    EXPECT_EQ(button->drawnScale(), 0.98);
    EXPECT_NEAR(button->drawnFill().alphaF(), 0.88, 0.002);
    QTest::mouseRelease(button, Qt::LeftButton);
    finish(press);
    EXPECT_EQ(button->drawnScale(), 1.0);
    EXPECT_FLOAT_EQ(button->drawnFill().alphaF(), 1.0f);
    // A disabled button never shrinks, pressed or not.
    QTest::mousePress(button, Qt::LeftButton);
    finish(press);
    button->setEnabled(false);
    EXPECT_EQ(button->drawnScale(), 1.0);
    EXPECT_EQ(hexOf(button->fillColor(true)), dark ? "#6B7280" : "#B8BFC9");
    EXPECT_FLOAT_EQ(button->fillColor(true).alphaF(), 1.0f);
    auto* wide = new ZorvPrimaryButton("Go", true, root());
    EXPECT_EQ(wide->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
}

// Once the keyboard has brought the focus to it, the filled button marks it with a ring in its
// label's colour inside its fill, clear of the edge and of the label, at the same size: the accent
// ring of other controls would be lost on the accent fill. Focus that a click or the program gave it
// is not marked.
TEST_P(Components, PrimaryButtonMarksTheKeyboardFocusInsideItsFill) {
    auto* column = new QVBoxLayout(root());
    auto* field = new QLineEdit(root());
    column->addWidget(field);
    auto* button = new ZorvPrimaryButton("Save", false, root());
    column->addWidget(button, 0, Qt::AlignLeft);
    layOut(root(), 300);
    QApplication::setActiveWindow(root());
    ASSERT_TRUE(QTest::qWaitForWindowActive(root()));
    const QSize size = button->size();
    const QImage plain = button->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    for (Qt::FocusReason reason : {Qt::MouseFocusReason, Qt::OtherFocusReason}) {
        button->setFocus(reason);
        ASSERT_TRUE(button->hasFocus());
        EXPECT_EQ(button->grab().toImage().convertToFormat(QImage::Format_ARGB32), plain) << reason;
    }
    field->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(field, Qt::Key_Tab);
    ASSERT_TRUE(button->hasFocus());
    const QImage marked = button->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(button->size(), size);
    ASSERT_EQ(marked.size(), plain.size());
    int changed = 0;
    double strongest = 1;
    QColor ink;
    for (int y = 0; y < marked.height(); ++y)
        for (int x = 0; x < marked.width(); ++x) {
            if (marked.pixel(x, y) == plain.pixel(x, y)) continue;
            ++changed;
            // The label keeps 16 points from the sides and stands centred in 44: the ring runs
            // between the two.
            const int fromEdge = std::min({x, y, marked.width() - 1 - x, marked.height() - 1 - y});
            EXPECT_GE(fromEdge, 2) << x << "," << y;
            EXPECT_LE(fromEdge, 8) << x << "," << y;
            if (const double c = contrastRatio(QColor(marked.pixel(x, y)), QColor(plain.pixel(x, y)));
                c > strongest) {
                strongest = c;
                ink = QColor(marked.pixel(x, y));
            }
        }
    EXPECT_GT(changed, 0);
    // All the way round: at the middle of each side.
    const auto markedBetween = [&](QPoint from, QPoint step) {
        for (QPoint p = from; marked.rect().contains(p) && p != from + 8 * step; p += step)
            if (marked.pixel(p) != plain.pixel(p)) return true;
        return false;
    };
    const int midX = size.width() / 2, midY = size.height() / 2;
    EXPECT_TRUE(markedBetween({midX, 0}, {0, 1})) << "top";
    EXPECT_TRUE(markedBetween({midX, size.height() - 1}, {0, -1})) << "bottom";
    EXPECT_TRUE(markedBetween({0, midY}, {1, 0})) << "left";
    EXPECT_TRUE(markedBetween({size.width() - 1, midY}, {-1, 0})) << "right";
    EXPECT_GE(strongest, 3.0) << "the ring is lost in the fill";
    EXPECT_TRUE(nearColor(ink, Qt::white)) << hexOf(ink).toStdString();
}

TEST(Motion, SpringSettlesOnItsEndAndOvershootsLittle) {
    EXPECT_EQ(ZorvMotion::springProgress(0), 0);
    EXPECT_EQ(ZorvMotion::springProgress(1), 1);
    double peak = 0;
    for (int i = 0; i <= 1000; ++i) peak = std::max(peak, ZorvMotion::springProgress(i / 1000.0));
    // A damping fraction of 0.82 overshoots by about one percent.
    EXPECT_GT(peak, 1.0);
    EXPECT_LT(peak, 1.02);
    EXPECT_NEAR(ZorvMotion::springProgress(0.999), 1.0, 0.002);
    // Long enough for the spring's response of 0.32 s to die down, short enough not to linger.
    EXPECT_GT(ZorvMotion::springMs(), 320);
    EXPECT_LT(ZorvMotion::springMs(), 600);
    EXPECT_EQ(ZorvMotion::springCurve().valueForProgress(1.0), 1.0);
}

// The desktop's switch, through GSettings kept in this program's memory: the user's own setting is
// never written.
TEST(Motion, DesktopSwitchTurnsAnimationsOff) {
    app();
    GSettings* settings = privateDesktopSettings("org.gnome.desktop.interface");
    if (!settings) GTEST_SKIP() << "the GNOME desktop schemas are not installed";
    EXPECT_FALSE(systemReducesMotion());
    ASSERT_TRUE(g_settings_set_boolean(settings, "enable-animations", FALSE));
    EXPECT_TRUE(systemReducesMotion());

    QWidget root;
    auto* button = new ZorvPrimaryButton("Connect", false, &root);
    layOut(&root, 300);
    QTest::mousePress(button, Qt::LeftButton);
    EXPECT_NE(button->pressAnimation()->state(), QAbstractAnimation::Running);
    EXPECT_EQ(button->drawnScale(), 0.98);

    auto* indicator = new ZorvLiveStatusIndicator(LiveConnectionState::connecting(), {}, &root);
    indicator->setState(LiveConnectionState::connected());
    EXPECT_NE(indicator->changeAnimation()->state(), QAbstractAnimation::Running);
    EXPECT_EQ(indicator->content()->graphicsEffect(), nullptr);
    EXPECT_NE(dynamic_cast<ZorvLiveStatusDot*>(indicator->content()), nullptr);

    g_settings_reset(settings, "enable-animations");
    EXPECT_FALSE(systemReducesMotion());
    g_object_unref(settings);
}

TEST_P(Components, FormField) {
    auto* both = new ZorvFormField("Server", QString("Hint"), QString(""), new QLineEdit, root());
    EXPECT_EQ(named(both, "ZorvFormField.helperText"), nullptr);
    ASSERT_NE(named(both, "ZorvFormField.errorText"), nullptr);
    EXPECT_EQ(named<QLabel>(both, "ZorvFormField.errorText")->text(), "");
    EXPECT_EQ(named<ZorvSymbolView>(both, "ZorvFormField.errorSymbol")->symbolName(),
              SymbolName("xmark.octagon.fill"));
    EXPECT_EQ(both->control()->accessibleName(), "Server");
    EXPECT_EQ(named<QLabel>(both, "ZorvFormField.label")->text(), "Server");

    auto* hint =
        new ZorvFormField("Server", QString("Use <i>https</i>"), std::nullopt, new QLineEdit, root());
    auto* hintLabel = named<QLabel>(hint, "ZorvFormField.helperText");
    ASSERT_NE(hintLabel, nullptr);
    EXPECT_EQ(hintLabel->textFormat(), Qt::PlainText);
    auto* bare = new ZorvFormField("Server", std::nullopt, std::nullopt, new QWidget, root());
    EXPECT_EQ(named(bare, "ZorvFormField.helperText"), nullptr);
    EXPECT_EQ(named(bare, "ZorvFormField.error"), nullptr);
}

TEST_P(Components, DestructiveConfirmation) {
    int confirmed = 0, dismissed = 0;
    root()->show();
    ZorvDestructiveConfirmation confirm(root(), "Revoke Mac?", "This signs it out.", "Revoke device",
                                        [&] { ++confirmed; });
    confirm.onDismiss = [&] { ++dismissed; };
    confirm.present();
    ASSERT_TRUE(confirm.isPresented());
    EXPECT_EQ(confirm.dialog()->text(), "Revoke Mac?");
    EXPECT_EQ(confirm.dialog()->informativeText(), "This signs it out.");
    EXPECT_EQ(confirm.dialog()->buttons().size(), 2);
    EXPECT_EQ(confirm.destructiveButton()->text(), "Revoke device");
    QTest::mouseClick(confirm.cancelButton(), Qt::LeftButton);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(confirm.isPresented());
    EXPECT_EQ(confirmed, 0);
    EXPECT_EQ(dismissed, 1);

    confirm.present();
    QTest::mouseClick(confirm.destructiveButton(), Qt::LeftButton);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(confirm.isPresented());
    EXPECT_EQ(confirmed, 1);
    EXPECT_EQ(dismissed, 2);
}

TEST_P(Components, EmptyStateAndRecoveryPanel) {
    auto* empty = new ZorvEmptyState("display", "No hosts yet", QString(400, 'w').replace("wwww", "www "),
                                     nullptr, nullptr, nullptr);
    layOut(empty, 600);
    EXPECT_EQ(empty->width(), 600);
    const int wide = empty->height();
    layOut(empty, 300);
    EXPECT_GT(empty->height(), wide);  // the detail wraps onto more lines, never cut
    EXPECT_EQ(named<ZorvLabel>(empty, "ZorvEmptyState.title")->text(), "No hosts yet");
    delete empty;

    RecoveryPanelMessage message{"Couldn't connect", "The relay is down.", " \n "};
    ZorvRecoveryPanel none(message, ZorvStatusTone::neutral, std::nullopt);
    EXPECT_EQ(named(&none, "ZorvRecoveryPanel.likelyCause"), nullptr);
    EXPECT_EQ(named<ZorvSymbolView>(&none, "ZorvRecoveryPanel.symbol")->symbolName(), SymbolName("circle"));
    EXPECT_EQ(named<QLabel>(&none, "ZorvRecoveryPanel.recoveryAction")->text(), "Retry connection");
    ZorvRecoveryPanel emptyCause(message, ZorvStatusTone::danger, QString(""));
    EXPECT_NE(named(&emptyCause, "ZorvRecoveryPanel.likelyCause"), nullptr);
    EXPECT_EQ(named<ZorvSymbolView>(&emptyCause, "ZorvRecoveryPanel.symbol")->symbolName(),
              SymbolName("xmark.octagon.fill"));
    EXPECT_EQ(emptyCause.cardStyle().fillOpacity, 0.08);
    EXPECT_EQ(emptyCause.cardStyle().strokeOpacity, 0.32);
}

TEST_P(Components, Rows) {
    auto* plain = new ZorvTrustDeviceRow("laptopcomputer", "Maya's Mac", "seen now", "Trusted",
                                         ZorvStatusTone::success, std::nullopt, new QWidget, nullptr);
    auto* session = new ZorvTrustDeviceRow("laptopcomputer", "Maya's Mac", "seen now", "Trusted",
                                           ZorvStatusTone::success, QString(""), new QWidget, nullptr);
    std::unique_ptr<QWidget> a(plain), b(session);
    applyAppearance(plain, GetParam());
    layOut(plain, 500);
    layOut(session, 500);
    EXPECT_EQ(named(plain, "ZorvTrustDeviceRow.activeSession"), nullptr);
    auto* second = named<ZorvStatusBadge>(session, "ZorvTrustDeviceRow.activeSession");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->tone(), ZorvStatusTone::info);
    EXPECT_EQ(second->symbolName(), SymbolName("display"));
    auto* first = named<ZorvStatusBadge>(session, "ZorvTrustDeviceRow.status");
    EXPECT_EQ(second->geometry().left() - first->geometry().right() - 1, 8);
    EXPECT_EQ(plain->width(), 500);
    // Padding 16, title, subtitle and a badge line 8 apart.
    const auto* title = named<QWidget>(plain, "ZorvTrustDeviceRow.title");
    EXPECT_EQ(title->geometry().top(), 16);
    EXPECT_EQ(named<QWidget>(plain, "ZorvTrustDeviceRow.symbol")->width(), 28);
    EXPECT_EQ(plain->height(), 16 + title->height() + 8 +
                                   named<QWidget>(plain, "ZorvTrustDeviceRow.subtitle")->height() + 8 + 24 +
                                   16);

    auto* step =
        new ZorvSetupStepRow("Screen Recording", QString(60, 'a').replace("aaa", "aa "), "Needs setup",
                             ZorvStatusTone::danger, "rectangle.on.rectangle", new QWidget, nullptr);
    std::unique_ptr<QWidget> c(step);
    layOut(step, 600);
    const int wideHeight = step->height();
    layOut(step, 220);
    EXPECT_GT(step->height(), wideHeight);
    EXPECT_EQ(named<ZorvSymbolView>(step, "ZorvSetupStepRow.symbol")->symbolName(),
              SymbolName("rectangle.on.rectangle"));
    EXPECT_EQ(named<ZorvStatusBadge>(step, "ZorvSetupStepRow.state")->tone(), ZorvStatusTone::danger);
}

// Every name the catalogue lists, and so every name a screen or model can ask for (a name outside
// it does not build), is drawn from its own source here, never as the placeholder circle.
TEST(SymbolIcons, EveryCatalogueSymbolDraws) {
    app();
    if (themeIconPath("edit-copy").isEmpty())
        GTEST_SKIP() << "the Adwaita icon theme (adwaita-icon-theme) is not installed";
    const std::vector<SymbolName> all = SymbolName::all();
    EXPECT_EQ(all.size(), symbolcatalog::kEntries.size());
    for (SymbolName symbol : all) {
        SCOPED_TRACE(symbol.string());
        EXPECT_TRUE(symbolAvailable(symbol));
        const QImage image = symbolPixmap(symbol, Qt::red, 16).toImage();
        int painted = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) painted += qAlpha(image.pixel(x, y)) > 0;
        EXPECT_GT(painted, 8);
    }
    EXPECT_EQ(SymbolName::named("no.such.symbol"), std::nullopt);
    EXPECT_EQ(SymbolName::named("dot.circle"), SymbolName("dot.circle"));
    EXPECT_TRUE(undrawableSymbolsRequested().isEmpty());
}

}  // namespace
}  // namespace zorv
