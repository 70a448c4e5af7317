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
                                 Executor executor, std::shared_ptr<DesktopCallLane> lane)
    : pasteboard_(std::move(pasteboard)),
      clock_(std::move(clock)),
      executor_(std::move(executor)),
      lane_(std::move(lane)),
      lastSeenChangeCount_(lane_ ? kNoCountYet : pasteboard_->changeCount()) {}

ClipboardBridge::~ClipboardBridge() { stop(); }

void ClipboardBridge::start() {
    pollTimer_.start(
        executor_,
        [this](CancelToken token) -> Task<void> {
            // The handle is cancelled by stop() and the destructor: `this` is touched only while
            // the token is not.
            if (lane_ && lastSeenChangeCount_.load() == kNoCountYet) {
                auto countNow = [pasteboard = pasteboard_] { return pasteboard->changeCount(); };
                const auto count = co_await runOnLane(*lane_, countNow);
                if (token.cancelled()) co_return;
                if (count && lastSeenChangeCount_.load() == kNoCountYet) lastSeenChangeCount_ = *count;
            }
            while (co_await clock_->sleep(kPollInterval, token)) {
                if (!lane_) {
                    pollPasteboard();
                    continue;
                }
                auto readNow = [pasteboard = pasteboard_, seen = lastSeenChangeCount_.load(),
                                quiet = settling()] { return readChange(*pasteboard, seen, quiet); };
                const auto change = co_await runOnLane(*lane_, readNow);
                if (token.cancelled()) co_return;
                if (change) report(*change);
            }
        },
        "clipboard-poll");
}

void ClipboardBridge::stop() { pollTimer_.cancel(); }

bool ClipboardBridge::settling() const {
    std::lock_guard l(lock_);
    return suppressUntil_ && clock_->monotonic() < *suppressUntil_;
}

ClipboardBridge::Change ClipboardBridge::readChange(Pasteboard& pasteboard, std::int64_t seen,
                                                    bool settling) {
    Change change;
    change.count = pasteboard.changeCount();
    if (change.count == seen || settling) return change;
    for (const auto& rep : kRepresentations) {
        auto bytes = pasteboard.data(rep.type);
        if (!bytes || bytes->empty()) continue;
        change.content.emplace(std::string(rep.mime), std::move(*bytes));
        break;
    }
    return change;
}

void ClipboardBridge::report(const Change& change) {
    // Seen already (a remote write counted it meanwhile), or the content already there at the start.
    if (change.count == lastSeenChangeCount_.load()) return;
    const bool baseline = lastSeenChangeCount_.load() == kNoCountYet;
    lastSeenChangeCount_ = change.count;
    if (baseline || settling() || !change.content) return;
    const auto& [mime, bytes] = *change.content;
    if (onBinaryChange) {
        onBinaryChange(mime, bytes);
    } else if (onChange) {
        onChange(ControlMessage::Clipboard{mime, base64Encode(bytes)});
    }
}

void ClipboardBridge::pollPasteboard() {
    const std::int64_t seen = lastSeenChangeCount_.load();
    report(readChange(*pasteboard_, seen, settling()));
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
