// The RDP session: its steps driven through the engine's callbacks while a real engine run waits on a
// silent loopback peer, and whole connections against FreeRDP's shadow server (TLS, and NLA with a
// SAM file). The server tests skip themselves, and say why, when the server is not installed.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <cmath>
#include <limits>

#include "Platform/CancelToken.hpp"
#include "ZorvShared/Viewers/RDPCertificateDecision.hpp"
#include "ZorvShared/Viewers/RDPSession.hpp"
#include "rdp-engine/ShadowServer.hpp"
#include "support/http/RunTask.hpp"

namespace zorv {

// The session's engine callbacks, called as the engine calls them.
struct RDPSessionTestAccess {
    static void* user(RDPSession& s) { return s.bridge_.get(); }
    static std::shared_ptr<void> holdBridge(RDPSession& s) { return s.bridge_; }
    static void frame(void* user, std::uint32_t w, std::uint32_t h, std::uint8_t fill = 0x40) {
        std::vector<std::uint8_t> px(std::size_t(w) * h * 4, fill);
        RDPSession::onFrame(user, w && h ? px.data() : nullptr, w, h, w * 4, 0, 0, int(w), int(h));
    }
    static void status(void* user, int status, const char* message) {
        RDPSession::onStatus(user, status, message);
    }
    static void clipboard(void* user, const char* text) { RDPSession::onClipboard(user, text); }
    static void audio(void* user, const std::string& pcm) {
        RDPSession::onAudio(user, reinterpret_cast<const std::uint8_t*>(pcm.data()), pcm.size(), 48000, 2,
                            16);
    }
    static std::int32_t cert(void* user, const char* host, std::uint32_t port, const char* fp,
                             std::uint32_t mismatch, const char* subject = "CN=box") {
        return RDPSession::onCertVerify(user, host, port, "box", subject, "CN=issuer", fp, mismatch);
    }
};

namespace {

namespace asio = boost::asio;
using testing::runTask;
using namespace std::chrono_literals;

// The next value of a stream, waiting at most `limit`; nothing when it ends or the time runs out.
template <class T>
std::optional<T> nextWithin(asio::io_context& io, const std::shared_ptr<ValueStream<T>>& stream,
                            std::chrono::milliseconds limit = 20s) {
    CancelSource cancel;
    std::optional<std::optional<T>> out;
    asio::co_spawn(
        io, [&]() -> Task<void> { out = co_await stream->next(cancel.token()); }, asio::detached);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    io.restart();
    while (!out && std::chrono::steady_clock::now() < deadline) io.run_one_for(50ms);
    if (!out) {
        cancel.cancel();
        while (!out) io.run_one_for(50ms);
    }
    return *out;
}

// Runs what the engine's threads posted so far.
void settle(asio::io_context& io) {
    io.restart();
    io.poll();
}

// Drains a stream and says whether it has ended within the limit.
template <class T>
bool endsWithin(asio::io_context& io, const std::shared_ptr<ValueStream<T>>& stream,
                std::chrono::milliseconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (stream->isFinished() && stream->buffered() == 0) return true;
        (void)nextWithin(io, stream, 200ms);
    }
    return stream->isFinished() && stream->buffered() == 0;
}

ConnectionProfile rdpProfile(const std::string& host, std::int64_t port) {
    ConnectionProfile p;
    p.id = "rdp-1";
    p.kind = ConnectionProfile::Kind::rdp;
    p.host = host;
    p.port = port;
    return p;
}

// ---- Steps, with a real run that waits on a silent peer

class RDPSessionSteps : public ::testing::Test {
protected:
    asio::io_context io;
    rdptest::LoopbackPeer peer{rdptest::LoopbackPeer::Mode::silent};
    ConnectionProfile profile = rdpProfile("127.0.0.1", peer.port());
    std::shared_ptr<RDPSession> session;
    void* user = nullptr;

    void make() {
        session = RDPSession::create(io.get_executor(), profile, {}, 800, 600, 1);
        user = RDPSessionTestAccess::user(*session);
    }
    void connect() {
        if (!session) make();
        auto result = runTask(io, session->connect());
        ASSERT_TRUE(result && result->ok());
    }
    void TearDown() override {
        if (session) runTask(io, session->disconnect());
        session.reset();
        settle(io);
    }
};

TEST_F(RDPSessionSteps, NothingIsPublishedBeforeConnectAndTheFrameStreamKeepsTheNewestFour) {
    make();
    RDPSessionTestAccess::frame(user, 4, 2);
    RDPSessionTestAccess::clipboard(user, "early");
    RDPSessionTestAccess::audio(user, "pcm");
    RDPSessionTestAccess::cert(user, "h", 1, "AA", 0);
    settle(io);
    EXPECT_EQ(session->frames()->buffered(), 0u);
    EXPECT_EQ(session->clipboard()->buffered(), 0u);
    EXPECT_EQ(session->audio()->buffered(), 0u);
    EXPECT_EQ(session->certChallenges()->buffered(), 0u);

    connect();
    for (std::uint8_t i = 1; i <= 6; ++i) RDPSessionTestAccess::frame(user, 4, 2, i);
    RDPSessionTestAccess::frame(user, 0, 2);  // no picture: ignored
    RDPSessionTestAccess::audio(user, "");    // no sound: ignored
    RDPSessionTestAccess::audio(user, std::string("\x01\x02\x03\x04", 4));
    settle(io);
    ASSERT_EQ(session->frames()->buffered(), 4u);
    auto first = nextWithin(io, session->frames());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->pixels, std::string(4 * 2 * 4, char(3)));  // frames 1 and 2 were dropped
    EXPECT_EQ(first->width, 4);
    EXPECT_EQ(first->stride, 16);
    EXPECT_EQ(first->dirtyRect, (RDPFrame::Rect{0, 0, 4, 2}));
    EXPECT_GT(first->timestamp, 7e8);  // seconds since 2001
    auto sound = nextWithin(io, session->audio());
    ASSERT_TRUE(sound);
    EXPECT_EQ(sound->pcm.size(), 4u);
    EXPECT_EQ(sound->sampleRate, 48000u);
    EXPECT_EQ(sound->channels, 2);
}

TEST_F(RDPSessionSteps, AnErrorStatusRecordsItsTextAndEndsTheLiveStreamsButNotTheCertificateStream) {
    connect();
    RDPSessionTestAccess::status(user, 0, "connected");
    settle(io);
    EXPECT_FALSE(session->lastRDPError());
    EXPECT_FALSE(session->frames()->isFinished());

    RDPSessionTestAccess::status(user, -4, nullptr);
    settle(io);
    EXPECT_EQ(session->lastErrorMessage(), "TCP connect refused or transport failure.");
    EXPECT_EQ(session->lastErrorStatus(), -4);
    EXPECT_EQ(session->lastRDPError(),
              (RDPError{RDPError::Kind::connectionFailed, "TCP connect refused or transport failure."}));
    EXPECT_TRUE(session->frames()->isFinished());
    EXPECT_TRUE(session->clipboard()->isFinished());
    EXPECT_TRUE(session->audio()->isFinished());
    EXPECT_FALSE(session->certChallenges()->isFinished());
    EXPECT_FALSE(nextWithin(io, session->frames()));

    // A later error of the same run overwrites both fields.
    RDPSessionTestAccess::status(user, -5, "NLA refused");
    settle(io);
    EXPECT_EQ(session->lastRDPError()->userMessage(),
              "Authentication failed. Check your username, password, and domain.");
    EXPECT_EQ(session->lastErrorMessage(), "NLA refused");
}

TEST_F(RDPSessionSteps, ACleanEndFromTheServerEndsTheLiveStreamsWithoutAnError) {
    connect();
    RDPSessionTestAccess::status(user, 0, "disconnected");
    settle(io);
    EXPECT_FALSE(session->lastRDPError());
    EXPECT_TRUE(session->frames()->isFinished());
    EXPECT_TRUE(session->clipboard()->isFinished());
    EXPECT_TRUE(session->audio()->isFinished());
    EXPECT_FALSE(session->certChallenges()->isFinished());
}

TEST_F(RDPSessionSteps, CertificatesMatchingThePinAreAcceptedOthersAreAskedAbout) {
    profile.options.rdpAcceptedCertFingerprints = std::map<std::string, std::string>{
        {"SERVER:3389", "ab cd ef 01"}, {"changed.example:3389", "00:11:22:33"}};
    connect();
    struct Case {
        const char* host;
        const char* fingerprint;
        std::uint32_t engineFlag;
        std::int32_t answer;
        std::optional<bool> askedWithMismatch;  // none: not asked
    };
    const Case cases[] = {
        {"server", "AB:CD:EF:01", 0, 1, std::nullopt},
        {"Server", "abcdef01", 1, 1, std::nullopt},  // a name mismatch alone does not outweigh the pin
        {"server", "AB:CD:EF:02", 0, 0, true},
        {"changed.example", "AB:CD:EF:01", 0, 0, true},
        {"fresh.example", "AB:CD:EF:01", 1, 0, false},  // nothing pinned: "Unverified", not "changed"
        {"fresh.example", nullptr, 0, 0, std::nullopt},
        {nullptr, "AB:CD:EF:01", 0, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host ? c.host : "(null)") + " " +
                     (c.fingerprint ? c.fingerprint : "(null)"));
        EXPECT_EQ(RDPSessionTestAccess::cert(user, c.host, 3389, c.fingerprint, c.engineFlag), c.answer);
        settle(io);
        if (!c.askedWithMismatch) {
            EXPECT_EQ(session->certChallenges()->buffered(), 0u);
            continue;
        }
        auto challenge = nextWithin(io, session->certChallenges());
        ASSERT_TRUE(challenge);
        EXPECT_EQ(challenge->isMismatch, *c.askedWithMismatch);
        EXPECT_EQ(challenge->host, c.host);
        EXPECT_EQ(challenge->port, 3389);
        EXPECT_EQ(challenge->fingerprintSHA256, c.fingerprint);
    }

    // Two questions in quick succession leave only the newest; names arrive as valid UTF-8.
    RDPSessionTestAccess::cert(user, "one.example", 1, "01", 0);
    RDPSessionTestAccess::cert(user, "two.example", 2, "02", 0, "CN=\xff<b>x</b>");
    settle(io);
    EXPECT_EQ(session->certChallenges()->buffered(), 1u);
    auto newest = nextWithin(io, session->certChallenges());
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->host, "two.example");
    EXPECT_EQ(newest->subject, "CN=\xEF\xBF\xBD<b>x</b>");
}

TEST_F(RDPSessionSteps, ClipboardTextIsRepairedAndPushesArePublishedOnlyWithAConnection) {
    make();
    session->sendClipboard("before");
    settle(io);
    connect();
    RDPSessionTestAccess::clipboard(user, "caf\xC3\xA9 \xC3");
    session->sendClipboard("to the server");  // its channel is not up yet: still published
    settle(io);
    auto fromServer = nextWithin(io, session->clipboard());
    auto pushed = nextWithin(io, session->clipboard());
    ASSERT_TRUE(fromServer && pushed);
    EXPECT_EQ(*fromServer,
              (RDPClipboardEvent{RDPClipboardEvent::Direction::fromServer, "caf\xC3\xA9 \xEF\xBF\xBD"}));
    EXPECT_EQ(*pushed, (RDPClipboardEvent{RDPClipboardEvent::Direction::pushedToServer, "to the server"}));
    EXPECT_EQ(session->clipboard()->buffered(), 0u);
}

TEST_F(RDPSessionSteps, ValuesTheEngineCannotCarryAreRefused) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    struct Case {
        std::int64_t port;
        std::optional<std::int64_t> depth;
        double w, h, scale;
    };
    const Case refused[] = {
        {65536, {}, 800, 600, 1},        {-1, {}, 800, 600, 1},          {3389, 4294967296LL, 800, 600, 1},
        {3389, -16, 800, 600, 1},        {3389, {}, inf, 600, 1},        {3389, {}, 800, nan, 1},
        {3389, {}, 65536, 65536, 65536}, {3389, {}, 4294967296.0, 1, 1},
    };
    for (const auto& c : refused) {
        profile.port = c.port;
        profile.options.rdpColorDepth = c.depth;
        auto s = RDPSession::create(io.get_executor(), profile, {}, c.w, c.h, c.scale);
        auto result = runTask(io, s->connect());
        ASSERT_TRUE(result);
        ASSERT_FALSE(result->ok()) << c.port << " " << c.w << "x" << c.h << "@" << c.scale;
        EXPECT_EQ(result->error().kind, RDPError::Kind::invalidConfiguration);
        EXPECT_FALSE(s->lastRDPError());
    }
    EXPECT_EQ(RDPSession::pixelSize(4294967295.0, 0.5, 1),
              (std::pair<std::uint32_t, std::uint32_t>{4294967295u, 1u}));
    EXPECT_EQ(RDPSession::pixelSize(-5, 10.9, 1), (std::pair<std::uint32_t, std::uint32_t>{1u, 10u}));
    EXPECT_EQ(RDPSession::pixelSize(1280, 800, 2), (std::pair<std::uint32_t, std::uint32_t>{2560u, 1600u}));

    // A refused resize changes nothing: the next connect still uses the stored size.
    profile.port = peer.port();
    profile.options.rdpColorDepth.reset();
    make();
    EXPECT_TRUE(session->resize(1024, 768, 2).ok());
    EXPECT_EQ(session->resize(inf, 768, 2).error().kind, RDPError::Kind::invalidConfiguration);
    connect();
}

TEST_F(RDPSessionSteps, DisconnectRightAfterConnectAndTwiceIsHarmless) {
    // The run may not have started when the handle is freed: the worker holds the engine session.
    for (int round = 0; round < 5; ++round) {
        make();
        connect();
        session->send(RDPInput{RDPInput::Key{0x1C, true, {}}});
        ASSERT_TRUE(runTask(io, session->disconnect()));
        EXPECT_TRUE(session->frames()->isFinished());
        EXPECT_FALSE(session->certChallenges()->isFinished());
        ASSERT_TRUE(runTask(io, session->disconnect()));
        // Nothing reaches the engine any more.
        session->send(RDPInput{RDPInput::MouseMove{0.5, 0.5}});
        session->pause();
        session->setAudioEnabled(false);
        EXPECT_TRUE(session->resize(640, 480, 1).ok());
        session.reset();
        settle(io);
    }
}

TEST_F(RDPSessionSteps, TeardownDropsTheTargetOfTheEngineCallbacks) {
    connect();
    auto bridge = RDPSessionTestAccess::holdBridge(*session);  // as a run outliving the free would
    auto frames = session->frames();
    auto challenges = session->certChallenges();
    session.reset();
    // What the late run reports goes nowhere.
    RDPSessionTestAccess::status(user, -4, "late");
    RDPSessionTestAccess::frame(user, 2, 2);
    EXPECT_EQ(RDPSessionTestAccess::cert(user, "late.example", 1, "AA", 0), 0);
    settle(io);
    EXPECT_TRUE(frames->isFinished());
    EXPECT_EQ(frames->buffered(), 0u);
    EXPECT_TRUE(challenges->isFinished());
    EXPECT_EQ(challenges->buffered(), 0u);
}

// ---- Against freerdp-shadow-cli

class RDPSessionShadow : public ::testing::Test {
protected:
    static void SetUpTestSuite() { suite.start(false); }
    static void TearDownTestSuite() { suite.stop(); }
    void SetUp() override {
        if (!suite.skipReason.empty()) GTEST_SKIP() << suite.skipReason;
        ASSERT_TRUE(suite.failReason.empty()) << suite.failReason;
        server = suite.server;
        profile = rdpProfile("127.0.0.1", server->port);
    }

    std::shared_ptr<RDPSession> start(const ConnectionCredential& credential = {}) {
        auto s = RDPSession::create(io.get_executor(), profile, credential, 1024, 768, 1);
        auto result = runTask(io, s->connect());
        EXPECT_TRUE(result && result->ok());
        return s;
    }

    static inline rdptest::SuiteShadowServer suite;
    rdptest::ShadowServer* server = nullptr;
    asio::io_context io;
    ConnectionProfile profile;
};

TEST_F(RDPSessionShadow, FirstConnectionAsksOnceARememberedPinIsNotAskedAgain) {
    const std::string expected = rdptest::opensslFingerprint(server->certificatePath());
    // Where the presenter keeps the pin: the profile's trusted fingerprints, as the vault stores them.
    RDPPinStore store = [this](const std::string& profileId, const std::string& pinKey,
                               const std::string& fp) {
        EXPECT_EQ(profileId, profile.id);
        auto pins =
            profile.options.rdpAcceptedCertFingerprints.value_or(std::map<std::string, std::string>{});
        pins[pinKey] = fp;
        profile.options.rdpAcceptedCertFingerprints = pins;
    };
    {
        auto s = start();
        auto challenge = nextWithin(io, s->certChallenges());
        ASSERT_TRUE(challenge) << (s->lastRDPError() ? s->lastRDPError()->userMessage() : "no challenge");
        EXPECT_FALSE(challenge->isMismatch);
        EXPECT_EQ(challenge->fingerprintSHA256, expected);
        EXPECT_EQ(challenge->pinKey(), "127.0.0.1:" + std::to_string(server->port));
        ASSERT_TRUE(runTask(io, applyRDPCertificateDecision(*s, *challenge, true, true, profile.id, store)));
        auto frame = nextWithin(io, s->frames());
        ASSERT_TRUE(frame) << (s->lastRDPError() ? s->lastRDPError()->userMessage() : "no frame");
        EXPECT_EQ(frame->width, rdptest::kWidth);
        EXPECT_EQ(frame->height, rdptest::kHeight);
        EXPECT_EQ(frame->pixels.size(), std::size_t(rdptest::kWidth) * rdptest::kHeight * 4);
        s->send(RDPInput{RDPInput::MouseMove{0.5, 0.5}});
        ASSERT_TRUE(runTask(io, s->disconnect()));
        EXPECT_TRUE(endsWithin(io, s->frames()));
        ASSERT_TRUE(runTask(io, s->disconnect()));
        EXPECT_FALSE(s->lastRDPError());
    }
    ASSERT_TRUE(profile.options.rdpAcceptedCertFingerprints);
    EXPECT_EQ(profile.options.rdpAcceptedCertFingerprints->at("127.0.0.1:" + std::to_string(server->port)),
              expected);
    {
        auto s = start();
        ASSERT_TRUE(nextWithin(io, s->frames()))
            << (s->lastRDPError() ? s->lastRDPError()->userMessage() : "");
        EXPECT_EQ(s->certChallenges()->buffered(), 0u);
        runTask(io, s->disconnect());
    }
}

TEST_F(RDPSessionShadow, ACertificateOtherThanThePinnedOneIsAskedAboutAsChanged) {
    // A refused certificate is asked about again on each of the engine's attempts: short waits.
    rdptest::ShortDurations shortWaits({{ZORV_DUR_CERT_WAIT, 300}, {ZORV_DUR_RETRY_PAUSE_UNIT, 10}});
    profile.options.rdpAcceptedCertFingerprints = std::map<std::string, std::string>{
        {"127.0.0.1:" + std::to_string(server->port), std::string(31, 'A') + ":00"}};
    auto s = start();
    auto challenge = nextWithin(io, s->certChallenges());
    ASSERT_TRUE(challenge);
    EXPECT_TRUE(challenge->isMismatch);
    ASSERT_TRUE(runTask(io, applyRDPCertificateDecision(*s, *challenge, false, false, profile.id, {})));
    EXPECT_TRUE(endsWithin(io, s->frames()));
    EXPECT_TRUE(s->lastRDPError());
    EXPECT_FALSE(s->certChallenges()->isFinished());
    runTask(io, s->disconnect());
}

TEST_F(RDPSessionShadow, StoppingTheServerEndsTheStreams) {
    rdptest::ShadowServer own;
    ASSERT_TRUE(own.start(false)) << own.startFailure();
    profile.port = own.port;
    profile.options.rdpIgnoreCert = true;
    auto s = start();
    ASSERT_TRUE(nextWithin(io, s->frames()));
    rdptest::stop(own.shadow);
    EXPECT_TRUE(endsWithin(io, s->frames()));
    EXPECT_TRUE(endsWithin(io, s->clipboard()));
    EXPECT_TRUE(endsWithin(io, s->audio()));
    runTask(io, s->disconnect());
    own.stopAll();
}

class RDPSessionShadowNla : public RDPSessionShadow {
protected:
    static void SetUpTestSuite() { suite.start(true); }
};

TEST_F(RDPSessionShadowNla, RightPasswordShowsTheDesktopWrongOneFailsAuthentication) {
    profile.username = rdptest::kUser;
    profile.options.rdpIgnoreCert = true;
    ConnectionCredential right;
    right.password = SecretBytes(rdptest::kPassword);
    {
        auto s = start(right);
        ASSERT_TRUE(nextWithin(io, s->frames()))
            << (s->lastRDPError() ? s->lastRDPError()->userMessage() : "");
        runTask(io, s->disconnect());
    }
    ConnectionCredential wrong;
    wrong.password = SecretBytes("not-the-password");
    auto s = start(wrong);
    EXPECT_TRUE(endsWithin(io, s->frames()));
    ASSERT_TRUE(s->lastRDPError());
    EXPECT_EQ(s->lastRDPError()->kind, RDPError::Kind::authenticationFailed);
    EXPECT_EQ(s->lastRDPError()->userMessage(),
              "Authentication failed. Check your username, password, and domain.");
    runTask(io, s->disconnect());
}

}  // namespace
}  // namespace zorv
