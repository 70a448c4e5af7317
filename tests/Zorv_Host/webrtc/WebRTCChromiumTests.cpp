// The publisher against Debian's headless Chromium: the test serves a small page and a WebSocket
// for signalling on loopback, starts Chromium on the page, and the page plays the client: it offers
// to receive video, opens the control channel, exchanges JSON and ZMF1 messages, and reports what
// it decodes. Runs inside a network namespace with only loopback (the wrapper makes it), because
// Chromium prefers any other interface over loopback.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <deque>
#include <filesystem>

#include "Platform/Encoding.hpp"
#include "ZorvShared/Wire/ControlWireCodec.hpp"
#include "Zorv_Host/Media/GstWebRTC.hpp"
#include "Zorv_Host/Media/NV12Converter.hpp"
#include "Zorv_Host/Media/WebRTCPublisher.hpp"
#include "Zorv_Host/webrtc/RunUntil.hpp"
#include "support/webrtc/ChromiumProcess.hpp"

namespace zorv {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

const char* const kPage = R"HTML(<!doctype html><html><body><script>
const ws = new WebSocket("ws://" + location.host + "/ws");
const pc = new RTCPeerConnection({iceServers: []});
pc.addTransceiver("video", {direction: "recvonly"});
const dc = pc.createDataChannel("control");
dc.binaryType = "arraybuffer";
const enc = new TextEncoder();
const say = (m) => ws.send(JSON.stringify(m));
function b64(buf) { let s = ""; new Uint8Array(buf).forEach(b => s += String.fromCharCode(b)); return btoa(s); }
function frame(kind, header, payload) {
  const h = enc.encode(JSON.stringify(header));
  const out = new Uint8Array(10 + h.length + payload.length);
  out.set(enc.encode("ZMF1"), 0); out[4] = kind; out[5] = 0;
  new DataView(out.buffer).setUint32(6, h.length);
  out.set(h, 10); out.set(payload, 10 + h.length);
  return out;
}
dc.onopen = () => {
  dc.send(enc.encode(JSON.stringify({transferCapabilities: {_0: {binaryFramingVersion: 1, maxChunkBytes: 16000, supportsBase64Fallback: true}}})));
  dc.send(enc.encode(JSON.stringify({qualityMode: {_0: {mode: "low"}}})));
  dc.send(frame(3, {mime: "text/plain"}, enc.encode("from the browser")));
};
dc.onmessage = (e) => say({type: "dc", binary: typeof e.data !== "string",
                           data: typeof e.data === "string" ? btoa(e.data) : b64(e.data)});
pc.onicecandidate = (e) => { if (e.candidate && e.candidate.candidate)
  say({type: "candidate", candidate: e.candidate.candidate, sdpMid: e.candidate.sdpMid, sdpMLineIndex: e.candidate.sdpMLineIndex}); };
pc.onconnectionstatechange = () => say({type: "state", state: pc.connectionState});
setInterval(async () => {
  const stats = await pc.getStats();
  stats.forEach(r => { if (r.type === "inbound-rtp" && r.kind === "video")
    say({type: "video", framesDecoded: r.framesDecoded || 0, width: r.frameWidth || 0, height: r.frameHeight || 0,
         keyFramesDecoded: r.keyFramesDecoded || 0, keyFramesAsked: (r.pliCount || 0) + (r.firCount || 0)}); });
}, 250);
ws.onopen = async () => {
  const offer = await pc.createOffer();
  await pc.setLocalDescription(offer);
  say({type: "offer", sdp: offer.sdp});
};
ws.onmessage = async (m) => {
  const msg = JSON.parse(m.data);
  if (msg.type === "answer") await pc.setRemoteDescription({type: "answer", sdp: msg.sdp});
  if (msg.type === "candidate") await pc.addIceCandidate({candidate: msg.candidate, sdpMid: msg.sdpMid, sdpMLineIndex: msg.sdpMLineIndex});
};
</script></body></html>)HTML";

// Serves the page and one signalling WebSocket on loopback, on the test's io_context.
class SignalServer {
public:
    explicit SignalServer(asio::io_context& io) : io_(io), acceptor_(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        asio::co_spawn(io_, accept(), asio::detached);
    }
    unsigned short port() const { return acceptor_.local_endpoint().port(); }
    bool writing() const { return writing_; }
    // Nothing is written after this: a write started on a closed WebSocket stays parked inside the
    // stream and keeps it alive past the end of the test.
    void close() {
        closed_ = true;
        boost::system::error_code ec;
        acceptor_.close(ec);
        if (ws_) ws_->next_layer().close(ec);
    }
    void send(const nlohmann::json& message) {
        if (closed_) return;
        outbox_.push_back(message.dump());
        startDrain();
    }
    std::function<void(const nlohmann::json&)> onMessage;

private:
    Task<void> accept() {
        for (;;) {
            boost::system::error_code ec;
            tcp::socket socket = co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
        }
    }
    Task<void> serve(tcp::socket socket) {
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        boost::system::error_code ec;
        co_await http::async_read(socket, buffer, request, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        if (websocket::is_upgrade(request)) {
            ws_ = std::make_unique<websocket::stream<tcp::socket>>(std::move(socket));
            co_await ws_->async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            ready_ = true;
            startDrain();
            for (;;) {
                beast::flat_buffer in;
                co_await ws_->async_read(in, asio::redirect_error(asio::use_awaitable, ec));
                if (ec) co_return;
                auto message = nlohmann::json::parse(beast::buffers_to_string(in.data()), nullptr, false);
                if (onMessage && !message.is_discarded()) onMessage(message);
            }
        }
        http::response<http::string_body> response{request.target() == "/" ? http::status::ok : http::status::not_found, 11};
        response.set(http::field::content_type, "text/html");
        response.body() = request.target() == "/" ? kPage : "";
        response.prepare_payload();
        co_await http::async_write(socket, response, asio::redirect_error(asio::use_awaitable, ec));
        socket.shutdown(tcp::socket::shutdown_both, ec);
    }
    // One writer at a time: a WebSocket write started while another is in flight is parked inside the
    // stream and never resumed. The flag is set here, not inside the coroutine, because co_spawn only
    // queues it and two sends in a row would otherwise start two writers. Writes also wait for the
    // handshake: one started during it is parked the same way.
    void startDrain() {
        if (!ready_ || writing_ || closed_ || outbox_.empty()) return;
        writing_ = true;
        asio::co_spawn(io_, drain(), asio::detached);
    }
    Task<void> drain() {
        while (!outbox_.empty() && ready_ && !closed_) {
            std::string next = outbox_.front();
            outbox_.pop_front();
            boost::system::error_code ec;
            co_await ws_->async_write(asio::buffer(next), asio::redirect_error(asio::use_awaitable, ec));
            if (ec) break;
        }
        writing_ = false;
    }

    asio::io_context& io_;
    tcp::acceptor acceptor_;
    std::unique_ptr<websocket::stream<tcp::socket>> ws_;
    std::deque<std::string> outbox_;
    bool writing_ = false;
    bool closed_ = false;
    bool ready_ = false;  // the WebSocket handshake is done
};

using zorv::testing::runUntil;

TEST(WebRTCChromium, HandshakeDataChannelAndDecodedVideo) {
    if (::access(testing::ChromiumProcess::kPath, X_OK) != 0) GTEST_SKIP() << "SKIPPED LOUDLY: " << testing::ChromiumProcess::kPath << " is not installed";
    warmUpWebRTC();
    asio::io_context io;
    SignalServer server(io);

    WebRTCPublisher::Settings settings;
    settings.localAddresses = {"127.0.0.1"};
    settings.stillFrameRepeat = 250ms;  // as the host runs it
    auto publisher = WebRTCPublisher::create(io.get_executor(), {}, false, "S-browser", "D-host", nullptr, settings);
    ASSERT_TRUE(publisher);

    std::vector<ControlWireEvent> fromBrowser;  // what the page received on the channel
    std::vector<ControlMessage> controls;
    std::vector<std::pair<std::string, std::string>> clipboards;
    int framesDecoded = 0, width = 0, height = 0, keyFramesDecoded = 0, keyFramesAsked = 0;
    bool open = false, sawText = false;
    std::optional<Result<void, WebRTCPublisherError>> accepted;
    std::string answer;

    publisher->onLocalAnswer = [&](const std::string& sdp) {
        answer = sdp;
        server.send({{"type", "answer"}, {"sdp", sdp}});
    };
    publisher->onLocalCandidate = [&](const std::string& c, const std::optional<std::string>& mid, std::optional<std::int32_t> index) {
        nlohmann::json m{{"type", "candidate"}, {"candidate", c}, {"sdpMLineIndex", index.value_or(0)}};
        if (mid) m["sdpMid"] = *mid;
        server.send(m);
    };
    publisher->onDataChannelOpen = [&] { open = true; };
    publisher->onControlMessage = [&](const ControlMessage& m) { controls.push_back(m); };
    publisher->onBinaryClipboard = [&](const std::string& mime, const std::string& data) { clipboards.emplace_back(mime, data); };
    server.onMessage = [&](const nlohmann::json& m) {
        const std::string type = m.value("type", "");
        if (type == "offer") {
            asio::co_spawn(io, [&, sdp = m.value("sdp", "")]() -> Task<void> { accepted = co_await publisher->acceptRemoteOffer(sdp); },
                           asio::detached);
        } else if (type == "candidate") {
            std::optional<std::string> mid;
            if (m.contains("sdpMid") && m["sdpMid"].is_string()) mid = m["sdpMid"].get<std::string>();
            asio::co_spawn(io, [&, c = m.value("candidate", ""), mid, index = m.value("sdpMLineIndex", 0)]() -> Task<void> {
                auto r = co_await publisher->addRemoteCandidate(c, mid, index);
                EXPECT_TRUE(r.ok());
            }, asio::detached);
        } else if (type == "dc") {
            if (!m.value("binary", true)) sawText = true;
            auto bytes = base64Decode(m.value("data", ""));
            ASSERT_TRUE(bytes);
            auto event = ControlWireCodec::decode(std::string_view(*bytes));
            ASSERT_TRUE(event);
            fromBrowser.push_back(*event);
        } else if (type == "video") {
            framesDecoded = m.value("framesDecoded", 0);
            width = m.value("width", 0);
            height = m.value("height", 0);
            keyFramesDecoded = m.value("keyFramesDecoded", 0);
            keyFramesAsked = m.value("keyFramesAsked", 0);
        }
    };

    // The screen is captured before the browser offers, as the host's capture is.
    publisher->ingestPixelBuffer(std::make_shared<rtc::PixelBuffer>(makeSolidBGRA(1280, 720, 200, 0, 60)), 0);
    testing::ChromiumProcess chromium("http://127.0.0.1:" + std::to_string(server.port()) + "/");
    ASSERT_TRUE(chromium.started());

    ASSERT_TRUE(runUntil(io, [&] { return accepted.has_value(); })) << "no offer from the browser";
    ASSERT_TRUE(accepted->ok()) << accepted->error().description();
    EXPECT_NE(answer.find("a=ssrc:"), std::string::npos);
    ASSERT_TRUE(runUntil(io, [&] { return open; })) << "the browser's channel never opened";

    // The browser's messages arrive decoded; the host's first message is its capabilities.
    ASSERT_TRUE(runUntil(io, [&] { return !controls.empty() && !clipboards.empty() && !fromBrowser.empty(); }));
    ASSERT_TRUE(controls[0].as<ControlMessage::QualityMode>());
    EXPECT_EQ(controls[0].as<ControlMessage::QualityMode>()->mode, ControlMessage::QualityMode::Mode::low);
    EXPECT_EQ(clipboards[0], std::pair(std::string("text/plain"), std::string("from the browser")));
    ASSERT_TRUE(fromBrowser[0].as<ControlMessage>());
    ASSERT_TRUE(fromBrowser[0].as<ControlMessage>()->as<ControlMessage::TransferCapabilities>());

    ControlMessage::CursorHint hint;
    hint.x = 0.5;
    hint.y = 0.5;
    hint.visible = true;
    EXPECT_TRUE(publisher->sendControl(ControlMessage(hint)));
    ControlMessage::Clipboard fallback;
    fallback.mime = "text/plain";
    fallback.base64 = "aG9zdA==";
    EXPECT_TRUE(publisher->sendChunk(*ControlWireCodec::encodeClipboard("text/plain", "host"), ControlMessage(fallback)));
    ASSERT_TRUE(runUntil(io, [&] { return fromBrowser.size() >= 3; }));
    EXPECT_TRUE(fromBrowser[1].as<ControlMessage>() && fromBrowser[1].as<ControlMessage>()->as<ControlMessage::CursorHint>());
    ASSERT_TRUE(fromBrowser[2].as<ControlWireEvent::Clipboard>());
    EXPECT_EQ(fromBrowser[2].as<ControlWireEvent::Clipboard>()->data, "host");
    EXPECT_FALSE(sawText);

    // A still picture: the one captured before the offer is the browser's first frame, and it
    // decodes whole, so the browser does not keep asking for key frames. (One it could not take
    // whole, say a key frame whose parameter sets arrive as a frame of their own, made it ask
    // again for each key frame it got: on a still picture, a key frame every few milliseconds.)
    ASSERT_TRUE(runUntil(io, [&] { return framesDecoded >= 1; })) << "the still picture never showed";
    runUntil(
        io, [] { return false; }, 2s);
    EXPECT_LE(keyFramesAsked, 1) << "key frames asked for in 2 s of a still picture";
    EXPECT_LE(keyFramesDecoded, 3) << "of " << framesDecoded << " frames decoded";

    // Video: Chromium decodes frames of the fed size.
    int index = 1;
    asio::steady_timer timer(io);
    std::function<void()> tick = [&] {
        timer.expires_after(33ms);
        timer.async_wait([&](boost::system::error_code ec) {
            if (ec) return;
            auto f = std::make_shared<rtc::PixelBuffer>(makeSolidBGRA(1280, 720, 200, static_cast<std::uint8_t>(index * 3), 60));
            publisher->ingestPixelBuffer(f, index++ / 30.0);
            tick();
        });
    };
    tick();
    const int stillFrames = framesDecoded;
    ASSERT_TRUE(runUntil(io, [&] { return framesDecoded >= stillFrames + 10; }))
        << "decoded " << framesDecoded;
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 720);
    timer.cancel();
    // Teardown as the session does it: callbacks first, then the connection, then the signalling.
    publisher->onLocalAnswer = nullptr;
    publisher->onLocalCandidate = nullptr;
    publisher->onDataChannelOpen = nullptr;
    publisher->onControlMessage = nullptr;
    publisher->onBinaryClipboard = nullptr;
    publisher->pc()->close();
    ASSERT_TRUE(runUntil(io, [&] { return !server.writing(); }));
    server.close();
    io.restart();
    io.poll();
}

}  // namespace
}  // namespace zorv
