#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "Platform/Clock.hpp"
#include "ZorvShared/Viewers/RFBClient.hpp"
#include "ZorvShared/Viewers/RFBCrypto.hpp"
#include "http/RunTask.hpp"
#include "rfb/PipeRFBTransport.hpp"
#include "rfb/RFBEncoders.hpp"

namespace zorv {
namespace {

namespace asio = boost::asio;
using testing::PipeRFBTransport;
using testing::runTask;
using namespace std::chrono_literals;

using testing::rfb::be16;
using testing::rfb::be32;

std::string repeat(const std::string& bytes, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += bytes;
    return out;
}

std::string serverInit(int w, int h, const std::string& name) {
    std::string pf;
    for (auto b : RFBPixelFormat::bgra32.wireBytes()) pf.push_back(static_cast<char>(b));
    return be16(w) + be16(h) + pf + be32(static_cast<std::uint32_t>(name.size())) + name;
}

std::string rectHeader(int x, int y, int w, int h, std::int32_t enc) {
    return be16(x) + be16(y) + be16(w) + be16(h) + be32(static_cast<std::uint32_t>(enc));
}

std::string failedReason(const RFBState& s) {
    const auto* d = std::get_if<RFBState::Disconnected>(&s.value);
    return d && d->reason ? *d->reason : "(none)";
}

// One client over a pipe the test speaks as the server, on virtual time.
class RFBClientTest : public ::testing::Test {
protected:
    asio::io_context io;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::shared_ptr<PipeRFBTransport> pipe = std::make_shared<PipeRFBTransport>(io.get_executor());
    ConnectionProfile profile;
    ConnectionCredential credential;
    std::shared_ptr<RFBClient> client;
    std::optional<Result<void, RFBFailure>> connectResult;

    RFBClientTest() {
        profile.id = "p1";
        profile.kind = ConnectionProfile::Kind::vnc;
        profile.host = "vnc.local";
        profile.port = 5900;
    }

    void make() { client = RFBClient::create(io.get_executor(), clock, profile, credential, pipe); }
    // Starts connect() and runs until it is waiting on the server.
    void beginConnect() {
        if (!client) make();
        asio::co_spawn(
            io, [this]() -> Task<void> { connectResult = co_await client->connect(); }, asio::detached);
        settle();
    }
    void settle() {
        io.restart();
        io.poll();
    }
    // A server whose handshake ends with None security and a 64x32 screen named "desk".
    void greetWithNone(const std::string& name = "desk", int w = 64, int h = 32) {
        pipe->feed("RFB 003.008\n");
        pipe->feed(std::string("\x01\x01", 2));
        pipe->feed(be32(0));
        pipe->feed(serverInit(w, h, name));
        settle();
    }
    std::vector<RFBState> states() {
        std::vector<RFBState> out;
        while (client->state()->buffered() > 0) out.push_back(**runTask(io, client->state()->next()));
        return out;
    }
    std::vector<FrameBufferDelta> frames() {
        std::vector<FrameBufferDelta> out;
        while (client->frameBuffer()->buffered() > 0)
            out.push_back(**runTask(io, client->frameBuffer()->next()));
        return out;
    }
    RFBState lastState() {
        auto all = states();
        return all.empty() ? RFBState{} : all.back();
    }
    void connectWithNone(const std::string& name = "desk", int w = 64, int h = 32) {
        beginConnect();
        greetWithNone(name, w, h);
        ASSERT_TRUE(connectResult && connectResult->ok())
            << (connectResult ? connectResult->error().description() : "pending");
        states();
        frames();
        pipe->writes.clear();
    }
};

TEST_F(RFBClientTest, HandshakeWithVNCAuthenticationSendsTheProtocolsMessagesInOrder) {
    credential.vncPassword = SecretBytes("secret");
    beginConnect();
    pipe->feed("RFB 003.003\n");  // an older server is still answered with 3.8
    pipe->feed(std::string("\x02\x01\x02", 3));
    const std::string challenge = "0123456789abcdef";
    pipe->feed(challenge);
    pipe->feed(be32(0));
    pipe->feed(serverInit(1920, 1080, "Desk \xc3\xa9"));
    settle();
    ASSERT_TRUE(connectResult && connectResult->ok());

    const auto& w = pipe->writes;
    ASSERT_GE(w.size(), 8u);
    EXPECT_EQ(w[0], "RFB 003.008\n");
    EXPECT_EQ(w[1], std::string(1, '\x02'));
    EXPECT_EQ(w[2], *RFBCrypto::vncAuthResponse("secret", challenge));
    EXPECT_EQ(w[3], std::string(1, '\x01'));
    std::string pf(4, '\0');
    for (auto b : RFBPixelFormat::bgra32.wireBytes()) pf.push_back(static_cast<char>(b));
    EXPECT_EQ(w[4], pf);
    EXPECT_EQ(w[5],
              std::string("\x02\x00\x00\x06\x00\x00\x00\x05\x00\x00\x00\x02\x00\x00\x00\x01\x00\x00\x00\x00"
                          "\xFF\xFF\xFF\x11\xFF\xFF\xFF\x21",
                          28));
    EXPECT_EQ(w[6], RFBClient::updateRequest(false, 1920, 1080));
    EXPECT_EQ(w[7], RFBClient::updateRequest(true, 1920, 1080));  // the loop follows at once

    const std::vector<RFBState> expected = {
        RFBState{RFBState::Idle{}},
        RFBState{RFBState::Connecting{}},
        RFBState{RFBState::Handshaking{}},
        RFBState{RFBState::Authorising{}},
        RFBState{RFBState::Connected{"Desk \xc3\xa9", 1920, 1080}},
    };
    EXPECT_EQ(states(), expected);
    auto f = frames();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0], (FrameBufferDelta{FrameBufferDelta::Resize{1920, 1080, "Desk \xc3\xa9"}}));
}

TEST_F(RFBClientTest, HandshakeFailuresGiveTheirTexts) {
    struct Case {
        const char* name;
        std::string server;
        std::optional<std::string> username;
        std::optional<std::string> password;
        std::string error;
    };
    const std::string hugeReason = be32(RFBClient::maxReasonBytes + 1);
    const std::vector<Case> cases = {
        {"not RFB", "VNC 001.000\n", {}, {}, "Unsupported RFB protocol: 564e43203030312e3030300a"},
        {"refused with reason",
         "RFB 003.008\n" + std::string(1, '\0') + be32(4) + "busy",
         {},
         {},
         "VNC authentication failed: busy"},
        {"refused, invalid UTF-8",
         "RFB 003.008\n" + std::string(1, '\0') + be32(2) + "\xff\xfe",
         {},
         {},
         "VNC authentication failed: unspecified"},
        {"refusal reason above the cap",
         "RFB 003.008\n" + std::string(1, '\0') + hugeReason,
         {},
         {},
         "VNC authentication failed: unspecified"},
        {"None not tried when VNC auth is offered",
         "RFB 003.008\n" + std::string("\x02\x01\x02", 3),
         {},
         {},
         "VNC authentication failed: VNC password required but none provided"},
        {"only Apple DH without a user name",
         "RFB 003.008\n" + std::string("\x01\x1e", 2),
         {},
         {"pw"},
         "No shared RFB security type (server offered: [30])"},
        {"Apple DH chosen with a user name, no password",
         "RFB 003.008\n" + std::string("\x02\x1e\x02", 3),
         {"me"},
         {},
         "VNC authentication failed: macOS account password required for Screen Sharing authentication"},
        {"Apple DH key length 1025",
         "RFB 003.008\n" + std::string("\x01\x1e", 2) + be16(2) + be16(1025),
         {"me"},
         {"pw"},
         "VNC authentication failed: Apple DH: implausible key length 1025"},
        {"Apple DH key length 0",
         "RFB 003.008\n" + std::string("\x01\x1e", 2) + be16(2) + be16(0),
         {"me"},
         {"pw"},
         "VNC authentication failed: Apple DH: implausible key length 0"},
        {"security result with reason",
         "RFB 003.008\n" + std::string("\x01\x01", 2) + be32(1) + be32(3) + "bad",
         {},
         {},
         "VNC authentication failed: bad"},
        {"security result, invalid UTF-8",
         "RFB 003.008\n" + std::string("\x01\x01", 2) + be32(1) + be32(1) + "\xc0",
         {},
         {},
         "VNC authentication failed: auth rejected"},
        {"screen side above 16384",
         "RFB 003.008\n" + std::string("\x01\x01", 2) + be32(0) + serverInit(16385, 10, ""),
         {},
         {},
         "Malformed RFB message: frame buffer 16385x10 is larger than 16384"},
        // 1 GiB of BGRA, from a few bytes of ServerInit.
        {"screen over the memory budget",
         "RFB 003.008\n" + std::string("\x01\x01", 2) + be32(0) + serverInit(16384, 16384, ""),
         {},
         {},
         "Malformed RFB message: frame buffer 16384x16384 needs more than 256 MiB"},
        {"desktop name above the cap",
         "RFB 003.008\n" + std::string("\x01\x01", 2) + be32(0) + serverInit(10, 10, "").substr(0, 20) +
             be32(RFBClient::maxReasonBytes + 1),
         {},
         {},
         "Malformed RFB message: desktop name of 65537 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pipe = std::make_shared<PipeRFBTransport>(io.get_executor());
        profile.username = c.username;
        credential.vncPassword =
            c.password ? std::optional<SecretBytes>(SecretBytes(*c.password)) : std::nullopt;
        client.reset();
        connectResult.reset();
        beginConnect();
        pipe->feed(c.server);
        settle();
        ASSERT_TRUE(connectResult.has_value());
        ASSERT_FALSE(connectResult->ok());
        EXPECT_EQ(connectResult->error().description(), c.error);
        EXPECT_FALSE(client->isRunning());
        // The failure ends the connection with its reason; a later disconnect() adds nothing.
        EXPECT_EQ(lastState(), (RFBState{RFBState::Disconnected{c.error}}));
        EXPECT_TRUE(pipe->isClosed());
        EXPECT_TRUE(client->state()->isFinished());
        runTask(io, client->disconnect());
        EXPECT_EQ(client->state()->buffered(), 0u);
    }
}

TEST_F(RFBClientTest, SecurityChoiceFollowsTheUserNameNotTheOrder) {
    struct Case {
        std::string offered;
        std::optional<std::string> username;
        char chosen;
    };
    const std::vector<Case> cases = {
        {std::string("\x1e\x02", 2), std::string("me"), 30}, {std::string("\x1e\x02", 2), std::string(""), 2},
        {std::string("\x1e\x02", 2), std::nullopt, 2},       {std::string("\x01\x02", 2), std::nullopt, 2},
        {std::string("\x01\x10", 2), std::nullopt, 1},
    };
    for (const auto& c : cases) {
        pipe = std::make_shared<PipeRFBTransport>(io.get_executor());
        profile.username = c.username;
        client.reset();
        beginConnect();
        pipe->feed("RFB 003.008\n" + std::string(1, static_cast<char>(c.offered.size())) + c.offered);
        settle();
        ASSERT_GE(pipe->writes.size(), 2u);
        EXPECT_EQ(pipe->writes[1], std::string(1, c.chosen));
        runTask(io, client->disconnect());
    }
}

TEST_F(RFBClientTest, PortOutsideSixteenBitsIsAClearErrorNotWrapped) {
    profile.port = 70000;
    client = RFBClient::create(io.get_executor(), clock, profile, credential);
    auto r = runTask(io, client->connect());
    ASSERT_TRUE(r && !r->ok());
    EXPECT_EQ(r->error().description(), "Tunnel unavailable: port 70000 is outside 0 to 65535");
    EXPECT_EQ(lastState(),
              (RFBState{RFBState::Disconnected{"Tunnel unavailable: port 70000 is outside 0 to 65535"}}));
}

TEST_F(RFBClientTest, HandshakeLimitClosesTheTransportAfter22Seconds) {
    beginConnect();
    pipe->feed("RFB 003.008\n");  // then silence
    settle();
    clock->advance(21s, io);
    EXPECT_FALSE(connectResult.has_value());
    clock->advance(1s, io);
    settle();
    ASSERT_TRUE(connectResult.has_value());
    EXPECT_EQ(connectResult->error(), RFBFailure(RFBError::tunnelUnavailable(RFBClient::timeoutReason)));
    EXPECT_TRUE(pipe->isClosed());
    EXPECT_EQ(failedReason(lastState()), RFBClient::timeoutReason);
}

TEST_F(RFBClientTest, DisconnectDuringTheHandshakeEndsIt) {
    beginConnect();
    runTask(io, client->disconnect());
    settle();
    ASSERT_TRUE(connectResult.has_value());
    EXPECT_EQ(connectResult->error(), RFBFailure(RFBError::transportClosed()));
    EXPECT_EQ(lastState(), (RFBState{RFBState::Disconnected{}}));
    EXPECT_TRUE(client->frameBuffer()->isFinished());
}

TEST_F(RFBClientTest, ServerMessagesBecomeFramesOrEndTheConnection) {
    struct Case {
        const char* name;
        std::string message;
        std::vector<FrameBufferDelta> frames;
        std::optional<std::string> reason;  // the connection ends with it
    };
    const std::string tight =
        std::string(1, '\0') + std::string(1, '\0') + be16(1) + rectHeader(0, 0, 1, 1, 7);
    const std::vector<Case> cases = {
        {"empty update", std::string("\0\0\0\0", 4), {FrameBufferDelta{FrameBufferDelta::Flush{}}}, {}},
        {"desktop size",
         std::string("\0\0", 2) + be16(1) + rectHeader(0, 0, 100, 50, -223),
         {FrameBufferDelta{FrameBufferDelta::Resize{100, 50, "desk"}},
          FrameBufferDelta{FrameBufferDelta::Flush{}}},
         {}},
        {"raw pixel",
         std::string("\0\0", 2) + be16(1) + rectHeader(1, 2, 1, 1, 0) + std::string("\x10\x20\x30\x00", 4),
         {FrameBufferDelta{FrameBufferDelta::Pixels{1, 2, 1, 1, std::string("\x10\x20\x30\xff", 4)}},
          FrameBufferDelta{FrameBufferDelta::Flush{}}},
         {}},
        {"copy rect",
         std::string("\0\0", 2) + be16(1) + rectHeader(0, 0, 4, 4, 1) + be16(5) + be16(6),
         {FrameBufferDelta{FrameBufferDelta::Copy{0, 0, 4, 4, 5, 6}},
          FrameBufferDelta{FrameBufferDelta::Flush{}}},
         {}},
        {"bell and colour map",
         std::string("\x02\x01\x00", 3) + be16(0) + be16(3) + std::string(18, 'c'),
         {},
         {}},
        {"tight", tight, {}, "Encoding 7 not implemented"},
        {"unknown type", std::string(1, '\x96'), {}, "Malformed RFB message: unknown server message 0x96"},
        // The 64 × 32 screen shows the part of a larger rectangle that falls on it.
        {"rectangle wider than the screen, clipped",
         std::string("\0\0", 2) + be16(1) + rectHeader(60, 31, 65, 2, 0) +
             repeat(std::string("\x10\x20\x30\x00", 4), 130),
         {FrameBufferDelta{FrameBufferDelta::Pixels{60, 31, 4, 1, repeat("\x10\x20\x30\xff", 4)}},
          FrameBufferDelta{FrameBufferDelta::Flush{}}},
         {}},
        {"desktop size above 16384",
         std::string("\0\0", 2) + be16(1) + rectHeader(0, 0, 20000, 5, -223),
         {},
         "Malformed RFB message: desktop size 20000x5 is larger than 16384"},
        // Rectangles without a visible pixel change nothing (their bytes are still read), while an
        // empty cursor shape still hides the cursor.
        {"empty rectangles",
         std::string("\0\0", 2) + be16(7) + rectHeader(0, 0, 0, 0, 0) + rectHeader(1, 1, 0, 3, 2) + be32(1) +
             std::string(4, 'b') + std::string(4, 's') + be16(0) + be16(0) + be16(1) + be16(1) +
             rectHeader(2, 2, 3, 0, 5) + rectHeader(0, 0, 0, 0, 1) + be16(1) + be16(1) +
             rectHeader(100, 0, 1, 1, 0) + std::string(4, 'p') + rectHeader(3, 4, 0, 0, -239) +
             rectHeader(1, 2, 1, 1, 0) + std::string("\x10\x20\x30\x00", 4),
         {FrameBufferDelta{FrameBufferDelta::Cursor{3, 4, 0, 0, ""}},
          FrameBufferDelta{FrameBufferDelta::Pixels{1, 2, 1, 1, std::string("\x10\x20\x30\xff", 4)}},
          FrameBufferDelta{FrameBufferDelta::Flush{}}},
         {}},
        {"desktop size over the memory budget",
         std::string("\0\0", 2) + be16(1) + rectHeader(0, 0, 16384, 8193, -223),
         {},
         "Malformed RFB message: desktop size 16384x8193 needs more than 256 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pipe = std::make_shared<PipeRFBTransport>(io.get_executor());
        client.reset();
        connectWithNone();
        pipe->feed(c.message);
        settle();
        EXPECT_EQ(frames(), c.frames);
        if (c.reason) {
            EXPECT_EQ(failedReason(lastState()), *c.reason);
            EXPECT_TRUE(pipe->isClosed());
        } else {
            EXPECT_TRUE(client->isRunning());
            runTask(io, client->disconnect());
        }
    }
}

// A failure beneath the reader that is not an RFB error (here memory that could not be had) ends the
// connection like any other, instead of leaving it "connected" with nobody reading.
TEST_F(RFBClientTest, AReaderThatThrowsEndsTheConnection) {
    connectWithNone();
    pipe->throwOnRecv = true;
    pipe->feed(std::string(1, '\x02'));
    settle();
    EXPECT_EQ(failedReason(lastState()), "Malformed RFB message: could not be read: out of memory");
    EXPECT_FALSE(client->isRunning());
    EXPECT_TRUE(pipe->isClosed());
    EXPECT_TRUE(client->frameBuffer()->isFinished());
}

// The reader waits for a viewer that is behind: however many bytes the transport already holds, the
// pixels waiting on the stream stay under the bound, and the rest follows as the viewer takes them.
// Disconnecting while the reader waits ends the connection at once.
TEST_F(RFBClientTest, DecodedPixelsWaitingForTheViewerStayBounded) {
    connectWithNone("desk", 256, 256);  // 256 KiB a full-picture rectangle
    constexpr int rectangles = 100;
    std::string update = std::string("\0\0", 2) + be16(rectangles);
    for (int i = 0; i < rectangles; ++i) update += rectHeader(0, 0, 256, 256, 2) + be32(0) + be32(0);
    pipe->feed(update + update);
    settle();
    const std::size_t rectangleBytes = 256 * 256 * 4;
    // The bytes' worth of rectangles, the rectangle that crossed it and an update's flush.
    const std::size_t bound = RFBClient::maxQueuedFrameBytes / rectangleBytes + 2;
    EXPECT_LE(client->frameBuffer()->buffered(), bound);
    EXPECT_GE(client->frameBuffer()->buffered(), bound - 2);
    // The viewer takes the first update's pixels and its flush; the reader goes on meanwhile.
    std::size_t taken = 0, mostWaiting = 0;
    while (taken <= rectangles) {
        mostWaiting = std::max(mostWaiting, client->frameBuffer()->buffered());
        auto delta = runTask(io, client->frameBuffer()->next());
        ASSERT_TRUE(delta && *delta);
        ++taken;
        settle();
    }
    EXPECT_LE(mostWaiting, bound);
    EXPECT_TRUE(client->isRunning());
    runTask(io, client->disconnect());
    settle();
    EXPECT_EQ(lastState(), (RFBState{RFBState::Disconnected{}}));
    EXPECT_TRUE(client->frameBuffer()->isFinished());
}

TEST_F(RFBClientTest, CutTextIsLatin1AndAnOversizedOneIsDroppedInStep) {
    connectWithNone();
    pipe->feed(std::string("\x03\0\0\0", 4) + be32(0));  // empty: nothing published
    const std::uint32_t big = RFBClient::maxCutTextBytes + 1;
    pipe->feed(std::string("\x03\0\0\0", 4) + be32(big) + std::string(big, 'x'));
    pipe->feed(std::string("\x03\0\0\0", 4) + be32(3) + "a\xe9z");
    settle();
    ASSERT_TRUE(client->isRunning());
    ASSERT_EQ(client->serverCutText()->buffered(), 1u);
    EXPECT_EQ(**runTask(io, client->serverCutText()->next()), "a\xc3\xa9z");
    runTask(io, client->disconnect());
}

// ASCII runs are copied whole between the characters that need decoding: what comes out is the same
// as a decode of every character.
TEST(RFBClientLatin1, AsciiRunsAroundDecodedCharactersComeOutInPlace) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"plain text", "plain text"},
        {"a\xc3\xa9"
         "b",
         "a\xe9"
         "b"},
        {"\xc3\xa9", "\xe9"},
        {"x\xe2\x82\xacy\xc3\xbf", "x?y\xff"},
        {"ab\xff\xfe", "ab??"},
        {"ab\xc3", "ab?"},
    };
    for (const auto& [utf8, latin1] : cases) EXPECT_EQ(RFBClient::latin1FromUTF8(utf8), latin1) << utf8;
}

TEST_F(RFBClientTest, InputIsClampedDroppedWhenViewOnlyAndAWriteFailureEndsTheConnection) {
    connectWithNone();
    runTask(io, client->send(RFBInput{RFBInput::Pointer{5, -5, 70000}}));
    runTask(io, client->send(RFBInput{RFBInput::Key{0xFF0D, true}}));
    runTask(io, client->send(RFBInput{RFBInput::CutText{"\xc3\xa9\xe2\x82\xac"}}));  // é€
    client->setViewOnly(true);
    runTask(io, client->send(RFBInput{RFBInput::Key{0x61, true}}));
    runTask(io, client->send(RFBInput{RFBInput::Pointer{1, 1, 1}}));
    runTask(io, client->send(RFBInput{RFBInput::CutText{"v"}}));
    std::vector<std::string> input;
    for (const auto& w : pipe->writes)
        if (w[0] != '\x03') input.push_back(w);
    const std::vector<std::string> expected = {
        std::string("\x05\x05\x00\x00\xff\xff", 6),
        std::string("\x04\x01\x00\x00\x00\x00\xff\x0d", 8),
        std::string("\x06\0\0\0", 4) + be32(2) + "\xe9?",
        std::string("\x06\0\0\0", 4) + be32(1) + "v",
    };
    EXPECT_EQ(input, expected);

    pipe->sendFailure = RFBNetworkError{"Broken pipe", 32};
    runTask(io, client->send(RFBInput{RFBInput::CutText{"x"}}));
    EXPECT_EQ(failedReason(lastState()), "Broken pipe");
    EXPECT_TRUE(client->state()->isFinished());
}

TEST_F(RFBClientTest, PauseStopsRequestsAndResumeStartsWithAFullOne) {
    connectWithNone();
    clock->advance(33ms, io);
    EXPECT_EQ(pipe->writes, (std::vector<std::string>{RFBClient::updateRequest(true, 64, 32)}));
    client->pause();
    pipe->writes.clear();
    clock->advance(200ms, io);
    EXPECT_TRUE(pipe->writes.empty());
    client->resume();
    settle();
    EXPECT_EQ(pipe->writes, (std::vector<std::string>{RFBClient::updateRequest(false, 64, 32),
                                                      RFBClient::updateRequest(true, 64, 32)}));
    clock->advance(33ms, io);
    EXPECT_EQ(pipe->writes.size(), 3u);
    runTask(io, client->disconnect());
    // A second disconnect publishes nothing more.
    states();
    runTask(io, client->disconnect());
    EXPECT_EQ(client->state()->buffered(), 0u);
}

}  // namespace
}  // namespace zorv
