#pragma once
// RFBClient: one VNC connection (RFB 3.8 as a client) over a byte transport. connect() runs the
// handshake under a 22-second limit (version, security choice among None, VNC authentication and
// Apple Diffie-Hellman, ClientInit, ServerInit, our pixel format and encodings, the first full update
// request); after it a reader task turns server messages into FrameBufferDelta values and an update
// loop asks for an incremental update every 33 ms. Input goes out through send(); disconnect() ends
// everything and finishes the three streams.
//
// Owned by shared_ptr (the viewer model); every call and every stream is used on the executor given
// to create(). Its tasks hold it weakly between steps (the reader keeps it while one server message
// is being read, which disconnect() or a closed transport ends). A client
// carries one connection: after it disconnects, a new connection needs a new client.
//
// Counts from the server are bounded before anything is reserved: reasons and the desktop name at
// 64 KiB, cut text at 1 MiB (a longer one is read and dropped), sides at 16384 and the picture at
// 256 MiB of BGRA (a desktop of 8192 × 8192). Rectangles are clipped to the picture, and one without
// a visible pixel is read but not published. The reader never runs ahead of the viewer by more than
// maxQueuedFrameBytes of decoded pixels (and the rectangle that crossed it): past that it waits until
// the frameBuffer stream's consumer has taken everything, whatever the transport holds. So a
// connection holds at most that, the rectangle being decoded (no larger than the picture) and what
// its transport buffers. A consumer that stops reading frameBuffer therefore stalls the reader (and
// the server's updates), never memory. Any failure of the reader, an exception included, ends the
// connection with its text.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Clock.hpp"
#include "Platform/TaskHandle.hpp"
#include "Platform/ValueStream.hpp"
#include "ZorvShared/Connections/ConnectionCredential.hpp"
#include "ZorvShared/Connections/ConnectionProfile.hpp"
#include "ZorvShared/Viewers/RFBDecoder.hpp"
#include "ZorvShared/Viewers/RFBFrameBuffer.hpp"
#include "ZorvShared/Viewers/RFBTransport.hpp"
#include "ZorvShared/Viewers/RFBTypes.hpp"

namespace zorv {

class RFBClient : public std::enable_shared_from_this<RFBClient> {
public:
    static constexpr Duration handshakeTimeout = std::chrono::seconds(22);
    static constexpr Duration updateInterval = std::chrono::milliseconds(33);
    static constexpr std::uint32_t maxReasonBytes = 64 * 1024;
    static constexpr std::uint32_t maxCutTextBytes = 1024 * 1024;
    static constexpr int maxSide = 16384;
    static constexpr std::size_t maxFrameBufferBytes = std::size_t{256} << 20;
    // Decoded pixels waiting on the frameBuffer stream for the viewer: past this the reader waits.
    static constexpr std::size_t maxQueuedFrameBytes = std::size_t{4} << 20;
    static constexpr const char* timeoutReason = "Timed out before the remote screen was ready";

    // Publishes `idle` before it returns. Without a transport the client picks its own at connect():
    // the SSH tunnel when the profile asks for VNC over SSH, else TCP to the profile's host and port.
    static std::shared_ptr<RFBClient> create(Executor executor, std::shared_ptr<Clock> clock,
                                             ConnectionProfile profile, ConnectionCredential credential,
                                             std::shared_ptr<RFBTransport> transport = nullptr);
    ~RFBClient();
    RFBClient(const RFBClient&) = delete;
    RFBClient& operator=(const RFBClient&) = delete;

    // Called once. Succeeds when connected and the loops run. Any failure closes the transport,
    // publishes `disconnected` with the failure's text and finishes the streams.
    RFBTask<void> connect();
    // Sends one input event, or drops it (not running; pointer and key while view-only). A failed
    // write ends the connection with its text as the reason.
    Task<void> send(RFBInput input);
    // Ends the connection without a reason; does nothing on a client never started or already ended.
    Task<void> disconnect();
    void setViewOnly(bool viewOnly) { viewOnly_ = viewOnly; }
    // Stops the update requests; the reader goes on.
    void pause();
    // One full request, then incremental ones every 33 ms.
    void resume();

    const std::shared_ptr<ValueStream<FrameBufferDelta>>& frameBuffer() const { return frames_; }
    const std::shared_ptr<ValueStream<RFBState>>& state() const { return states_; }
    const std::shared_ptr<ValueStream<std::string>>& serverCutText() const { return cutTexts_; }

    const ConnectionProfile& profile() const { return profile_; }
    const ConnectionCredential& credential() const { return credential_; }
    bool isRunning() const { return running_; }
    bool isViewOnly() const { return viewOnly_; }
    int width() const { return width_; }
    int height() const { return height_; }
    const std::string& serverName() const { return serverName_; }
    const RFBPixelFormat& pixelFormat() const { return pixelFormat_; }

    // The 10-byte FramebufferUpdateRequest for the whole frame buffer.
    static std::string updateRequest(bool incremental, int width, int height);
    // ISO 8859-1 bytes of UTF-8 text; characters outside it become '?'.
    static std::string latin1FromUTF8(const std::string& text);
    // UTF-8 text of ISO 8859-1 bytes.
    static std::string utf8FromLatin1(const std::string& bytes);

private:
    RFBClient(Executor executor, std::shared_ptr<Clock> clock, ConnectionProfile profile,
              ConnectionCredential credential, std::shared_ptr<RFBTransport> transport);

    RFBResult<std::shared_ptr<RFBTransport>> makeTransport();
    RFBTask<void> performConnectHandshake();
    RFBTask<void> negotiateProtocol(RFBTransport& t);
    RFBTask<void> negotiateSecurity(RFBTransport& t);
    RFBTask<void> negotiateAppleDHAuth(RFBTransport& t, const std::string& username);
    // The size a server announces (ServerInit, DesktopSize), checked against the bounds above.
    static RFBResult<void> frameBufferFits(const char* what, int width, int height);
    RFBTask<void> serverInit(RFBTransport& t);
    RFBTask<std::string> readReason(RFBTransport& t, const char* fallback);

    void startReaderLoop();
    void startRequestLoop(bool fullUpdateFirst);
    // One server message, or one rectangle of the FramebufferUpdate being read.
    RFBTask<void> readOne();
    RFBTask<void> readRectangle(RFBTransport& t);
    // Publishes a decoded change; a pixel or copy rectangle without a visible pixel changes nothing.
    void publishFrame(FrameBufferDelta delta);
    Task<void> disconnectLocal(std::optional<std::string> reason);
    void publishState(RFBState s) { states_->push(std::move(s)); }

    Executor executor_;
    std::shared_ptr<Clock> clock_;
    const ConnectionProfile profile_;
    const ConnectionCredential credential_;
    std::shared_ptr<RFBTransport> transport_;
    std::shared_ptr<RFBTransport> injectedTransport_;
    std::shared_ptr<RFBDecoder> decoder_;
    std::shared_ptr<ValueStream<FrameBufferDelta>> frames_;
    std::shared_ptr<ValueStream<RFBState>> states_;
    std::shared_ptr<ValueStream<std::string>> cutTexts_;
    int width_ = 0;
    int height_ = 0;
    std::string serverName_;
    RFBPixelFormat pixelFormat_ = RFBPixelFormat::bgra32;
    bool viewOnly_ = false;
    bool running_ = false;
    bool timedOut_ = false;
    int rectanglesLeft_ = 0;           // of the FramebufferUpdate being read
    std::size_t queuedFrameBytes_ = 0;  // pixels published since the viewer last took everything
    TaskHandle readerTask_;
    TaskHandle requestTask_;
};

}  // namespace zorv
