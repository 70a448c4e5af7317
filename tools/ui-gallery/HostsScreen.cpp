#include "HostsScreen.hpp"

#include <chrono>

#include <QBuffer>
#include <QGridLayout>
#include <QImage>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>

#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"
#include "ZorvShared/Hosts/ManualConnectionPresentation.hpp"
#include "ZorvShared/Hosts/Views/HostDetailModePicker.hpp"
#include "ZorvShared/Hosts/Views/HostRowView.hpp"
#include "ZorvShared/Hosts/Views/HostTileView.hpp"
#include "ZorvShared/Hosts/Views/ManualConnectionCard.hpp"
#include "ZorvShared/Hosts/Views/ManualConnectionRow.hpp"
#include "ZorvShared/Hosts/Views/SessionHistoryView.hpp"
#include "tests/support/hosts/TestProfiles.hpp"

namespace zorv {

namespace {

// A small desktop picture standing in for a host's uploaded snapshot.
std::string sampleSnapshot() {
    QImage image(320, 200, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 320, 200);
    sky.setColorAt(0, QColor("#1E3A8A"));
    sky.setColorAt(1, QColor("#0EA5E9"));
    p.fillRect(image.rect(), sky);
    p.fillRect(QRect(0, 0, 320, 10), QColor(255, 255, 255, 200));
    p.fillRect(QRect(40, 40, 150, 100), QColor("#F8FAFC"));
    p.fillRect(QRect(40, 40, 150, 14), QColor("#CBD5E1"));
    p.fillRect(QRect(150, 80, 130, 90), QColor("#FEF3C7"));
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 80);
    return bytes.toStdString();
}

Device galleryHost(const char* id, const char* name, DeviceKind kind, std::optional<std::string> model = {}) {
    Device d;
    d.id = id;
    d.name = name;
    d.kind = kind;
    d.modelIdentifier = std::move(model);
    return d;
}

QWidget* sectionTitle(const char* text) {
    return new ZorvLabel(text, ZorvTypography::sectionTitle, color(ZorvColorToken::textPrimary));
}

}  // namespace

QWidget* makeHostsScreen() {
    auto* screen = new QWidget;
    screen->setAutoFillBackground(true);
    auto* page = new QVBoxLayout(screen);
    page->setContentsMargins(24, 24, 24, 24);
    page->setSpacing(14);

    const auto now = std::chrono::system_clock::now();
    struct HostSample {
        Device device;
        HostTileStatus status;
        bool snapshot;
    };
    const HostSample hosts[] = {
        {galleryHost("h1", "Studio Mac", DeviceKind::hostMac, "Mac14,2"),
         HostTileStatus(true, now, true, true, true, DeviceTrustStatus::trusted), true},
        {galleryHost("h2", "Render Node", DeviceKind::hostWindows),
         HostTileStatus(true, now, false, false, false, DeviceTrustStatus::pending), false},
        {galleryHost("h3", "Office iMac", DeviceKind::hostMac, "iMac21,1"),
         HostTileStatus(false, now - std::chrono::hours(5), false, false, false, DeviceTrustStatus::trusted), false},
        {galleryHost("h4", "New Mac mini", DeviceKind::hostMac),
         HostTileStatus(false, std::nullopt, false, false, false, DeviceTrustStatus::trusted), false},
        {galleryHost("h5", "Old Laptop", DeviceKind::hostMac, "MacBookPro16,1"),
         HostTileStatus(true, now, false, false, true, DeviceTrustStatus::blocked), false},
    };
    const std::string snapshot = sampleSnapshot();

    page->addWidget(sectionTitle("Hosts"));
    auto* tiles = new QGridLayout;
    tiles->setSpacing(14);
    int i = 0;
    for (const auto& h : hosts) {
        auto* tile = new HostTileView(h.device, h.status, h.snapshot ? std::optional(snapshot) : std::nullopt,
                                      HostTileView::defaultCardWidth, [] {});
        tile->setFixedWidth(static_cast<int>(tile->cardWidth()));
        tiles->addWidget(tile, 0, i++, Qt::AlignTop | Qt::AlignLeft);
    }
    tiles->setColumnStretch(i, 1);
    page->addLayout(tiles);
    for (const auto& h : hosts)
        page->addWidget(new HostRowView(h.device, h.status, h.snapshot ? std::optional(snapshot) : std::nullopt,
                                        [] {}, [] {}));
    auto* picker = new HostDetailModePicker(HostDetailMode::app, [](HostDetailMode) {});
    page->addWidget(picker);

    page->addWidget(sectionTitle("Saved connections"));
    const wire::Date saved = std::chrono::system_clock::now() - std::chrono::hours(3);
    std::vector<ConnectionProfile> profiles = {
        testProfile("p1", "Office PC", ConnectionProfile::Kind::rdp, "office.example.com", 3389, saved),
        testProfile("p2", "Build box", ConnectionProfile::Kind::ssh, "build.local", 22, saved),
        testProfile("p3", "Lab screen", ConnectionProfile::Kind::vnc, "fe80::1", 5900, saved),
        testProfile("p4", "build box", ConnectionProfile::Kind::ssh, "10.0.0.12", 2222, saved),
    };
    profiles[0].options.rdpIgnoreCert = true;
    const auto duplicates = ManualConnectionPresentation::duplicateNameProfileIDs(profiles);
    auto fillMenu = [](QMenu* menu) {
        menu->addAction("Edit");
        menu->addAction("Delete");
    };
    auto* cards = new QHBoxLayout;
    cards->setSpacing(14);
    for (const auto& p : profiles)
        cards->addWidget(new ManualConnectionCard(p, duplicates.count(p.id) > 0, 248, [] {}, fillMenu), 0, Qt::AlignTop);
    cards->addStretch(1);
    page->addLayout(cards);
    for (const auto& p : profiles) page->addWidget(new ManualConnectionRow(p, duplicates.count(p.id) > 0, [] {}, fillMenu));

    auto start = wire::Date(std::chrono::seconds(1'765'700'000));
    std::vector<RemoteSessionDTO> sessions(4);
    sessions[0].id = "s4";
    sessions[0].hostDeviceId = "h1";
    sessions[0].profileKind = "vnc";
    sessions[0].startedAt = start;
    sessions[1].id = "s3";
    sessions[1].hostDeviceId = "h3";
    sessions[1].startedAt = start - std::chrono::hours(26);
    sessions[1].endedAt = sessions[1].startedAt + std::chrono::minutes(65);
    sessions[1].disconnectLabel = "Host went to sleep";
    sessions[1].confidenceState = "relay_failed";
    sessions[2].id = "s2";
    sessions[2].profileKind = "RDP";
    sessions[2].targetHost = "office.example.com";
    sessions[2].startedAt = start - std::chrono::hours(50);
    sessions[2].endedAt = sessions[2].startedAt + std::chrono::seconds(20);
    sessions[2].disconnectLabel = "Refused: host busy";
    sessions[2].confidenceState = "host_busy";
    sessions[3].id = "s1";
    sessions[3].profileKind = "ssh";
    sessions[3].startedAt = start - std::chrono::hours(80);
    sessions[3].endedAt = sessions[3].startedAt + std::chrono::minutes(12);
    auto* history = new SessionHistoryPanel({{"h1", "Studio Mac"}, {"h3", "Office iMac"}}, [] {}, nullptr,
                                            {"en_US", "UTC"});
    SessionHistoryModel::State state;
    state.sessions = sessions;
    state.loadedOnce = true;
    state.error = "Couldn't refresh activity. Click Refresh to retry.";
    history->view()->setState(state);
    page->addWidget(history);
    page->addStretch(1);
    return screen;
}

}  // namespace zorv
