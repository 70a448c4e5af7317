#pragma once
// FSClient: the client end of a host's remote file system. It lists host folders (fsList), streams
// host files into local files (fsRead) and asks the host to place a file in the backend's transfer
// store (fileRelayRequest), turning the host's replies into the results of awaitable calls.
//
// Every request gets a fresh id ("fs_" or "fr_" + UUID) and a pending entry keyed by it. Whichever
// comes first, the answer or the time-out, removes the entry and only then completes its caller,
// so every caller is completed exactly once and later replies for that id change nothing. Listings
// and the first fsRead are sent again every 0.4 s (six times at most) until answered; a listing
// gives up after 15 s, a download idle for more than 90 s (checked every 5 s), a relay request after
// 600 s. A read the host reports as "send_stalled" is asked again from its first missing byte, eight
// times at most. Downloads are assembled on disk as they arrive (DownloadAssembly) in a private
// folder and checked for order, size and SHA-256 before they are given a final name. Chunks that
// arrive ahead of their turn are held in memory up to Limits for all the client's downloads together
// (one host connection): past that, the download whose chunk came lets it go and waits for room (its
// caller is told, and the log names it) until the budget has room for such a chunk again. When its
// stream ends it asks again from its first missing byte (eight times at most, like a stall), so what
// it let go arrives after all, in order, and the file is checked against the digest the first read
// ended with.
//
// Failures are values, never exceptions: "timeout", "missing_chunk", "size_mismatch",
// "checksum_mismatch", "write_failed", "too_large", "unreadable_answer" (an answer that arrived but
// did not decode) or the host's own code.
//
// Ownership and threads: the session component that holds the data channel creates it (create()),
// sets `send`, passes every fsListResponse / fsReadChunk / fsReadEnd / fileRelayReady to handle()
// and every binary read chunk to handleReadChunk(). All of it, and the awaitable calls, run on the
// client's executor. The timers are TaskHandles on the injected clock, owned by the pending entries.
// A waiting caller keeps the client alive, so every pending request reaches its answer or its
// time-out; what is left when the client goes (its executor torn down) is dropped with its files.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Clock.hpp"
#include "Platform/Executor.hpp"
#include "ZorvShared/FileBrowser/DownloadAssembly.hpp"
#include "ZorvShared/Wire/ControlMessage.hpp"

namespace zorv {

class TaskHandle;

class FSClient : public std::enable_shared_from_this<FSClient> {
public:
    // The outcome of one download: the written file, or a failure code.
    struct DownloadResult {
        std::optional<std::filesystem::path> url;
        std::optional<std::string> error;
        bool operator==(const DownloadResult&) const = default;
    };

    // What a running download is doing, for a screen that shows it.
    enum class DownloadPhase { downloading, waitingForRoom };
    // Told on the client's executor each time a download starts or stops waiting for room.
    using DownloadPhaseObserver = std::function<void(DownloadPhase)>;

    struct Options {
        // Where finished downloads are placed; created private (0700) on first use.
        std::filesystem::path downloadFolder = defaultDownloadFolder();
        DownloadAssembly::Limits limits{};
    };

    static constexpr Duration resendInterval = std::chrono::milliseconds(400);
    static constexpr int maxResends = 6;
    static constexpr Duration listTimeout = std::chrono::seconds(15);
    static constexpr Duration readIdleCheck = std::chrono::seconds(5);
    static constexpr Duration readIdleLimit = std::chrono::seconds(90);
    static constexpr Duration relayTimeout = std::chrono::seconds(600);
    static constexpr int maxResumes = 8;

    // $XDG_CACHE_HOME/Zorv/Downloads.
    static std::filesystem::path defaultDownloadFolder();

    static std::shared_ptr<FSClient> create(Executor executor, std::shared_ptr<Clock> clock, Options options);
    static std::shared_ptr<FSClient> create(Executor executor, std::shared_ptr<Clock> clock);
    ~FSClient();
    FSClient(const FSClient&) = delete;
    FSClient& operator=(const FSClient&) = delete;

    // Where requests go; set by the owner. While unset nothing is sent, but requests still end by
    // their time-outs.
    std::function<void(const ControlMessage&)> send;

    // The folder's entries; an empty list for a failed listing.
    Task<std::vector<ControlMessage::FsListResponse::Entry>> list(std::string path);
    // The host's answer unchanged, or the time-out answer (no entries, error "timeout").
    Task<ControlMessage::FsListResponse> listResponse(std::string path);
    Task<std::optional<std::filesystem::path>> download(std::string path, std::string filename);
    // Streams one host file into a local file named "zorv-<UUID>-<name>", name being `filename` or,
    // when that is empty, the last component of `path`, made one safe file name. With a declared size
    // (the listed one), the download ends "size_mismatch" as soon as more bytes arrive; without, it
    // ends "too_large" past Limits::maxUnlistedBytes. `onPhase` hears when it waits for room.
    Task<DownloadResult> downloadResult(std::string path, std::string filename,
                                        std::optional<std::int64_t> declaredSize = std::nullopt,
                                        DownloadPhaseObserver onPhase = nullptr);
    // The host's answer unchanged, or the time-out answer (size 0, "application/octet-stream").
    Task<ControlMessage::FileRelayReady> relayDownload(std::string path);

    // One incoming control message; cases other than the four replies are ignored.
    void handle(const ControlMessage& message);
    // One binary read chunk.
    void handleReadChunk(const std::string& requestId, std::int64_t seq, std::string_view data);
    // A data-channel message from the host that did not decode. When what can still be read of it
    // is a reply to a pending request (its case and requestId), that request fails at once with
    // `unreadableAnswer` instead of waiting out its time limit; anything else is dropped.
    void handleUndecodable(std::string_view message);
    // The failure of a request whose answer arrived but could not be read.
    static constexpr std::string_view unreadableAnswer = "unreadable_answer";

    // Requests in flight (tests and diagnostics).
    std::size_t pendingListings() const { return lists_.size(); }
    std::size_t pendingReads() const { return reads_.size(); }
    std::size_t pendingRelays() const { return relays_.size(); }
    // Bytes of chunks held ahead of their turn by all pending reads.
    std::size_t heldBytes() const { return heldBudget_->bytes; }
    // Resumes made so far by a pending read; nothing when the id is not pending.
    std::optional<int> retries(const std::string& requestId) const;
    // Whether a pending read waits for room; nothing when the id is not pending.
    std::optional<bool> waitingForRoom(const std::string& requestId) const;

private:
    template <class T>
    struct Waiter;
    struct ListEntry;
    struct ReadState;
    struct RelayEntry;

    FSClient(Executor executor, std::shared_ptr<Clock> clock, Options options);

    void sendMessage(const ControlMessage& message) const;
    // Sends `request` again every 0.4 s, six times at most, while `unanswered` says it is.
    void startResends(TaskHandle& handle, const std::string& requestId, ControlMessage request,
                      bool (*unanswered)(const FSClient&, const std::string&), const char* name);
    void scheduleListSendRetries(const std::string& requestId, ControlMessage request);
    void scheduleListTimeout(const std::string& requestId);
    void scheduleReadSendRetries(const std::string& requestId, ControlMessage request);
    void scheduleReadTimeout(const std::string& requestId);
    void scheduleRelayTimeout(const std::string& requestId);
    // Complete a pending listing or relay request with a failure of our own; nothing when it is gone.
    void failListing(const std::string& requestId, std::string_view code);
    void failRelay(const std::string& requestId, std::string_view code);
    void endRead(const std::string& requestId, const ControlMessage::FsReadEnd& end);
    void completeRead(const std::string& requestId, DownloadResult result);
    // A chunk of the read was let go for want of room: from now on it waits for room.
    void startWaiting(const std::string& requestId, ReadState& state, std::int64_t seq, std::size_t bytes);
    // Moves on the waiting reads for which the budget has room, first come first served.
    void wakeWaiting();
    void stopWaiting(ReadState& state);
    // Asks the host again from the read's first missing byte, for the chunks it let go.
    void askAgainForLetGo(const std::string& requestId, ReadState& state);

    Executor executor_;
    std::shared_ptr<Clock> clock_;
    Options options_;
    std::map<std::string, std::unique_ptr<ListEntry>> lists_;
    std::map<std::string, std::unique_ptr<ReadState>> reads_;
    std::map<std::string, Duration> lastReadActivity_;
    std::map<std::string, std::unique_ptr<RelayEntry>> relays_;
    std::map<std::uint64_t, std::string> waiting_;  // reads waiting for room, by when they began
    std::uint64_t waitOrder_ = 0;
    std::shared_ptr<DownloadAssembly::HeldBudget> heldBudget_ =
        std::make_shared<DownloadAssembly::HeldBudget>();
};

}  // namespace zorv
