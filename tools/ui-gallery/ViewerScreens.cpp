#include "ViewerScreens.hpp"

#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ZorvShared/Viewers/RFBFrameBuffer.hpp"
#include "ZorvShared/Viewers/Views/ProtocolViewer.hpp"
#include "ZorvShared/Viewers/Views/RFBMacCanvasView.hpp"
#include "ZorvShared/Viewers/Views/RFBViewerView.hpp"

namespace zorv {

namespace {

ConnectionProfile sampleProfile() {
    ConnectionProfile p;
    p.id = "gallery";
    p.kind = ConnectionProfile::Kind::vnc;
    p.host = "studio-mac.local";
    p.port = 5900;
    p.options.vncViewOnly = true;
    return p;
}

// A desktop-like picture: a blue gradient with a lighter window.
RFBFrameBuffer samplePicture() {
    RFBFrameBuffer fb;
    constexpr int w = 320, h = 200;
    fb.apply(FrameBufferDelta{FrameBufferDelta::Resize{w, h, "Studio"}});
    std::string pixels;
    pixels.reserve(w * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool window = x > 60 && x < 260 && y > 40 && y < 160;
            const int title = y > 40 && y < 52;
            pixels.push_back(static_cast<char>(window ? 235 : 120 + y / 2));
            pixels.push_back(static_cast<char>(window ? (title ? 220 : 235) : 70 + x / 8));
            pixels.push_back(static_cast<char>(window ? (title ? 220 : 235) : 40));
            pixels.push_back(static_cast<char>(255));
        }
    fb.apply(FrameBufferDelta{FrameBufferDelta::Pixels{0, 0, w, h, std::move(pixels)}});
    return fb;
}

QWidget* captioned(const QString& caption, QWidget* screen) {
    auto* box = new QWidget;
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(6);
    auto* label = new QLabel(caption);
    label->setObjectName("gallery.caption");
    v->addWidget(label);
    screen->setFixedSize(380, 250);
    v->addWidget(screen);
    return box;
}

}  // namespace

QWidget* makeViewerScreens() {
    auto* sheet = new QWidget;
    sheet->setObjectName("gallery.viewers");
    sheet->setAutoFillBackground(true);
    auto* grid = new QGridLayout(sheet);
    grid->setContentsMargins(20, 20, 20, 20);
    grid->setSpacing(16);

    auto* connecting = new RFBViewerView(sampleProfile(), true, [] {});
    connecting->setState(RFBState{RFBState::Connecting{}});
    grid->addWidget(captioned("Connecting", connecting), 0, 0);

    auto* authorising = new RFBViewerView(sampleProfile(), true, [] {});
    authorising->setState(RFBState{RFBState::Authorising{}});
    grid->addWidget(captioned("Authorising", authorising), 0, 1);

    auto* connected = new RFBViewerView(sampleProfile(), true, [] {});
    connected->setState(RFBState{RFBState::Connected{"Studio", 1920, 1080}});
    connected->canvas()->pushFramebuffer(samplePicture());
    grid->addWidget(captioned("Connected, view-only", connected), 0, 2);

    auto* ended = new RFBViewerView(sampleProfile(), true, [] {});
    ended->setState(RFBState{RFBState::Disconnected{"VNC authentication failed: Authentication failure"}});
    grid->addWidget(captioned("Disconnected", ended), 1, 0);

    ConnectionProfile ssh = sampleProfile();
    ssh.kind = ConnectionProfile::Kind::ssh;
    static const ProtocolViewerRegistry emptyRegistry;
    grid->addWidget(captioned("No viewer registered (SSH)", new ProtocolViewer(emptyRegistry, ssh, [] {})), 1,
                    1);
    ConnectionProfile rdp = sampleProfile();
    rdp.kind = ConnectionProfile::Kind::rdp;
    grid->addWidget(captioned("No viewer registered (RDP)", new ProtocolViewer(emptyRegistry, rdp, [] {})), 1,
                    2);
    return sheet;
}

}  // namespace zorv
