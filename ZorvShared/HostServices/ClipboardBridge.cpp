#include "ZorvShared/HostServices/ClipboardBridge.hpp"

#include <array>
#include <utility>

#include "Platform/Encoding.hpp"

namespace zorv {
namespace {

struct Representation {
    PasteboardType type;
    std::string_view mime;
};
// The order in which a local change is examined: the richest representation wins.
constexpr std::array<Representation, 4> kRepresentations{{
    {PasteboardType::png, "image/png"},
    {PasteboardType::rtf, "text/rtf"},
    {PasteboardType::html, "text/html"},
    {PasteboardType::string, "text/plain"},
}};

}  // namespace

ClipboardBridge::ClipboardBridge(std::shared_ptr<Pasteboard> pasteboard, std::shared_ptr<Clock> clock,
                                 Executor executor)
    : pasteboard_(std::move(pasteboard)),
      clock_(std::move(clock)),
      executor_(std::move(executor)),
      lastSeenChangeCount_(pasteboard_->changeCount()) {}

ClipboardBridge::~ClipboardBridge() { stop(); }

void ClipboardBridge::start() {
    pollTimer_.start(
        executor_,
        [this](CancelToken token) -> Task<void> {
            // The handle is cancelled by stop() and the destructor, so `this` outlives the loop.
            while (co_await clock_->sleep(kPollInterval, token)) pollPasteboard();
        },
        "clipboard-poll");
}

void ClipboardBridge::stop() { pollTimer_.cancel(); }

void ClipboardBridge::pollPasteboard() {
    const std::int64_t count = pasteboard_->changeCount();
    if (count == lastSeenChangeCount_.load()) return;
    lastSeenChangeCount_ = count;
    {
        std::lock_guard l(lock_);
        if (suppressUntil_ && clock_->monotonic() < *suppressUntil_) return;
    }
    for (const auto& rep : kRepresentations) {
        auto bytes = pasteboard_->data(rep.type);
        if (!bytes || bytes->empty()) continue;
        const std::string mime(rep.mime);
        if (onBinaryChange) {
            onBinaryChange(mime, *bytes);
        } else if (onChange) {
            onChange(ControlMessage::Clipboard{mime, base64Encode(*bytes)});
        }
        return;
    }
}

void ClipboardBridge::applyRemote(const ControlMessage::Clipboard& message) {
    auto bytes = base64Decode(message.base64);
    if (!bytes) return;
    applyRemoteData(message.mime, *bytes);
}

void ClipboardBridge::applyRemoteData(const std::string& mime, const std::string& bytes) {
    {
        std::lock_guard l(lock_);
        suppressUntil_ = clock_->monotonic() + kEchoQuietWindow;
    }
    std::optional<PasteboardType> type;
    for (const auto& rep : kRepresentations)
        if (rep.mime == mime) type = rep.type;
    if (!type) return;
    if (*type == PasteboardType::string && !isValidUtf8(bytes)) return;
    pasteboard_->replaceContents(*type, bytes);
    lastSeenChangeCount_ = pasteboard_->changeCount();
    if (onRemoteApply) onRemoteApply(ControlMessage::Clipboard{mime, base64Encode(bytes)});
}

}  // namespace zorv
