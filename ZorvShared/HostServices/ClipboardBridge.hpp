#pragma once
// ClipboardBridge: keeps the desktop's clipboard and a remote client's clipboard in step during a
// screen session.
//
// Local copies are noticed by polling the pasteboard's change counter every 0.5 s; the first
// representation present (PNG, RTF, HTML, then plain text) goes to onBinaryChange, or else to onChange
// as Base64. Content from the client is written with applyRemote()/applyRemoteData(); for 1 s after
// each such write local changes are taken as seen and never reported, so the written content does not
// echo back to the client.
//
// Owned by the host session core, one per screen session. start()/stop() and the poll run on the
// executor given at construction; remote content may be applied from any thread. The callbacks are
// set before start() and not changed while polling. After stop() nothing is polled; applyRemote()
// still writes.
//
// Given a lane, the pasteboard is read there (the content already on it when polling starts, then
// each poll's counter and changed content) and the poll waits for the answer without holding the
// executor: a desktop clipboard that stops answering holds up the clipboard only. A poll still
// waiting when polling stops reports nothing.

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Clock.hpp"
#include "Platform/DesktopCallLane.hpp"
#include "Platform/Executor.hpp"
#include "Platform/Pasteboard.hpp"
#include "Platform/TaskHandle.hpp"
#include "ZorvShared/Wire/ControlMessage.hpp"

namespace zorv {

class ClipboardBridge {
public:
    static constexpr Duration kPollInterval = std::chrono::milliseconds(500);
    static constexpr Duration kEchoQuietWindow = std::chrono::seconds(1);

    // Content already on the pasteboard now is never reported.
    ClipboardBridge(std::shared_ptr<Pasteboard> pasteboard, std::shared_ptr<Clock> clock, Executor executor,
                    std::shared_ptr<DesktopCallLane> lane = nullptr);
    ~ClipboardBridge();
    ClipboardBridge(const ClipboardBridge&) = delete;
    ClipboardBridge& operator=(const ClipboardBridge&) = delete;

    std::function<void(const ControlMessage::Clipboard&)> onChange;
    std::function<void(const std::string& mime, const std::string& bytes)> onBinaryChange;
    std::function<void(const ControlMessage::Clipboard&)> onRemoteApply;

    // Starts (or restarts) polling.
    void start();
    void stop();

    // Base64 that does not decode is ignored.
    void applyRemote(const ControlMessage::Clipboard& message);
    // Unknown MIME types and plain text that is not UTF-8 are dropped, but still start the quiet window.
    void applyRemoteData(const std::string& mime, const std::string& bytes);

    // One poll (public so that an owner's tests can drive it directly).
    void pollPasteboard();

private:
    // What one poll read: the change counter and, when it moved and no remote write is settling,
    // the richest representation present (its MIME type and bytes).
    struct Change {
        std::int64_t count = 0;
        std::optional<std::pair<std::string, std::string>> content;
    };
    static Change readChange(Pasteboard& pasteboard, std::int64_t seen, bool settling);
    bool settling() const;
    void report(const Change& change);
    static constexpr std::int64_t kNoCountYet = std::numeric_limits<std::int64_t>::min();

    std::shared_ptr<Pasteboard> pasteboard_;
    std::shared_ptr<Clock> clock_;
    Executor executor_;
    std::shared_ptr<DesktopCallLane> lane_;
    TaskHandle pollTimer_;

    mutable std::mutex lock_;
    std::optional<Duration> suppressUntil_;  // monotonic
    // Written by the poll and by remote writes, which may run on different threads.
    std::atomic<std::int64_t> lastSeenChangeCount_;
};

}  // namespace zorv
