#include "ZorvShared/Viewers/RDPSession.hpp"

#include <pthread.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <map>

#include <boost/asio/post.hpp>

#include "Platform/BlockingCall.hpp"
#include "Platform/BlockingPool.hpp"
#include "Platform/Encoding.hpp"
#include "Platform/SecretBytes.hpp"
#include "zorv_rdp.h"

namespace zorv {

namespace {

const Logger& rdpSessionLog() {
    static const Logger logger{"com.zorv.remote.client", "rdp"};
    return logger;
}

// Seconds between 1970-01-01 and 2001-01-01, the reference date of frame timestamps.
constexpr double kRDPReferenceDateOffset = 978307200.0;
constexpr double kRDPPixelLimit = 4294967296.0;  // 2^32
// How long a worker whose run has ended may take to get out of its thread.
constexpr auto kRDPWorkerSettle = std::chrono::seconds(2);

double rdpNowSinceReferenceDate() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count() - kRDPReferenceDateOffset;
}

std::string rdpTextOrEmpty(const char* text) {
    return text ? std::string(text) : std::string();
}

}  // namespace

// The engine's user pointer. It holds the session only weakly, and the session drops it at teardown,
// so a callback of a run that outlives the session posts a step that finds nothing.
struct RDPSession::Bridge : std::enable_shared_from_this<Bridge> {
    explicit Bridge(Executor e) : executor(std::move(e)) {}

    Executor executor;
    std::mutex targetLock;
    std::weak_ptr<RDPSession> target;
    // The pin lock: trusted fingerprints by pin key, read by the certificate callback.
    std::mutex pinLock;
    std::map<std::string, std::string> pins;

    // Posts a step while the session is there to take it (which also keeps its executor alive).
    template <class Step>
    void post(Step step) {
        std::lock_guard lock(targetLock);
        if (target.expired()) return;
        boost::asio::post(executor, [self = shared_from_this(), step = std::move(step)]() mutable {
            std::shared_ptr<RDPSession> session;
            {
                std::lock_guard relock(self->targetLock);
                session = self->target.lock();
            }
            if (session) step(*session);
        });
    }
    void drop() {
        std::lock_guard lock(targetLock);
        target.reset();
    }
};

// The strings and record one run uses; they belong to the worker thread. The password is wiped.
struct RDPSession::RunConfig {
    std::string host;
    std::optional<std::string> username;
    std::optional<SecretBytes> password;  // NUL-terminated
    std::optional<std::string> domain;
    zorv_rdp_config record{};

    zorv_rdp_config finished() {
        zorv_rdp_config c = record;
        c.host = host.c_str();
        c.username = username ? username->c_str() : nullptr;
        c.password = password ? reinterpret_cast<const char*>(password->data()) : nullptr;
        c.domain = domain ? domain->c_str() : nullptr;
        return c;
    }
};

std::shared_ptr<RDPSession> RDPSession::create(Executor executor, ConnectionProfile profile,
                                               ConnectionCredential credential, double width, double height,
                                               double scale) {
    std::shared_ptr<RDPSession> session(
        new RDPSession(std::move(executor), std::move(profile), std::move(credential), width, height, scale));
    session->bridge_->target = session;
    return session;
}

RDPSession::RDPSession(Executor executor, ConnectionProfile profile, ConnectionCredential credential,
                       double width, double height, double scale)
    : executor_(std::move(executor)),
      profile_(std::move(profile)),
      credential_(std::move(credential)),
      bridge_(std::make_shared<Bridge>(executor_)),
      frames_(ValueStream<RDPFrame>::make(executor_, frameLimit)),
      clipboard_(ValueStream<RDPClipboardEvent>::make(executor_, clipboardLimit)),
      certChallenges_(ValueStream<RDPCertChallenge>::make(executor_, certChallengeLimit)),
      audio_(ValueStream<RDPAudioFrame>::make(executor_, audioLimit)),
      width_(width),
      height_(height),
      scale_(scale) {}

RDPSession::~RDPSession() {
    bridge_->drop();
    freeEngine();
    // The streams belong to the executor: they are finished there, the certificate stream included.
    boost::asio::post(executor_, [f = frames_, c = clipboard_, q = certChallenges_, a = audio_] {
        f->finish();
        c->finish();
        q->finish();
        a->finish();
    });
}

// ---- Errors

std::optional<RDPError> RDPSession::lastRDPError() const {
    std::lock_guard lock(errorLock_);
    if (lastErrorStatus_ == 0) return std::nullopt;
    return RDPError::fromBridgeStatus(lastErrorStatus_, lastErrorMessage_);
}

std::optional<std::string> RDPSession::lastErrorMessage() const {
    std::lock_guard lock(errorLock_);
    return lastErrorMessage_;
}

int RDPSession::lastErrorStatus() const {
    std::lock_guard lock(errorLock_);
    return lastErrorStatus_;
}

// ---- Configuration

std::optional<std::pair<std::uint32_t, std::uint32_t>> RDPSession::pixelSize(double width, double height,
                                                                             double scale) {
    const double w = width * scale, h = height * scale;
    if (!std::isfinite(w) || !std::isfinite(h) || w >= kRDPPixelLimit || h >= kRDPPixelLimit)
        return std::nullopt;
    return std::pair{static_cast<std::uint32_t>(std::max(w, 1.0)),
                     static_cast<std::uint32_t>(std::max(h, 1.0))};
}

std::optional<RDPError> RDPSession::validate(double width, double height, double scale) const {
    using Kind = RDPError::Kind;
    if (profile_.port < 0 || profile_.port > 65535)
        return RDPError{Kind::invalidConfiguration,
                        "port " + std::to_string(profile_.port) + " is outside 0 to 65535"};
    const auto depth = profile_.options.rdpColorDepth;
    if (depth && (*depth < 0 || *depth > std::int64_t(std::numeric_limits<std::uint32_t>::max())))
        return RDPError{Kind::invalidConfiguration,
                        "colour depth " + std::to_string(*depth) + " does not fit"};
    if (!pixelSize(width, height, scale))
        return RDPError{Kind::invalidConfiguration,
                        "the desktop size times its scale is not a usable pixel size"};
    return std::nullopt;
}

// ---- Connecting

Task<Result<void, RDPError>> RDPSession::connect() {
    armed_ = true;
    if (!zorv_rdp_is_available())
        co_return fail(RDPError{RDPError::Kind::frameworkNotLinked, "FreeRDP.xcframework not bundled"});
    double width, height, scale;
    {
        std::lock_guard lock(handleLock_);
        width = width_;
        height = height_;
        scale = scale_;
    }
    if (auto refused = validate(width, height, scale)) {
        rdpSessionLog().error("{}connect refused: {}", pub(logPrefix), pub(refused->message));
        co_return fail(std::move(*refused));
    }
    zorv_rdp_session* handle = zorv_rdp_session_new();
    if (!handle)
        co_return fail(RDPError{RDPError::Kind::internalFailure, "zorv_rdp_session_new returned NULL"});

    // An earlier engine session of this object goes first (its run's late steps are ignored).
    freeEngine();
    const std::uint64_t generation = ++generation_;
    {
        std::lock_guard lock(handleLock_);
        handle_ = handle;
    }
    zorv_rdp_callbacks callbacks{};
    callbacks.on_frame = &RDPSession::onFrame;
    callbacks.on_clipboard = &RDPSession::onClipboard;
    callbacks.on_status = [](void* user, zorv_rdp_status status, const char* message) {
        onStatus(user, static_cast<int>(status), message);
    };
    callbacks.on_cert_verify = &RDPSession::onCertVerify;
    callbacks.on_audio = &RDPSession::onAudio;
    zorv_rdp_session_set_callbacks_struct(handle, bridge_.get(), &callbacks);

    {
        std::lock_guard lock(bridge_->pinLock);
        bridge_->pins = rdpPinMap(
            profile_.options.rdpAcceptedCertFingerprints.value_or(std::map<std::string, std::string>{}));
    }

    auto run = std::make_shared<RunConfig>();
    run->host = profile_.host;
    run->username = profile_.username;
    if (credential_.password) {
        // The engine takes a NUL-terminated text.
        SecretBytes password = SecretBytes::zeroed(credential_.password->size() + 1);
        if (!credential_.password->empty())
            std::memcpy(password.data(), credential_.password->data(), credential_.password->size());
        run->password = std::move(password);
    }
    run->domain = profile_.options.rdpDomain;
    const auto pixels = *pixelSize(width, height, scale);
    run->record.port = static_cast<std::uint16_t>(profile_.port);
    run->record.width = pixels.first;
    run->record.height = pixels.second;
    run->record.bpp = static_cast<std::uint32_t>(profile_.options.rdpColorDepth.value_or(32));
    run->record.ignore_certificate = profile_.options.rdpIgnoreCert.value_or(false) ? 1 : 0;
    run->record.nla = 1;
    run->record.reserved = 0;
    run->record.clipboard = 1;
    run->record.audio = 1;
    run->record.dynamic_resolution = 1;

    // The worker holds the engine session's memory until its run has returned, so a disconnect that
    // frees the handle before the run has started cannot pull it away underneath.
    zorv_rdp_session_retain(handle);
    auto returned = std::make_shared<std::promise<void>>();
    workerReturned_ = returned->get_future().share();
    worker_ = std::thread([handle, run, returned, bridge = bridge_, generation]() mutable {
        pthread_setname_np(pthread_self(), threadName);
        const zorv_rdp_config record = run->finished();
        const zorv_rdp_status status = zorv_rdp_session_run(handle, &record);
        run.reset();
        zorv_rdp_session_release(handle);
        rdpSessionLog().info("{}run returned {}", pub(logPrefix), pub(static_cast<int>(status)));
        bridge->post([generation](RDPSession& s) { s.runEnded(generation); });
        returned->set_value();
    });
    co_return Result<void, RDPError>{};
}

void RDPSession::settleWorker() {
    if (!worker_.joinable()) return;
    // After the engine's free the run has returned, unless it outlasted the free's wait: then the
    // thread is left to end on its own (it holds what it uses, and posts nothing once the session
    // is gone).
    if (workerReturned_.valid() && workerReturned_.wait_for(kRDPWorkerSettle) == std::future_status::ready)
        worker_.join();
    else
        worker_.detach();
}

zorv_rdp_session* RDPSession::takeHandle() {
    std::lock_guard lock(handleLock_);
    return std::exchange(handle_, nullptr);
}

void RDPSession::freeEngine() {
    if (zorv_rdp_session* handle = takeHandle()) zorv_rdp_session_free(handle);
    settleWorker();
}

Task<void> RDPSession::disconnect() {
    if (zorv_rdp_session* handle = takeHandle()) {
        // Freeing waits up to 10 s for the run: off the executor.
        auto freeing = [handle] { zorv_rdp_session_free(handle); };
        co_await runBlocking(BlockingPool::shared(), freeing);
    }
    settleWorker();
    finishLiveStreams();
}

// ---- Steps on the executor

void RDPSession::finishLiveStreams() {
    if (!armed_) return;
    frames_->finish();
    clipboard_->finish();
    audio_->finish();
}

void RDPSession::runEnded(std::uint64_t generation) {
    if (generation == generation_) finishLiveStreams();
}

void RDPSession::forwardFrame(RDPFrame frame) {
    ++frameForwardCount_;
    rdpSessionLog().debug("{}forwardFrame #{}: {}x{} hasContinuation={}", pub(logPrefix),
                          pub(frameForwardCount_), pub(frame.width), pub(frame.height), pub(armed_ ? 1 : 0));
    if (armed_) frames_->push(std::move(frame));
}

void RDPSession::statusStep(int status, std::optional<std::string> message) {
    if (status == 0) {
        // A clean end from the server: the viewer learns of it from the finished streams.
        if (message && *message == "disconnected") finishLiveStreams();
        return;
    }
    {
        std::lock_guard lock(errorLock_);
        lastErrorMessage_ = message ? std::move(message) : std::optional<std::string>(rdpStatusText(status));
        lastErrorStatus_ = status;
    }
    rdpSessionLog().notice("{}engine status {}", pub(logPrefix), pub(status));
    finishLiveStreams();
}

void RDPSession::publishChallenge(RDPCertChallenge challenge) {
    if (armed_) certChallenges_->push(std::move(challenge));
}

void RDPSession::publishClipboard(RDPClipboardEvent event) {
    if (armed_) clipboard_->push(std::move(event));
}

void RDPSession::publishAudio(RDPAudioFrame frame) {
    if (armed_) audio_->push(std::move(frame));
}

// ---- Engine callbacks

void RDPSession::onFrame(void* user, const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                         std::uint32_t stride, std::int32_t dx, std::int32_t dy, std::int32_t dw,
                         std::int32_t dh) {
    if (!user || !pixels || width == 0 || height == 0) return;
    rdpSessionLog().debug("{}trampolineFrame: {}x{} stride={} dirty=({},{},{},{})", pub(logPrefix),
                          pub(width), pub(height), pub(stride), pub(dx), pub(dy), pub(dw), pub(dh));
    RDPFrame frame;
    frame.pixels.assign(reinterpret_cast<const char*>(pixels), std::size_t(height) * stride);
    frame.width = static_cast<int>(width);
    frame.height = static_cast<int>(height);
    frame.stride = static_cast<int>(stride);
    frame.dirtyRect = {double(dx), double(dy), double(dw), double(dh)};
    frame.timestamp = rdpNowSinceReferenceDate();
    static_cast<Bridge*>(user)->post(
        [frame = std::move(frame)](RDPSession& s) mutable { s.forwardFrame(std::move(frame)); });
}

void RDPSession::onClipboard(void* user, const char* utf8) {
    if (!user || !utf8) return;
    RDPClipboardEvent event{RDPClipboardEvent::Direction::fromServer, repairUtf8(utf8)};
    static_cast<Bridge*>(user)->post(
        [event = std::move(event)](RDPSession& s) mutable { s.publishClipboard(std::move(event)); });
}

void RDPSession::onStatus(void* user, int status, const char* message) {
    if (!user) return;
    std::optional<std::string> text;
    if (message) text = repairUtf8(message);
    static_cast<Bridge*>(user)->post(
        [status, text = std::move(text)](RDPSession& s) mutable { s.statusStep(status, std::move(text)); });
}

std::int32_t RDPSession::onCertVerify(void* user, const char* host, std::uint32_t port,
                                      const char* commonName, const char* subject, const char* issuer,
                                      const char* fingerprint, std::uint32_t mismatch) {
    if (!user || !host || !fingerprint) return 0;
    auto* bridge = static_cast<Bridge*>(user);
    RDPCertChallenge challenge{repairUtf8(host),
                               port,
                               repairUtf8(rdpTextOrEmpty(commonName)),
                               repairUtf8(rdpTextOrEmpty(subject)),
                               repairUtf8(rdpTextOrEmpty(issuer)),
                               repairUtf8(fingerprint),
                               false};
    std::optional<std::string> pinned;
    {
        std::lock_guard lock(bridge->pinLock);
        if (auto it = bridge->pins.find(challenge.pinKey()); it != bridge->pins.end()) pinned = it->second;
    }
    // FreeRDP's own certificate store is kept out, so the engine's flag can only report a name that
    // does not match the host; whether the certificate changed is known from the profile's pin.
    if (pinned && rdpFingerprintsMatch(*pinned, challenge.fingerprintSHA256)) return 1;
    challenge.isMismatch = pinned.has_value();
    rdpSessionLog().info("{}certificate question for {} (engine flag {}, pinned {})", pub(logPrefix),
                         challenge.pinKey(), pub(mismatch), pub(pinned.has_value()));
    bridge->post([challenge = std::move(challenge)](RDPSession& s) mutable {
        s.publishChallenge(std::move(challenge));
    });
    return 0;
}

void RDPSession::onAudio(void* user, const std::uint8_t* pcm, std::size_t size, std::uint32_t samplesPerSec,
                         std::uint16_t channels, std::uint16_t bitsPerSample) {
    if (!user || !pcm || size == 0) return;
    RDPAudioFrame frame{std::string(reinterpret_cast<const char*>(pcm), size), samplesPerSec, channels,
                        bitsPerSample};
    static_cast<Bridge*>(user)->post(
        [frame = std::move(frame)](RDPSession& s) mutable { s.publishAudio(std::move(frame)); });
}

// ---- Any-thread calls: the engine only through the handle, under the handle lock

void RDPSession::send(const RDPInput& input) {
    std::lock_guard lock(handleLock_);
    if (!handle_) return;
    std::visit(
        [this](const auto& in) {
            using T = std::decay_t<decltype(in)>;
            if constexpr (std::is_same_v<T, RDPInput::MouseMove>) {
                zorv_rdp_session_send_mouse(handle_, 0, 0, in.x, in.y, 0);
            } else if constexpr (std::is_same_v<T, RDPInput::MouseButton>) {
                const int button = in.button == RDPInput::Button::right    ? 1
                                   : in.button == RDPInput::Button::middle ? 2
                                                                           : 0;
                zorv_rdp_session_send_mouse(handle_, in.down ? 1 : 2, button, in.x, in.y, 0);
            } else if constexpr (std::is_same_v<T, RDPInput::Scroll>) {
                zorv_rdp_session_send_mouse(handle_, 3, 2, in.x, in.y, in.units);
            } else if constexpr (std::is_same_v<T, RDPInput::Key>) {
                zorv_rdp_session_send_key(handle_, in.down ? 0 : 1, in.scancode);
            } else {
                zorv_rdp_session_send_text(handle_, in.text.c_str());
            }
        },
        input.value);
}

void RDPSession::sendClipboard(const std::string& text) {
    {
        std::lock_guard lock(handleLock_);
        if (!handle_) return;
        zorv_rdp_session_send_clipboard(handle_, text.c_str());
    }
    bridge_->post([event = RDPClipboardEvent{RDPClipboardEvent::Direction::pushedToServer, text}](
                      RDPSession& s) mutable { s.publishClipboard(std::move(event)); });
}

Result<void, RDPError> RDPSession::resize(double width, double height, double scale) {
    const auto pixels = pixelSize(width, height, scale);
    if (!pixels)
        return fail(RDPError{RDPError::Kind::invalidConfiguration,
                             "the desktop size times its scale is not a usable pixel size"});
    std::lock_guard lock(handleLock_);
    width_ = width;
    height_ = height;
    scale_ = scale;
    if (handle_) zorv_rdp_session_resize(handle_, pixels->first, pixels->second);
    return {};
}

void RDPSession::setAudioEnabled(bool enabled) {
    std::lock_guard lock(handleLock_);
    if (handle_) zorv_rdp_session_set_audio_enabled(handle_, enabled ? 1 : 0);
}

void RDPSession::pause() {
    std::lock_guard lock(handleLock_);
    if (handle_) zorv_rdp_session_set_paused(handle_, 1);
}

void RDPSession::resume() {
    std::lock_guard lock(handleLock_);
    if (handle_) zorv_rdp_session_set_paused(handle_, 0);
}

Task<void> RDPSession::resolveCertChallenge(RDPCertChallenge challenge, bool accept) {
    (void)challenge;  // the engine has at most one question open per session
    std::lock_guard lock(handleLock_);
    if (handle_) zorv_rdp_session_resolve_cert_challenge(handle_, accept ? 1 : 0);
    co_return;
}

}  // namespace zorv
