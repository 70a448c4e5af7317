#pragma once
// RFBViewerModel: the state behind one VNC viewer screen, without any widget. It owns the RFBClient
// of the current session, turns the client's three streams into state (the connection state, the
// frame buffer with its tick, the clipboard), forwards the canvas's pointer and key input, and
// carries the screen's display mode and zoom-reset signal to the canvas.
//
// start() looks the profile's credential up in the credential vault it is given, else in the
// process's shared vault (or in the lookup the embedder gives in its place; an empty credential when
// the source holds none), makes a client,
// connects it, and retries once after 0.4 s with a fresh transport when the first attempt ends with
// `tunnelUnavailable` and a transport provider exists. stop() disconnects the client and cancels the
// stream tasks; the frame buffer and state keep their last values.
//
// Ownership and threads: the embedder creates it (create()) on an executor that the model and its
// clients share; every call happens there and `onChange` is called there after every published
// change (the view posts copies on to the UI thread). The stream tasks hold the model weakly.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "Platform/Clock.hpp"
#include "Platform/Pasteboard.hpp"
#include "Platform/TaskHandle.hpp"
#include "ZorvShared/Viewers/ConnectionCredentialLookup.hpp"
#include "ZorvShared/Viewers/RFBClient.hpp"
#include "ZorvShared/Viewers/RFBFrameBuffer.hpp"
#include "ZorvShared/Viewers/RFBViewerGeometry.hpp"

namespace zorv {

class CredentialVault;

class RFBViewerModel : public std::enable_shared_from_this<RFBViewerModel> {
public:
    // Supplies a fresh transport for each attempt; nothing lets the client pick its own.
    using TransportProvider = std::function<Task<std::shared_ptr<RFBTransport>>()>;
    using ClientReady = std::function<void(const std::shared_ptr<RFBClient>&)>;

    static constexpr Duration retryDelay = std::chrono::milliseconds(400);

    struct Deps {
        Executor executor;
        std::shared_ptr<Clock> clock;
        // Where the profile's stored credential comes from: the vault's in-memory credentials under
        // the profile's id (a locked vault has none); absent: the process's shared vault
        // (CredentialVault::shared). The vault must live on `executor`.
        std::shared_ptr<const CredentialVault> vault;
        std::shared_ptr<Pasteboard> pasteboard;  // may be empty: cut text is dropped
        // Another source in the vault's place, for an embedder that holds the secrets itself.
        std::shared_ptr<ConnectionCredentialLookup> credentials = nullptr;
    };

    static std::shared_ptr<RFBViewerModel> create(Deps deps, ConnectionProfile profile,
                                                  std::shared_ptr<RFBTransport> transport = nullptr,
                                                  TransportProvider transportProvider = nullptr,
                                                  ClientReady onClientReady = nullptr);

    Task<void> start();
    void stop();
    // Positions in the unit square of the frame buffer; nothing is sent before the first picture.
    void sendPointer(double normalizedX, double normalizedY, std::uint8_t buttons);
    void sendKey(std::uint32_t sym, bool down);

    const RFBState& state() const { return state_; }
    const RFBFrameBuffer& frameBuffer() const { return frameBuffer_; }
    std::uint64_t frameTick() const { return frameTick_; }
    RFBDisplayMode displayMode() const { return displayMode_; }
    std::uint64_t zoomResetSignal() const { return zoomResetSignal_; }
    const std::shared_ptr<RFBClient>& client() const { return client_; }
    const ConnectionProfile& profile() const { return profile_; }

    void setDisplayMode(RFBDisplayMode mode);
    void requestZoomReset();

    // Called on the model's executor after every change of the state, the frame tick, the display
    // mode or the zoom signal.
    std::function<void()> onChange;

private:
    RFBViewerModel(Deps deps, ConnectionProfile profile, std::shared_ptr<RFBTransport> transport,
                   TransportProvider provider, ClientReady onClientReady);
    void startStreamTasks(const std::shared_ptr<RFBClient>& client);
    void cancelStreamTasks();
    void changed() {
        if (onChange) onChange();
    }

    Deps deps_;
    const ConnectionProfile profile_;
    std::shared_ptr<RFBTransport> transport_;
    TransportProvider transportProvider_;
    ClientReady onClientReady_;
    RFBState state_;
    RFBFrameBuffer frameBuffer_;
    std::uint64_t frameTick_ = 0;
    RFBDisplayMode displayMode_ = RFBDisplayMode::fit;
    std::uint64_t zoomResetSignal_ = 0;
    std::shared_ptr<RFBClient> client_;
    TaskHandle stateTask_;
    TaskHandle frameTask_;
    TaskHandle cutTextTask_;
};

}  // namespace zorv
