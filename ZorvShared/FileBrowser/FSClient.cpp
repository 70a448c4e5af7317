#include "ZorvShared/FileBrowser/FSClient.hpp"

#include <cstdlib>

#include "Platform/AsyncLatch.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/Encoding.hpp"
#include "Platform/Files.hpp"
#include "Platform/TaskHandle.hpp"
#include "ZorvShared/FileBrowser/FileBrowserLog.hpp"
#include "ZorvShared/Wire/ControlWireCodec.hpp"

namespace zorv {

namespace fs = std::filesystem;
using ListResponse = ControlMessage::FsListResponse;
using RelayReady = ControlMessage::FileRelayReady;

namespace {

constexpr std::string_view kTimeout = "timeout";
constexpr std::string_view kSendStalled = "send_stalled";

}  // namespace

// One suspended caller and the value it is completed with. Shared by the pending entry and the
// waiting coroutine, so completing it after the entry is gone is safe.
template <class T>
struct FSClient::Waiter {
    explicit Waiter(const Executor& executor) : latch(executor) {}
    AsyncLatch latch;
    std::optional<T> value;

    void complete(T v) {
        value = std::move(v);
        latch.open();
    }
    Task<T> wait() {
        co_await latch.wait();
        co_return std::move(*value);
    }
};

struct FSClient::ListEntry {
    std::string path;
    std::shared_ptr<Waiter<ListResponse>> waiter;
    TaskHandle resend;
    TaskHandle timeout;
};

struct FSClient::ReadState {
    std::string path;
    std::string filename;
    std::unique_ptr<DownloadAssembly> assembly;
    int retries = 0;
    std::shared_ptr<Waiter<DownloadResult>> continuation;
    TaskHandle resend;
    TaskHandle idleWatch;
    DownloadPhaseObserver onPhase;
    // Waiting for room: since which turn (a key of waiting_), and the bytes of the chunk it let go.
    std::optional<std::uint64_t> waitingSince;
    std::size_t roomWanted = 0;
    int askedAgain = 0;  // reads asked again for chunks let go
    // The whole file's digest, from the end of the read that began at byte 0: a read asked again
    // from an offset ends without one.
    std::optional<std::string> digest;

    void tell(DownloadPhase phase) const {
        if (onPhase) onPhase(phase);
    }
    // The name the finished file takes.
    std::string name() const { return filename.empty() ? control::lastPathComponent(path) : filename; }
};

struct FSClient::RelayEntry {
    std::string path;
    std::shared_ptr<Waiter<RelayReady>> waiter;
    TaskHandle timeout;
};

fs::path FSClient::defaultDownloadFolder() {
    // The user's cache folder: private to the user, unlike the shared temporary folder.
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const fs::path base = cache != nullptr && *cache == '/' ? fs::path(cache) : paths::home() / ".cache";
    return base / "Zorv" / "Downloads";
}

std::shared_ptr<FSClient> FSClient::create(Executor executor, std::shared_ptr<Clock> clock, Options options) {
    return std::shared_ptr<FSClient>(new FSClient(std::move(executor), std::move(clock), std::move(options)));
}

std::shared_ptr<FSClient> FSClient::create(Executor executor, std::shared_ptr<Clock> clock) {
    return create(std::move(executor), std::move(clock), Options{});
}

FSClient::FSClient(Executor executor, std::shared_ptr<Clock> clock, Options options)
    : executor_(std::move(executor)), clock_(std::move(clock)), options_(std::move(options)) {}

FSClient::~FSClient() = default;

void FSClient::sendMessage(const ControlMessage& message) const {
    if (send) send(message);
}

std::optional<int> FSClient::retries(const std::string& requestId) const {
    auto it = reads_.find(requestId);
    if (it == reads_.end()) return std::nullopt;
    return it->second->retries;
}

std::optional<bool> FSClient::waitingForRoom(const std::string& requestId) const {
    auto it = reads_.find(requestId);
    if (it == reads_.end()) return std::nullopt;
    return it->second->waitingSince.has_value();
}

// MARK: listing

Task<std::vector<ListResponse::Entry>> FSClient::list(std::string path) {
    ListResponse response = co_await listResponse(std::move(path));
    co_return std::move(response.entries);
}

Task<ListResponse> FSClient::listResponse(std::string path) {
    auto self = shared_from_this();  // a waiting caller keeps the client alive
    const std::string requestId = "fs_" + makeUuidString();
    const ControlMessage request = ControlMessage::FsList{requestId, path};
    auto entry = std::make_unique<ListEntry>();
    entry->path = path;
    auto waiter = std::make_shared<Waiter<ListResponse>>(executor_);
    entry->waiter = waiter;
    lists_[requestId] = std::move(entry);
    scheduleListSendRetries(requestId, request);
    scheduleListTimeout(requestId);
    sendMessage(request);
    co_return co_await waiter->wait();
}

void FSClient::startResends(TaskHandle& handle, const std::string& requestId, ControlMessage request,
                            bool (*unanswered)(const FSClient&, const std::string&), const char* name) {
    handle.start(
        executor_,
        [weak = weak_from_this(), requestId, request = std::move(request), clock = clock_,
         unanswered](CancelToken token) -> Task<void> {
            for (int i = 0; i < maxResends; ++i) {
                if (!co_await clock->sleep(resendInterval, token)) co_return;
                auto self = weak.lock();
                if (!self || !unanswered(*self, requestId)) co_return;
                self->sendMessage(request);
            }
        },
        name);
}

void FSClient::scheduleListSendRetries(const std::string& requestId, ControlMessage request) {
    startResends(
        lists_.at(requestId)->resend, requestId, std::move(request),
        [](const FSClient& c, const std::string& id) { return c.lists_.contains(id); }, "fsList resend");
}

void FSClient::scheduleListTimeout(const std::string& requestId) {
    std::weak_ptr<FSClient> weak = weak_from_this();
    lists_.at(requestId)->timeout.start(
        executor_,
        [weak, requestId, clock = clock_](CancelToken token) -> Task<void> {
            if (!co_await clock->sleep(listTimeout, token)) co_return;
            auto self = weak.lock();
            if (!self || !self->lists_.contains(requestId)) co_return;
            fileBrowserLog().error("fsList {} timed out", pub(requestId));
            self->failListing(requestId, kTimeout);  // this very task's handle goes; nothing after it runs
        },
        "fsList timeout");
}

void FSClient::failListing(const std::string& requestId, std::string_view code) {
    auto node = lists_.extract(requestId);
    if (!node) return;
    auto waiter = node.mapped()->waiter;
    std::string path = std::move(node.mapped()->path);
    node.mapped().reset();
    waiter->complete(ListResponse{requestId, std::move(path), {}, std::string(code)});
}

// MARK: downloads

Task<std::optional<fs::path>> FSClient::download(std::string path, std::string filename) {
    DownloadResult result = co_await downloadResult(std::move(path), std::move(filename));
    co_return std::move(result.url);
}

Task<FSClient::DownloadResult> FSClient::downloadResult(std::string path, std::string filename,
                                                        std::optional<std::int64_t> declaredSize,
                                                        DownloadPhaseObserver onPhase) {
    auto self = shared_from_this();
    const std::string requestId = "fs_" + makeUuidString();
    const ControlMessage request = ControlMessage::FsRead{requestId, path, std::nullopt};
    auto state = std::make_unique<ReadState>();
    state->path = path;
    state->filename = std::move(filename);
    auto waiter = std::make_shared<Waiter<DownloadResult>>(executor_);
    state->continuation = waiter;
    state->assembly =
        std::make_unique<DownloadAssembly>(options_.downloadFolder, options_.limits, heldBudget_);
    state->assembly->setDeclaredSize(declaredSize);
    state->onPhase = std::move(onPhase);
    reads_[requestId] = std::move(state);
    scheduleReadSendRetries(requestId, request);
    scheduleReadTimeout(requestId);
    sendMessage(request);
    co_return co_await waiter->wait();
}

void FSClient::scheduleReadSendRetries(const std::string& requestId, ControlMessage request) {
    // Only the first request goes out again, and only until the first chunk shows it arrived.
    startResends(
        reads_.at(requestId)->resend, requestId, std::move(request),
        [](const FSClient& c, const std::string& id) {
            auto it = c.reads_.find(id);
            return it != c.reads_.end() && !it->second->assembly->receivedAny();
        },
        "fsRead resend");
}

void FSClient::scheduleReadTimeout(const std::string& requestId) {
    lastReadActivity_[requestId] = clock_->monotonic();
    std::weak_ptr<FSClient> weak = weak_from_this();
    reads_.at(requestId)->idleWatch.start(
        executor_,
        [weak, requestId, clock = clock_](CancelToken token) -> Task<void> {
            for (;;) {
                if (!co_await clock->sleep(readIdleCheck, token)) co_return;
                auto self = weak.lock();
                if (!self || !self->reads_.contains(requestId)) co_return;
                auto last = self->lastReadActivity_.find(requestId);
                const Duration idle = last == self->lastReadActivity_.end()
                                          ? Duration::max()
                                          : clock->monotonic() - last->second;
                if (idle <= readIdleLimit) continue;
                fileBrowserLog().error("fsRead {} idle for {} s; giving up", pub(requestId),
                                       pub(std::chrono::duration_cast<std::chrono::seconds>(idle).count()));
                self->completeRead(requestId, DownloadResult{std::nullopt, std::string(kTimeout)});
                co_return;
            }
        },
        "fsRead idle watch");
}

void FSClient::completeRead(const std::string& requestId, DownloadResult result) {
    lastReadActivity_.erase(requestId);
    auto node = reads_.extract(requestId);
    if (!node) return;
    if (node.mapped()->waitingSince) waiting_.erase(*node.mapped()->waitingSince);
    auto waiter = node.mapped()->continuation;
    node.mapped().reset();  // removes an unfinished file and stops the read's timers
    wakeWaiting();          // what it held is free now
    waiter->complete(std::move(result));
}

void FSClient::handleReadChunk(const std::string& requestId, std::int64_t seq, std::string_view data) {
    auto it = reads_.find(requestId);
    if (it == reads_.end() || seq < 0) return;
    ReadState& state = *it->second;
    if (auto over = state.assembly->add(seq, data)) {
        // More than the host listed, or than an unlisted file may have: stop here rather than let
        // the host fill the disk.
        fileBrowserLog().error("fsRead {} passed its size limit; stopped ({})", pub(requestId), pub(*over));
        return completeRead(requestId, DownloadResult{std::nullopt, std::string(*over)});
    }
    lastReadActivity_[requestId] = clock_->monotonic();
    if (auto letGo = state.assembly->lastLetGo()) startWaiting(requestId, state, seq, *letGo);
    wakeWaiting();  // a gap that closed frees what was held behind it
}

void FSClient::startWaiting(const std::string& requestId, ReadState& state, std::int64_t seq,
                            std::size_t bytes) {
    state.roomWanted = bytes;
    if (state.waitingSince) return;
    state.waitingSince = ++waitOrder_;
    waiting_.emplace(*state.waitingSince, requestId);
    fileBrowserLog().notice(
        "fsRead {} ({}) waits for room: chunk {} of {} bytes let go; this connection's downloads hold {} "
        "bytes ahead of their turn, at most {}",
        pub(requestId), state.name(), pub(seq), pub(bytes), pub(heldBudget_->bytes),
        pub(options_.limits.maxHeldBytes));
    state.tell(DownloadPhase::waitingForRoom);
}

void FSClient::wakeWaiting() {
    // Room is promised to the first in line before the next is looked at, so that one freed chunk's
    // room does not wake every waiting download at once.
    DownloadAssembly::HeldBudget promised = *heldBudget_;
    while (!waiting_.empty()) {
        auto first = waiting_.begin();
        const std::string requestId = first->second;
        ReadState& state = *reads_.at(requestId);
        if (!DownloadAssembly::hasRoom(promised, options_.limits, state.roomWanted)) return;
        promised.bytes += state.roomWanted;
        promised.chunks += 1;
        fileBrowserLog().notice("fsRead {} has room again", pub(requestId));
        stopWaiting(state);
    }
}

void FSClient::stopWaiting(ReadState& state) {
    if (!state.waitingSince) return;
    waiting_.erase(*state.waitingSince);
    state.waitingSince.reset();
    state.tell(DownloadPhase::downloading);
}

void FSClient::askAgainForLetGo(const std::string& requestId, ReadState& state) {
    ++state.askedAgain;
    lastReadActivity_[requestId] = clock_->monotonic();
    const std::int64_t offset = state.assembly->contiguousBytes();
    fileBrowserLog().info("fsRead {} asks again from {} for the chunks it let go (attempt {})",
                          pub(requestId), pub(offset), pub(state.askedAgain));
    sendMessage(ControlMessage::FsRead{requestId, state.path, offset});
}

void FSClient::endRead(const std::string& requestId, const ControlMessage::FsReadEnd& end) {
    auto it = reads_.find(requestId);
    if (it == reads_.end()) return;
    ReadState& state = *it->second;
    if (end.error && *end.error == kSendStalled && state.retries < maxResumes) {
        ++state.retries;
        lastReadActivity_[requestId] = clock_->monotonic();
        const std::int64_t offset = state.assembly->contiguousBytes();
        fileBrowserLog().info("fsRead {} stalled on the host; resuming from {} (resume {})", pub(requestId),
                              pub(offset), pub(state.retries));
        sendMessage(ControlMessage::FsRead{requestId, state.path, offset});
        return;
    }
    if (end.error) return completeRead(requestId, DownloadResult{std::nullopt, *end.error});
    if (end.sha256Base64) state.digest = end.sha256Base64;
    if (state.assembly->missesLetGo() && state.askedAgain < maxResumes) {
        // What it let go was ours to lose, not the host's: ask for it again. A read from the first
        // missing byte comes in order and needs no room, so the download no longer waits.
        stopWaiting(state);
        if (auto again = reads_.find(requestId); again != reads_.end())
            askAgainForLetGo(requestId, *again->second);
        return;
    }
    auto saved = state.assembly->finish(end.totalBytes, state.digest, state.name());
    if (!saved) {
        fileBrowserLog().error("fsRead {} failed: {}", pub(requestId), pub(saved.error()));
        return completeRead(requestId, DownloadResult{std::nullopt, saved.error()});
    }
    completeRead(requestId, DownloadResult{std::move(*saved), std::nullopt});
}

// MARK: relay

Task<RelayReady> FSClient::relayDownload(std::string path) {
    auto self = shared_from_this();
    const std::string requestId = "fr_" + makeUuidString();
    auto entry = std::make_unique<RelayEntry>();
    entry->path = path;
    auto waiter = std::make_shared<Waiter<RelayReady>>(executor_);
    entry->waiter = waiter;
    relays_[requestId] = std::move(entry);
    scheduleRelayTimeout(requestId);
    sendMessage(ControlMessage::FileRelayRequest{requestId, path});  // never sent again
    co_return co_await waiter->wait();
}

void FSClient::scheduleRelayTimeout(const std::string& requestId) {
    std::weak_ptr<FSClient> weak = weak_from_this();
    relays_.at(requestId)->timeout.start(
        executor_,
        [weak, requestId, clock = clock_](CancelToken token) -> Task<void> {
            if (!co_await clock->sleep(relayTimeout, token)) co_return;
            if (auto self = weak.lock()) self->failRelay(requestId, kTimeout);
        },
        "fileRelay timeout");
}

void FSClient::failRelay(const std::string& requestId, std::string_view code) {
    auto node = relays_.extract(requestId);
    if (!node) return;
    auto waiter = node.mapped()->waiter;
    const std::string name = control::lastPathComponent(node.mapped()->path);
    node.mapped().reset();
    waiter->complete(RelayReady{requestId, std::nullopt, name, "application/octet-stream", 0, std::nullopt,
                                std::string(code)});
}

// MARK: replies

void FSClient::handle(const ControlMessage& message) {
    if (auto* response = message.as<ListResponse>()) {
        auto node = lists_.extract(response->requestId);
        if (!node) return;
        auto waiter = node.mapped()->waiter;
        node.mapped().reset();
        waiter->complete(*response);
    } else if (auto* chunk = message.as<ControlMessage::FsReadChunk>()) {
        auto bytes = base64Decode(chunk->base64);
        if (!bytes) {
            fileBrowserLog().error("fsReadChunk {} seq {}: not base64; dropped", pub(chunk->requestId),
                                   pub(chunk->seq));
            return;
        }
        handleReadChunk(chunk->requestId, chunk->seq, *bytes);
    } else if (auto* end = message.as<ControlMessage::FsReadEnd>()) {
        endRead(end->requestId, *end);
    } else if (auto* ready = message.as<RelayReady>()) {
        auto node = relays_.extract(ready->requestId);
        if (!node) return;
        auto waiter = node.mapped()->waiter;
        node.mapped().reset();
        waiter->complete(*ready);
    }
}

void FSClient::handleUndecodable(std::string_view message) {
    // The host answered but the answer breaks the message rules (a faulty or newer host): the
    // request it was for fails now, with a reason, rather than as a time-out long after.
    const auto to = ControlWireCodec::addresseeOf(message);
    if (!to) return;
    const std::string& id = to->requestId;
    const bool pending =
        (to->caseName == "fsListResponse" && lists_.contains(id)) ||
        ((to->caseName == "fsReadChunk" || to->caseName == "fsReadEnd") && reads_.contains(id)) ||
        (to->caseName == "fileRelayReady" && relays_.contains(id));
    if (!pending) return;
    fileBrowserLog().error("{} for {} could not be read; the request fails", pub(to->caseName), pub(id));
    if (to->caseName == "fsListResponse")
        failListing(id, unreadableAnswer);
    else if (to->caseName == "fileRelayReady")
        failRelay(id, unreadableAnswer);
    else
        completeRead(id, DownloadResult{std::nullopt, std::string(unreadableAnswer)});
}

}  // namespace zorv
