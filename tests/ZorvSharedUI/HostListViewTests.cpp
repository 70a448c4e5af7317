// The host list, saved-connection and session history widgets, offscreen.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QEnterEvent>
#include <QImage>
#include <QMenu>
#include <QTest>
#include <QToolButton>

#include "ChoiceActivation.hpp"
#include "UiTestSupport.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvStatusBadge.hpp"
#include "ZorvShared/Hosts/Views/HostDetailModePicker.hpp"
#include "ZorvShared/Hosts/Views/HostRowView.hpp"
#include "ZorvShared/Hosts/Views/HostTileView.hpp"
#include "ZorvShared/Hosts/Views/ManualConnectionCard.hpp"
#include "ZorvShared/Hosts/Views/ManualConnectionRow.hpp"
#include "ZorvShared/Hosts/Views/SessionHistoryView.hpp"
#include "ZorvShared/Hosts/Views/ZorvPlatformIdentityMark.hpp"

namespace zorv {
namespace {

using namespace uitest;

QString hostHex(const QColor& c) {
    return c.name(QColor::HexArgb).toUpper();
}

std::string hostViewPngBytes() {
    QImage image(16, 9, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

Device hostViewStudio() {
    Device d;
    d.id = "dev-1";
    d.name = "Studio Mac";
    d.kind = DeviceKind::hostMac;
    d.modelIdentifier = "Mac14,2";
    return d;
}

HostTileStatus hostViewStatus(bool online, DeviceTrustStatus trust, bool streaming = false,
                              bool fileSharing = false) {
    return HostTileStatus(online, std::nullopt, false, streaming, fileSharing, trust);
}

class HostViews : public AppearanceTest {};

INSTANTIATE_TEST_SUITE_P(BothAppearances, HostViews, ::testing::ValuesIn(kAppearances),
                         [](const auto& param) { return std::string(enumName(param.param)); });

TEST_P(HostViews, PlatformMarkLabelsColourAndLogo) {
    auto* windows = new ZorvPlatformIdentityMark(DeviceKind::clientWindows, 40, color(ZorvColorToken::accent),
                                                 1.0, root());
    auto* rdp = new ZorvPlatformIdentityMark(ConnectionProfile::Kind::rdp, 24, color(ZorvColorToken::accent),
                                             1.0, root());
    auto* ssh = new ZorvPlatformIdentityMark(ConnectionProfile::Kind::ssh, 24, color(ZorvColorToken::success),
                                             0.5, root());
    EXPECT_EQ(windows->accessibleName(), "Windows");
    EXPECT_EQ(rdp->kind(), ZorvPlatformIdentityKind::windows);
    EXPECT_EQ(ssh->accessibleName(), "SSH");
    EXPECT_EQ(windows->size(), QSize(40, 40));
    EXPECT_NEAR(windows->logoRect().width(), 29.6, 1e-9);
    EXPECT_EQ(hostHex(ssh->markColor()), hostHex(tokenColor(ZorvColorToken::success, root(), 0.5)));
    // The logo leans: its left and right edges are no longer the same height.
    const QTransform t = windows->logoTransform();
    const QRectF r = windows->logoRect();
    const double left = (t.map(r.bottomLeft()) - t.map(r.topLeft())).y();
    const double right = (t.map(r.bottomRight()) - t.map(r.topRight())).y();
    EXPECT_GT(std::abs(left - right), 0.1);
    // The panes are drawn in the mark's colour.
    layOut(root(), 100);
    const QImage drawn = windows->grab().toImage();
    EXPECT_EQ(drawn.pixelColor(drawn.width() / 4 + 2, drawn.height() / 4 + 2).rgb(),
              windows->markColor().rgb());
}

TEST_P(HostViews, TileBorderChipsPlaceholderAndIdentifiers) {
    int taps = 0;
    auto* tile = new HostTileView(
        hostViewStudio(), hostViewStatus(true, DeviceTrustStatus::trusted, true, true), std::nullopt, 100,
        [&] { ++taps; }, root());
    layOut(root(), 300);
    EXPECT_EQ(tile->objectName(), "host-tile.dev-1");
    EXPECT_EQ(tile->accessibleName(), "Studio Mac");
    EXPECT_EQ(tile->accessibleDescription(), "Connect to Studio Mac");
    EXPECT_EQ(tile->cardWidth(), 236);
    EXPECT_EQ(tile->caption(), "Host computer \u00B7 Mac14,2");
    EXPECT_EQ(tile->border()->token(), ZorvColorToken::success);
    EXPECT_DOUBLE_EQ(tile->border()->lineWidth(), 1.5);
    EXPECT_DOUBLE_EQ(tile->border()->opacity(), 0.45);
    ASSERT_EQ(tile->chips().size(), 2);
    EXPECT_EQ(tile->chips()[0]->accessibleName(), "Streaming");
    EXPECT_EQ(tile->chips()[1]->accessibleName(), "File sharing");
    EXPECT_FALSE(tile->preview()->showsSnapshot());
    EXPECT_TRUE(tile->preview()->mark()->isVisible());
    QTest::mouseClick(tile, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(taps, 1);

    // Online but pending: the plain border, a warning badge, no chips.
    tile->setStatus(hostViewStatus(true, DeviceTrustStatus::pending));
    EXPECT_EQ(tile->border()->token(), ZorvColorToken::stroke);
    EXPECT_DOUBLE_EQ(tile->border()->lineWidth(), 1.0);
    EXPECT_EQ(tile->badge()->label(), "Pending trust");
    EXPECT_EQ(tile->badge()->tone(), ZorvStatusTone::warning);
    EXPECT_EQ(tile->detail(), "Approve in Devices & Trust");
    EXPECT_TRUE(tile->chips().isEmpty());

    tile->setSnapshot(hostViewPngBytes());
    EXPECT_TRUE(tile->preview()->showsSnapshot());
    EXPECT_FALSE(tile->preview()->mark()->isVisible());
    tile->setSnapshot(std::string("\xff\xd8 not really a jpeg"));
    EXPECT_FALSE(tile->preview()->showsSnapshot());
}

TEST_P(HostViews, RowIconsHintsHoverAndActions) {
    int taps = 0;
    auto* row = new HostRowView(
        hostViewStudio(), hostViewStatus(false, DeviceTrustStatus::trusted, true, true), std::nullopt,
        [&] { ++taps; }, root());
    layOut(root(), 700);
    EXPECT_EQ(row->objectName(), "host-row.dev-1");
    EXPECT_EQ(row->subtitle(), "Offline \u00B7 Waiting for first check-in \u00B7 Host computer");
    ASSERT_EQ(row->activityIcons().size(), 2);
    EXPECT_EQ(row->activityIcons()[0]->accessibleName(), "File sharing");
    EXPECT_EQ(row->activityIcons()[1]->accessibleName(), "Streaming");
    EXPECT_EQ(row->connectButton()->objectName(), "host-row.connect.dev-1");
    EXPECT_EQ(row->filesButton()->objectName(), "host-row.files.dev-1");
    EXPECT_EQ(row->connectButton()->accessibleName(), "Connect to Studio Mac");
    EXPECT_EQ(row->filesButton()->accessibleName(), "Files to Studio Mac");
    EXPECT_EQ(row->filesButton()->accessibleDescription(), "Opens a Zorv session in Files mode.");
    EXPECT_EQ(row->connectButton()->accessibleDescription(),
              "Studio Mac is offline, asleep, restarting, or Zorv Host has not checked in yet.");
    row->setStatus(hostViewStatus(true, DeviceTrustStatus::blocked));
    EXPECT_EQ(row->filesButton()->accessibleDescription(), "Opens a Zorv session in Files mode.");
    EXPECT_EQ(row->connectButton()->accessibleDescription(),
              "Studio Mac is blocked. Unblock it in Devices & Trust before connecting.");
    EXPECT_TRUE(row->connectButton()->isEnabled());
    EXPECT_TRUE(row->activityIcons().isEmpty());

    // The pointer away from the row (an earlier test may have left it anywhere).
    QEvent away(QEvent::Leave);
    QApplication::sendEvent(row, &away);
    EXPECT_FALSE(row->backgroundColor());
    EXPECT_EQ(hostHex(row->bottomLineColor()), hostHex(tokenColor(ZorvColorToken::stroke, root(), 0.72)));
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(row, &enter);
    EXPECT_TRUE(row->isHovering());
    EXPECT_EQ(hostHex(*row->backgroundColor()), hostHex(tokenColor(ZorvColorToken::elevated, root())));
    EXPECT_EQ(hostHex(row->bottomLineColor()), hostHex(tokenColor(ZorvColorToken::accent, root(), 0.34)));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(row, &leave);
    EXPECT_FALSE(row->isHovering());
    EXPECT_EQ(hostHex(row->bottomLineColor()), hostHex(tokenColor(ZorvColorToken::stroke, root(), 0.72)));

    // One action serves both buttons, in every status.
    QTest::mouseClick(row->connectButton(), Qt::LeftButton);
    QTest::mouseClick(row->filesButton(), Qt::LeftButton);
    EXPECT_EQ(taps, 2);
}

TEST_P(HostViews, ModePickerOffersAppAndFiles) {
    std::vector<HostDetailMode> chosen;
    auto* picker = new HostDetailModePicker(
        HostDetailMode::edit, [&](HostDetailMode m) { chosen.push_back(m); }, root());
    layOut(root(), 600);
    ASSERT_EQ(picker->segments().size(), 2);
    EXPECT_EQ(picker->segments()[0]->text(), "App");
    EXPECT_EQ(picker->segments()[1]->text(), "Files");
    EXPECT_FALSE(picker->segments()[0]->isChecked());
    EXPECT_FALSE(picker->segments()[1]->isChecked());
    EXPECT_LE(picker->width(), 320);
    QTest::mouseClick(picker->segments()[1], Qt::LeftButton);
    EXPECT_EQ(chosen, std::vector<HostDetailMode>{HostDetailMode::file});
    EXPECT_TRUE(picker->segments()[1]->isChecked());
}

// A segment chosen by any means is the picker's selection and the caller's, the only one checked:
// a screen reader's Toggle action too, which checks a button without clicking it.
TEST_P(HostViews, ModePickerSelectsHoweverASegmentIsActivated) {
    HostDetailMode reported = HostDetailMode::app;
    auto* picker = new HostDetailModePicker(
        HostDetailMode::app, [&](HostDetailMode m) { reported = m; }, root());
    layOut(root(), 600);
    const auto indexOf = [](HostDetailMode mode) {
        for (std::size_t i = 0; i < HostDetailModes::allCases.size(); ++i)
            if (HostDetailModes::allCases[i] == mode) return static_cast<int>(i);
        return -1;
    };
    QList<QAbstractButton*> segments;
    for (QToolButton* segment : picker->segments()) segments << segment;
    expectEachActivationSelects({segments,
                                 [&] {
                                     const int shown = indexOf(reported);
                                     return shown == indexOf(picker->selection()) ? shown : -1;
                                 },
                                 [&](int i) { return segments[i]->isChecked(); }});
}

// A host of the account registers as "hostMac" whatever computer it runs on, as this build does: its
// tile and row name it "Host computer" (above), and its mark is read out as a host, never as a Mac.
// A Mac client stays a Mac.
TEST_P(HostViews, AHostsMarkReadsAsAHost) {
    auto* tile = new HostTileView(
        hostViewStudio(), hostViewStatus(true, DeviceTrustStatus::trusted), std::nullopt, 248, [] {}, root());
    auto* row = new HostRowView(
        hostViewStudio(), hostViewStatus(false, DeviceTrustStatus::trusted), std::nullopt, [] {}, root());
    Device client = hostViewStudio();
    client.kind = DeviceKind::clientMac;
    client.modelIdentifier.reset();
    auto* clientTile = new HostTileView(
        client, hostViewStatus(true, DeviceTrustStatus::trusted), std::nullopt, 248, [] {}, root());
    layOut(root(), 700);
    EXPECT_EQ(tile->preview()->mark()->accessibleName().toStdString(), "Host");
    EXPECT_EQ(row->thumbnail()->mark()->accessibleName().toStdString(), "Host");
    EXPECT_EQ(clientTile->caption().toStdString(), "Mac");
    EXPECT_EQ(clientTile->preview()->mark()->accessibleName().toStdString(), "Mac");
}

ConnectionProfile hostViewProfile(std::optional<bool> ignoreCert) {
    ConnectionProfile p;
    p.id = "p-1";
    p.name = "Office PC";
    p.kind = ConnectionProfile::Kind::rdp;
    p.host = "office.example";
    p.port = 3389;
    p.options.rdpIgnoreCert = ignoreCert;
    return p;
}

TEST_P(HostViews, ManualCardBandBadgesAndActions) {
    int connects = 0, menuBuilds = 0;
    auto fill = [&](QMenu* menu) {
        ++menuBuilds;
        menu->addAction("Edit");
    };
    auto* narrow = new ManualConnectionCard(
        hostViewProfile(true), false, 200, [&] { ++connects; }, fill, root());
    auto* wide = new ManualConnectionCard(
        hostViewProfile(false), false, 300, [&] { ++connects; }, fill, root());
    layOut(root(), 600);
    EXPECT_EQ(narrow->cardWidth(), 236);
    EXPECT_EQ(narrow->bandHeight(), 133);
    EXPECT_EQ(wide->cardWidth(), 260);
    EXPECT_EQ(wide->bandHeight(), 146);
    ASSERT_NE(narrow->certificateBadge(), nullptr);
    EXPECT_EQ(narrow->certificateBadge()->label(), "Unverified cert");
    EXPECT_EQ(narrow->certificateBadge()->tone(), ZorvStatusTone::warning);
    EXPECT_EQ(wide->certificateBadge(), nullptr);
    EXPECT_EQ(narrow->kindBadge()->label(), "RDP");
    EXPECT_EQ(narrow->subtitle(), "office.example:3389 \u00B7 RDP");
    EXPECT_EQ(narrow->objectName(), "connect.profile.p-1");
    EXPECT_EQ(narrow->accessibleName(), "Office PC, RDP, office.example port 3389");
    EXPECT_EQ(narrow->accessibleDescription(), "Opens this saved connection.");
    EXPECT_EQ(narrow->connectButton()->objectName(), "manual-card.connect.p-1");
    EXPECT_EQ(narrow->connectButton()->accessibleName(), "Connect Office PC");
    EXPECT_EQ(narrow->moreButton()->objectName(), "manual-card.more.p-1");
    EXPECT_EQ(narrow->moreButton()->accessibleName(), "More actions for Office PC");
    QTest::mouseClick(narrow->tapArea(), Qt::LeftButton, {}, QPoint(30, 30));
    QTest::mouseClick(narrow->connectButton(), Qt::LeftButton);
    EXPECT_EQ(connects, 2);
    // The menu's items come from the caller each time it opens.
    QMetaObject::invokeMethod(narrow->moreButton()->menu(), "aboutToShow");
    QMetaObject::invokeMethod(narrow->moreButton()->menu(), "aboutToShow");
    EXPECT_EQ(menuBuilds, 2);
    EXPECT_EQ(narrow->moreButton()->menu()->actions().size(), 1);
}

TEST_P(HostViews, ManualRowConnectsOnlyFromItsButton) {
    int connects = 0;
    auto ssh = hostViewProfile(true);
    ssh.kind = ConnectionProfile::Kind::ssh;  // the certificate option counts for RDP only
    ssh.port = 22;
    auto* row = new ManualConnectionRow(
        ssh, false, [&] { ++connects; }, [](QMenu*) {}, root());
    layOut(root(), 700);
    EXPECT_EQ(row->objectName(), "manual-row.p-1");
    EXPECT_EQ(row->subtitle(), "office.example:22");
    EXPECT_EQ(row->certificateBadge(), nullptr);
    EXPECT_EQ(row->kindBadge()->label(), "SSH");
    EXPECT_EQ(row->connectButton()->objectName(), "manual-row.connect.p-1");
    EXPECT_EQ(row->moreButton()->objectName(), "manual-row.more.p-1");
    EXPECT_GE(row->connectButton()->height(), 44);
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(100, 10));
    EXPECT_EQ(connects, 0);
    QTest::mouseClick(row->connectButton(), Qt::LeftButton);
    EXPECT_EQ(connects, 1);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(row, &enter);
    EXPECT_EQ(hostHex(row->bottomLineColor()), hostHex(tokenColor(ZorvColorToken::accent, root(), 0.34)));
}

TEST_P(HostViews, SessionHistorySectionsAndNotices) {
    int refreshes = 0;
    auto* view =
        new SessionHistoryView({{"dev-1", "Studio"}}, [&] { ++refreshes; }, root(), {"en_US", "UTC"});
    layOut(root(), 600);
    EXPECT_EQ(view->section(), SessionHistoryModel::Section::loading);
    EXPECT_NE(named(view, "loading"), nullptr);

    SessionHistoryModel::State state;
    state.loadedOnce = true;
    state.error = "Couldn't refresh activity. Click Refresh to retry.";
    view->setState(state);
    EXPECT_NE(named(view, "empty"), nullptr);
    ASSERT_NE(view->noticeLine(), nullptr);
    EXPECT_EQ(view->noticeLine()->objectName(), "notice.error");
    EXPECT_EQ(named<ZorvSymbolView>(view->noticeLine(), "notice-symbol")->symbolName(),
              SymbolName("xmark.octagon.fill"));

    RemoteSessionDTO running;
    running.id = "s2";
    running.hostDeviceId = "dev-1";
    running.startedAt = wire::Date(std::chrono::seconds(1'765'700'000));
    RemoteSessionDTO ended = running;
    ended.id = "s1";
    ended.hostDeviceId.reset();
    ended.targetHost = "<b>10.0.0.9</b>";
    ended.endedAt = running.startedAt + std::chrono::seconds(30);
    state.sessions = {running, ended};
    view->setState(state);
    EXPECT_EQ(view->section(), SessionHistoryModel::Section::list);
    ASSERT_EQ(view->rows().size(), 2);
    EXPECT_EQ(view->rows()[0]->objectName(), "session-row.s2");
    EXPECT_EQ(named<ZorvStatusBadge>(view->rows()[0], "state-badge")->label(), "Active");
    EXPECT_EQ(named<ZorvStatusBadge>(view->rows()[1], "state-badge")->tone(), ZorvStatusTone::neutral);
    auto* host = named<OneLineLabel>(view->rows()[1], "host-name");
    EXPECT_EQ(host->text(), "<b>10.0.0.9</b>");  // shown as typed, never as markup
    EXPECT_EQ(named<QLabel>(view->rows()[1], "outcome")->textFormat(), Qt::PlainText);
    EXPECT_EQ(view->noticeLine()->objectName(), "notice.warning");
    EXPECT_EQ(named<ZorvSymbolView>(view->noticeLine(), "notice-symbol")->symbolName(),
              SymbolName("exclamationmark.triangle.fill"));

    state.error.reset();
    view->setState(state);
    EXPECT_EQ(view->noticeLine(), nullptr);
    QTest::mouseClick(named<QToolButton>(view, "session-history.refresh"), Qt::LeftButton);
    EXPECT_EQ(refreshes, 1);
}

}  // namespace
}  // namespace zorv
