#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <boost/asio/io_context.hpp>

#include "Platform/Clock.hpp"
#include "UiTestSupport.hpp"
#include "ZorvShared/Viewers/RFBViewerModel.hpp"
#include "ZorvShared/Viewers/Views/ProtocolViewer.hpp"
#include "ZorvShared/Viewers/Views/RFBMacCanvasView.hpp"
#include "ZorvShared/Viewers/Views/RFBViewerView.hpp"
#include "support/rfb/PipeRFBTransport.hpp"

namespace zorv {
namespace {

using uitest::named;
namespace asio = boost::asio;

ConnectionProfile vncProfile(bool viewOnly = false) {
    ConnectionProfile p;
    p.id = "p1";
    p.kind = ConnectionProfile::Kind::vnc;
    p.host = "mac.local";
    p.port = 5900;
    if (viewOnly) p.options.vncViewOnly = true;
    return p;
}

QString text(const QWidget* root, const char* name) {
    auto* l = named<QLabel>(root, name);
    return l ? l->text() : QStringLiteral("<missing>");
}

TEST(RFBViewerView, FacesFollowTheState) {
    uitest::app();
    struct Case {
        RFBState state;
        bool viewOnly;
        RFBViewerView::Face face;
        std::vector<std::pair<const char*, QString>> texts;
        bool reasonShown;
        bool viewOnlyShown;
    };
    const std::vector<Case> cases = {
        {RFBState{RFBState::Idle{}},
         false,
         RFBViewerView::Face::connecting,
         {{"rfb-viewer.status.title", "Connecting…"}, {"rfb-viewer.status.subtitle", "mac.local:5900"}},
         false,
         false},
        {RFBState{RFBState::Handshaking{}},
         false,
         RFBViewerView::Face::connecting,
         {{"rfb-viewer.status.title", "Connecting…"}},
         false,
         false},
        {RFBState{RFBState::Authorising{}},
         false,
         RFBViewerView::Face::authorising,
         {{"rfb-viewer.status.title", "Authorising…"},
          {"rfb-viewer.status.subtitle", "Verifying VNC credentials"}},
         false,
         false},
        {RFBState{RFBState::Connected{"", 1920, 1080}},
         true,
         RFBViewerView::Face::connected,
         {{"rfb-viewer.bar.name", "mac.local"}, {"rfb-viewer.bar.size", "1920×1080"}},
         false,
         true},
        {RFBState{RFBState::Connected{"<b>Desk</b>", 800, 600}},
         false,
         RFBViewerView::Face::connected,
         {{"rfb-viewer.bar.name", "<b>Desk</b>"}},
         false,
         false},
        {RFBState{RFBState::Disconnected{"Timed out before the remote screen was ready"}},
         false,
         RFBViewerView::Face::disconnected,
         {{"rfb-viewer.disconnected.reason", "Timed out before the remote screen was ready"}},
         true,
         false},
        {RFBState{RFBState::Disconnected{}}, false, RFBViewerView::Face::disconnected, {}, false, false},
    };
    for (const auto& c : cases) {
        RFBViewerView view(vncProfile(c.viewOnly), true, [] {});
        view.resize(640, 400);
        view.show();
        view.setState(c.state);
        QApplication::processEvents();
        EXPECT_EQ(view.face(), c.face);
        for (const auto& [name, expected] : c.texts) EXPECT_EQ(text(&view, name), expected) << name;
        EXPECT_EQ(named<QLabel>(&view, "rfb-viewer.disconnected.reason")->isVisibleTo(&view), c.reasonShown);
        EXPECT_EQ(named<QLabel>(&view, "rfb-viewer.bar.view-only") != nullptr, c.viewOnlyShown);
        // Server texts are shown as they are, never as markup.
        EXPECT_EQ(named<QLabel>(&view, "rfb-viewer.bar.name")->textFormat(), Qt::PlainText);
    }
    RFBViewerView bare(vncProfile(), false, [] {});
    bare.setState(RFBState{RFBState::Connected{"d", 1, 1}});
    EXPECT_FALSE(named<QWidget>(&bare, "rfb-viewer.bar")->isVisibleTo(&bare));
}

// A viewer screen bound to a model whose client talks to a pipe the test speaks as the server. The
// io_context runs on the test's thread between Qt event rounds.
class BoundViewer : public ::testing::Test {
protected:
    asio::io_context io;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::shared_ptr<testing::PipeRFBTransport> pipe =
        std::make_shared<testing::PipeRFBTransport>(io.get_executor());
    std::shared_ptr<RFBViewerModel> model;
    std::unique_ptr<RFBViewerView> view;
    int leaves = 0;

    void SetUp() override {
        uitest::app();
        model = RFBViewerModel::create(
            {io.get_executor(), clock, nullptr, nullptr, std::make_shared<InMemoryCredentialLookup>()},
            vncProfile(), pipe);
        view = std::make_unique<RFBViewerView>(vncProfile(), true, [this] { ++leaves; });
        view->resize(400, 300);
        view->show();
        view->bindModel(model, io.get_executor());
        pump();
    }
    void TearDown() override {
        view.reset();
        pump();
    }
    void pump() {
        for (int i = 0; i < 5; ++i) {
            io.restart();
            io.poll();
            QApplication::processEvents();
        }
    }
    static std::string be16(int v) {
        return {static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
    }
    // Accepts None with a 200 × 100 screen, then paints it.
    void connect() {
        std::string pf;
        for (auto b : RFBPixelFormat::bgra32.wireBytes()) pf.push_back(static_cast<char>(b));
        pipe->feed("RFB 003.008\n" + std::string("\x01\x01\0\0\0\0", 6) + be16(200) + be16(100) + pf +
                   std::string("\0\0\0\x04", 4) + "desk");
        pump();
        ASSERT_EQ(view->face(), RFBViewerView::Face::connected);
        pipe->writes.clear();
    }
    // The client messages of one kind that reached the server.
    std::vector<std::string> sent(char type) {
        std::vector<std::string> out;
        for (const auto& w : pipe->writes)
            if (!w.empty() && w[0] == type) out.push_back(w);
        return out;
    }
    static std::string pointer(int mask, int x, int y) {
        return std::string(1, '\x05') + static_cast<char>(mask) + be16(x) + be16(y);
    }
    static std::string keyEvent(std::uint32_t sym, bool down) {
        return std::string(1, '\x04') + static_cast<char>(down ? 1 : 0) + std::string(2, '\0') +
               be16(static_cast<int>(sym >> 16)) + be16(static_cast<int>(sym & 0xFFFF));
    }
};

TEST_F(BoundViewer, MouseEventsBecomePointerMessages) {
    connect();
    RFBMacCanvasView* canvas = view->canvas();
    // 400 × 300 showing 200 × 100 with fit: the picture is 400 × 200 with 50-point bars above and below.
    ASSERT_EQ(canvas->contentRect(), QRectF(0, 50, 400, 200));
    QTest::mousePress(canvas, Qt::LeftButton, {}, QPoint(100, 150));
    QTest::mousePress(canvas, Qt::RightButton, {}, QPoint(100, 150));
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, QPoint(100, 150));
    QTest::mouseMove(canvas, QPoint(200, 10));  // in the bar above: clamped to the top row
    QWheelEvent wheel(QPointF(400, 250), canvas->mapToGlobal(QPointF(400, 250)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(canvas, &wheel);
    pump();
    const std::vector<std::string> expected = {
        pointer(1, 50, 50), pointer(5, 50, 50),        pointer(4, 50, 50),
        pointer(4, 100, 0), pointer(4 | 16, 200, 100), pointer(4, 200, 100),
    };
    EXPECT_EQ(sent('\x05'), expected);
}

TEST_F(BoundViewer, KeysAndCombinationsBecomeKeyEvents) {
    connect();
    RFBMacCanvasView* canvas = view->canvas();
    canvas->setFocus();
    QTest::keyPress(canvas, Qt::Key_Shift);
    QTest::keyPress(canvas, Qt::Key_Shift, Qt::ShiftModifier);  // auto-repeat of a held modifier
    QTest::keyClick(canvas, Qt::Key_A, Qt::ShiftModifier);
    QTest::keyRelease(canvas, Qt::Key_Shift);
    // A shortcut override is taken, so Control+Q arrives as presses and releases.
    QKeyEvent override(QEvent::ShortcutOverride, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(QApplication::sendEvent(canvas, &override));
    EXPECT_TRUE(override.isAccepted());
    QTest::keyPress(canvas, Qt::Key_Control);
    QTest::keyClick(canvas, Qt::Key_Q, Qt::ControlModifier, {});
    QTest::keyRelease(canvas, Qt::Key_Control);
    QTest::keyClick(canvas, Qt::Key_Return);
    QTest::keyClick(canvas, Qt::Key_Tab);  // stays in the canvas
    // A key that types é: the toolkit names it by its capital, the text says what it types.
    QKeyEvent ePress(QEvent::KeyPress, Qt::Key_Eacute, Qt::NoModifier, QStringLiteral("\u00e9"));
    QKeyEvent eRelease(QEvent::KeyRelease, Qt::Key_Eacute, Qt::NoModifier, QStringLiteral("\u00e9"));
    QApplication::sendEvent(canvas, &ePress);
    QApplication::sendEvent(canvas, &eRelease);
    pump();
    const std::vector<std::string> expected = {
        keyEvent(0xFFE1, true), keyEvent(0x41, true),    keyEvent(0x41, false),  keyEvent(0xFFE1, false),
        keyEvent(0xFFE3, true), keyEvent(0x71, true),    keyEvent(0x71, false),  keyEvent(0xFFE3, false),
        keyEvent(0xFF0D, true), keyEvent(0xFF0D, false), keyEvent(0xFF09, true), keyEvent(0xFF09, false),
        keyEvent(0xE9, true),   keyEvent(0xE9, false),
    };
    EXPECT_EQ(sent('\x04'), expected);
}

TEST_F(BoundViewer, CancelDisconnectsTheClientAndLeavesOnce) {
    pipe->feed("RFB 003.008\n");
    pump();
    ASSERT_EQ(view->face(), RFBViewerView::Face::authorising);
    QTest::mouseClick(named<QPushButton>(view.get(), "rfb-viewer.cancel"), Qt::LeftButton);
    pump();
    EXPECT_EQ(leaves, 1);
    EXPECT_TRUE(pipe->isClosed());
    EXPECT_EQ(view->face(), RFBViewerView::Face::disconnected);
}

TEST_F(BoundViewer, CanvasRedrawsOnlyForANewGenerationAndDisplayModeReachesTheModel) {
    connect();
    const auto generation = view->canvas()->lastGeneration();
    EXPECT_GT(generation, 0u);
    view->canvas()->pushFramebuffer(model->frameBuffer());
    EXPECT_EQ(view->canvas()->lastGeneration(), generation);
    view->setDisplayMode(RFBDisplayMode::fill);
    view->setZoomResetTick(0);  // the first value only records
    view->setZoomResetTick(5);
    pump();
    EXPECT_EQ(model->displayMode(), RFBDisplayMode::fill);
    EXPECT_EQ(model->zoomResetSignal(), 1u);
    EXPECT_EQ(view->canvas()->contentRect(), QRectF(-100, 0, 600, 300));
}

TEST(ProtocolViewer, PlaceholderWithoutABuilderAndTheLatestBuilderOtherwise) {
    uitest::app();
    ProtocolViewerRegistry registry;
    int leaves = 0;
    {
        ProtocolViewer viewer(registry, vncProfile(), [&] { ++leaves; });
        EXPECT_EQ(text(&viewer, "protocol-viewer.title"), "VNC");
        EXPECT_EQ(ProtocolViewer::placeholderSymbol(ConnectionProfile::Kind::vnc),
                  SymbolName("rectangle.inset.filled"));
        QTest::mouseClick(named<QPushButton>(&viewer, "protocol-viewer.disconnect"), Qt::LeftButton);
        EXPECT_EQ(leaves, 1);
    }
    std::optional<ConnectionProfile> seen;
    std::function<void()> leave;
    registry.registerBuilder(ConnectionProfile::Kind::ssh,
                             [](const ConnectionProfile&, std::function<void()>, QWidget* parent) {
                                 return new QLabel("first", parent);
                             });
    registry.registerBuilder(
        ConnectionProfile::Kind::ssh,
        [&](const ConnectionProfile& p, std::function<void()> onDisconnect, QWidget* parent) {
            seen = p;
            leave = std::move(onDisconnect);
            return new QLabel("second", parent);
        });
    ConnectionProfile ssh = vncProfile();
    ssh.kind = ConnectionProfile::Kind::ssh;
    ProtocolViewer viewer(registry, ssh, [&] { ++leaves; });
    EXPECT_EQ(static_cast<QLabel*>(viewer.content())->text(), "second");
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->id, ssh.id);
    EXPECT_EQ(seen->kind, ConnectionProfile::Kind::ssh);
    leave();
    EXPECT_EQ(leaves, 2);
}

}  // namespace
}  // namespace zorv
