#include "ComponentSheet.hpp"

#include "GalleryBackdrops.hpp"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "ZorvShared/DesignSystem/Views/AnnotationOverlay.hpp"
#include "ZorvShared/DesignSystem/Views/ArcMenu.hpp"
#include "ZorvShared/DesignSystem/Views/SessionStatsOverlay.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvDeviceStatusDot.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvFormField.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvLiveStatus.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvPrimaryButton.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvSidebar.hpp"

namespace zorv {

namespace {

ZorvLabel* heading(const QString& text, QWidget* parent) {
    return new ZorvLabel(text, ZorvTypography::sectionTitle, color(ZorvColorToken::textPrimary), parent);
}

void drag(QWidget* w, std::initializer_list<QPointF> points) {
    bool first = true;
    for (const QPointF& pt : points) {
        QMouseEvent e(first ? QEvent::MouseButtonPress : QEvent::MouseMove, pt, w->mapToGlobal(pt),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
        first = false;
    }
    const QPointF last = *(points.end() - 1);
    QMouseEvent up(QEvent::MouseButtonRelease, last, w->mapToGlobal(last), Qt::LeftButton, Qt::NoButton,
                   Qt::NoModifier);
    QApplication::sendEvent(w, &up);
}

}  // namespace

QWidget* makeComponentSheet() {
    auto* sheet = new TokenCanvas(ZorvColorToken::canvas);
    sheet->setObjectName(QStringLiteral("ComponentSheet"));
    auto* grid = new QGridLayout(sheet);
    grid->setContentsMargins(24, 24, 24, 24);
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(16);

    // Left column: buttons, dots, live status, form field, statistics.
    auto* left = new QVBoxLayout;
    left->setSpacing(16);
    left->addWidget(heading(QStringLiteral("Buttons and dots"), sheet));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addWidget(new ZorvPrimaryButton(QStringLiteral("Connect")));
    auto* pressed = new ZorvPrimaryButton(QStringLiteral("Pressed"));
    pressed->motion().setOverride(true);  // the pressed look at once, not its first frame
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(pressed, &press);
    buttons->addWidget(pressed);
    auto* disabled = new ZorvPrimaryButton(QStringLiteral("Disabled"));
    disabled->setEnabled(false);
    buttons->addWidget(disabled);
    buttons->addWidget(new ZorvDeviceStatusDot(true, 12, color(ZorvColorToken::surface)));
    buttons->addWidget(new ZorvDeviceStatusDot(false, 12, color(ZorvColorToken::surface)));
    buttons->addStretch(1);
    left->addLayout(buttons);
    left->addWidget(new ZorvPrimaryButton(QStringLiteral("Continue"), true));

    left->addWidget(heading(QStringLiteral("Live status"), sheet));
    auto* live = new QHBoxLayout;
    live->setSpacing(8);
    for (const auto& state : {LiveConnectionState::connected(), LiveConnectionState::connecting(),
                              LiveConnectionState::disconnected(), LiveConnectionState::authRevoked(),
                              LiveConnectionState::failed("timeout")})
        live->addWidget(new ZorvLiveStatusIndicator(state, [] {}));
    live->addStretch(1);
    left->addLayout(live);

    left->addWidget(heading(QStringLiteral("Form field with an error"), sheet));
    auto* edit = new QLineEdit(QStringLiteral("zorv.example"));
    left->addWidget(new ZorvFormField(QStringLiteral("Zorv server URL"),
                                      QStringLiteral("Hidden by the error"),
                                      QStringLiteral("Enter a full https:// address."), edit));

    left->addWidget(heading(QStringLiteral("Session statistics"), sheet));
    auto* stats = new QHBoxLayout;
    stats->setSpacing(12);
    stats->addWidget(new SessionStatsOverlay(std::nullopt), 0, Qt::AlignTop);
    StatsOverlaySample sample;
    sample.connectionPath = "relay-udp via turn.example.net:3478 (srflx → relay, IPv4, long path wording)";
    sample.rttMs = 23.6;
    sample.packetLossPct = 0.5;
    sample.bitrateKbps = 2500;
    sample.fps = 29.97;
    sample.codec = "H264";
    sample.resolution = "1920x1080";
    sample.turnRelay = true;
    sample.relayBytesReceived = 1536;
    sample.relayBytesSent = 12'000'000;
    stats->addWidget(new SessionStatsOverlay(sample), 0, Qt::AlignTop);
    stats->addStretch(1);
    left->addLayout(stats);
    left->addStretch(1);
    grid->addLayout(left, 0, 0);

    // Middle: the sidebar.
    auto* sidebarFrame = new TokenCanvas(ZorvColorToken::surface, sheet);
    sidebarFrame->setFixedSize(260, 560);
    auto* sidebarLayout = new QVBoxLayout(sidebarFrame);
    sidebarLayout->setContentsMargins(0, 0, 0, 0);
    ZorvSidebarConfig config;
    config.selection = SidebarSelection::folder("Work/Servers/Prod");
    config.nearbyCount = 2;
    config.linksCount = 0;
    config.devicesCount = 5;
    config.folders = {"Work", "Work/Servers", "Work/Servers/Prod", "Home"};
    config.showsFolders = true;
    config.liveState = LiveConnectionState::connecting();
    sidebarLayout->addWidget(new ZorvSidebar(config, sidebarFrame));
    grid->addWidget(sidebarFrame, 0, 1, Qt::AlignTop);

    // Right: the session menu (open, one toggle on) and the annotation overlay over a fake session.
    auto* right = new QVBoxLayout;
    right->setSpacing(16);
    auto* menuHost = new FakeSession(sheet);
    menuHost->setObjectName(QStringLiteral("ComponentSheet.menuHost"));
    menuHost->setFixedSize(390, 420);
    static bool audioOn = true;
    std::vector<ArcMenuItem> items;
    items.push_back(ArcMenuItem::action("keyboard", "Send Ctrl+Alt+Del", std::nullopt, [] {}));
    items.push_back(ArcMenuItem::toggle(
        "speaker.wave.2", "Audio", std::nullopt, [] { return audioOn; }, [](bool v) { audioOn = v; }, false));
    items.push_back(
        ArcMenuItem::submenu("rectangle.3.group", "Shortcuts", std::nullopt,
                             {ArcMenuItem::action("magnifyingglass", "Spotlight", std::nullopt, [] {})}));
    items.push_back(
        ArcMenuItem::action("arrow.up.left.and.arrow.down.right", "Full Screen", std::nullopt, [] {}));
    auto* menu = new ArcMenu(menuHost, std::move(items), QColor(0x25, 0x63, 0xEB));
    menu->motion().setOverride(true);  // the open menu at rest
    menu->tapAnchor();
    right->addWidget(menuHost);

    auto* drawHost = new FakeSession(sheet);
    drawHost->setFixedSize(560, 240);
    auto* overlay = new AnnotationOverlay([](const AnnotationStroke&) {}, [] {}, drawHost);
    overlay->setGeometry(drawHost->rect());
    drag(overlay, {{40, 40}, {90, 70}, {150, 50}, {210, 90}});
    overlay->setPaletteColor(AnnotationOverlay::swatches()[3]);
    overlay->setLineWidth(8);
    drag(overlay, {{60, 140}, {160, 120}, {300, 150}});
    right->addStretch(1);
    grid->addLayout(right, 0, 2);
    grid->addWidget(drawHost, 1, 0, Qt::AlignLeft | Qt::AlignTop);
    return sheet;
}

}  // namespace zorv
