#pragma once
// RDPSession: one saved RDP connection run by the C engine on a thread of its own ("zorv.rdp.sessio",
// the name cut to the 15 characters Linux keeps), seen as four bounded streams that keep the newest
// values (frames 4, clipboard events 16, certificate challenges 1, sound 64) and driven by calls.
//
// Threads: the session belongs to one serial executor (create()'s). connect(), disconnect(),
// resolveCertChallenge(), the streams and the steps that publish on them run there. send(),
// sendClipboard(), resize(), setAudioEnabled(), pause(), resume() and lastRDPError() may be called
// from any thread: they reach the engine only through the handle read under the handle lock. The
// engine calls back on its run thread, its connect worker and FreeRDP's channel threads; each
// callback copies its data at once and posts one step to the executor, so values reach the streams
// in the order the engine reported them.
//
// Lifetime: owned by shared_ptr. The engine's user pointer is a small bridge that holds the session
// only weakly, and the session drops it at teardown: a step posted by a run that outlives the
// session finds nothing and does nothing. disconnect() and teardown free the engine session, which
// waits up to 10 s for the run to end. Streams are armed by connect() (nothing is published before)
// and the frame, clipboard and sound streams end with the connection: on an error, on a clean end
// from the server, or on disconnect(). They cannot be armed again: a new connection needs a new
// session.
//
// Certificates: the profile's trusted fingerprints (rdpAcceptedCertFingerprints) are read at
// connect(). A server whose certificate matches the pin of its host:port is accepted without asking;
// otherwise a challenge is published, with isMismatch set when a pin exists and differs, and the
// engine waits (30 s at most) for resolveCertChallenge(). Remembering an accepted certificate is the
// presenter's duty (it stores the fingerprint under the challenge's pinKey in the vault).

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "Platform/Logger.hpp"
#include "ZorvShared/Connections/ConnectionCredential.hpp"
#include "ZorvShared/Connections/ConnectionProfile.hpp"
#include "ZorvShared/Viewers/RDPTransport.hpp"

struct zorv_rdp_session;

namespace zorv {

class RDPSession final : public RDPTransport, public std::enable_shared_from_this<RDPSession> {
public:
    using RDPFrame = zorv::RDPFrame;
    using RDPAudioFrame = zorv::RDPAudioFrame;
    using ClipboardEvent = RDPClipboardEvent;
    using CertChallenge = RDPCertChallenge;
    using RDPInput = zorv::RDPInput;
    using RDPError = zorv::RDPError;

    static constexpr std::size_t frameLimit = 4, clipboardLimit = 16, certChallengeLimit = 1, audioLimit = 64;
    static constexpr const char* threadName = "zorv.rdp.sessio";
    static constexpr const char* logPrefix = "[RDPSession] ";

    // width and height: the wanted desktop in points; scale: pixels per point.
    static std::shared_ptr<RDPSession> create(Executor executor, ConnectionProfile profile,
                                              ConnectionCredential credential, double width, double height,
                                              double scale);
    ~RDPSession() override;
    RDPSession(const RDPSession&) = delete;
    RDPSession& operator=(const RDPSession&) = delete;

    const std::shared_ptr<ValueStream<RDPFrame>>& frames() const override { return frames_; }
    const std::shared_ptr<ValueStream<RDPClipboardEvent>>& clipboard() const override { return clipboard_; }
    const std::shared_ptr<ValueStream<RDPCertChallenge>>& certChallenges() const override {
        return certChallenges_;
    }
    const std::shared_ptr<ValueStream<RDPAudioFrame>>& audio() const override { return audio_; }
    std::optional<RDPError> lastRDPError() const override;
    std::optional<std::string> lastErrorMessage() const;
    int lastErrorStatus() const;

    // Arms the streams, checks the configuration (invalidConfiguration: a port outside 0..65535, a
    // colour depth outside 0..2^32-1, a size times scale not finite or not below 2^32), makes the
    // engine session and starts its run. An earlier engine session of this object is freed first.
    Task<Result<void, RDPError>> connect() override;
    // Frees the engine session (waiting up to 10 s for its run) and ends the frame, clipboard and
    // sound streams. A second call finds nothing to free.
    Task<void> disconnect() override;
    void pause() override;
    void resume() override;
    void send(const RDPInput& input) override;
    // Offers text to the server's clipboard and publishes it as pushedToServer (with a connection,
    // even one whose clipboard channel is not up yet).
    void sendClipboard(const std::string& text) override;
    // Stores the size for this and the next connection and asks the engine for it (size times scale,
    // at least 1). Values the engine cannot carry are refused and change nothing.
    Result<void, RDPError> resize(double width, double height, double scale) override;
    void setAudioEnabled(bool enabled) override;
    Task<void> resolveCertChallenge(RDPCertChallenge challenge, bool accept) override;

    // The pixel size the engine is asked for: each side times scale, at least 1; nothing when it is
    // not finite or not below 2^32.
    static std::optional<std::pair<std::uint32_t, std::uint32_t>> pixelSize(double width, double height,
                                                                            double scale);

private:
    friend struct RDPSessionTestAccess;
    struct Bridge;
    struct RunConfig;

    RDPSession(Executor executor, ConnectionProfile profile, ConnectionCredential credential, double width,
               double height, double scale);

    std::optional<RDPError> validate(double width, double height, double scale) const;
    void finishLiveStreams();
    // The run of connection `generation` returned: its streams end (an older run's end is ignored).
    void runEnded(std::uint64_t generation);
    void settleWorker();
    void forwardFrame(RDPFrame frame);
    void statusStep(int status, std::optional<std::string> message);
    void publishChallenge(RDPCertChallenge challenge);
    void publishClipboard(RDPClipboardEvent event);
    void publishAudio(RDPAudioFrame frame);
    // The engine session, taken out under the handle lock (nothing when there is none).
    zorv_rdp_session* takeHandle();
    // Takes the handle out and frees it, then settles the worker thread.
    void freeEngine();

    // Engine callbacks; `user` is the Bridge.
    static void onFrame(void* user, const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                        std::uint32_t stride, std::int32_t dx, std::int32_t dy, std::int32_t dw,
                        std::int32_t dh);
    static void onClipboard(void* user, const char* utf8);
    static void onStatus(void* user, int status, const char* message);
    static std::int32_t onCertVerify(void* user, const char* host, std::uint32_t port, const char* commonName,
                                     const char* subject, const char* issuer, const char* fingerprint,
                                     std::uint32_t mismatch);
    static void onAudio(void* user, const std::uint8_t* pcm, std::size_t size, std::uint32_t samplesPerSec,
                        std::uint16_t channels, std::uint16_t bitsPerSample);

    Executor executor_;
    const ConnectionProfile profile_;
    const ConnectionCredential credential_;
    std::shared_ptr<Bridge> bridge_;

    std::shared_ptr<ValueStream<RDPFrame>> frames_;
    std::shared_ptr<ValueStream<RDPClipboardEvent>> clipboard_;
    std::shared_ptr<ValueStream<RDPCertChallenge>> certChallenges_;
    std::shared_ptr<ValueStream<RDPAudioFrame>> audio_;
    bool armed_ = false;  // executor only
    int frameForwardCount_ = 0;

    // The handle lock: the engine session and the wanted size.
    mutable std::mutex handleLock_;
    zorv_rdp_session* handle_ = nullptr;
    double width_;
    double height_;
    double scale_;

    std::uint64_t generation_ = 0;  // executor only: connections made so far
    std::thread worker_;
    std::shared_future<void> workerReturned_;  // ready once the worker's run has returned

    mutable std::mutex errorLock_;
    std::optional<std::string> lastErrorMessage_;
    int lastErrorStatus_ = 0;
};

}  // namespace zorv
