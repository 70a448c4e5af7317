#pragma once
// FSService: the host side of a client's remote file browser. It lists folders (fsList →
// fsListResponse) and streams files (fsRead → fsReadChunk… → fsReadEnd) out of the home folder of
// the user the host runs as. Access is read-only and confined to that folder: every request path is
// resolved (symbolic links followed) and refused with "outside_home" when it leads anywhere else.
//
// Ownership: the host session core creates one for the life of the host runtime. When it accepts a
// screen or file-browser session it attaches that session's reply callbacks under the session's
// generation number, hands every fsList/fsRead of the session to handle() with the same number, and
// detaches it at teardown. Messages of a generation that is not attached are ignored; detaching
// stops the session's running reads (nothing more is sent for them).
//
// Threads: handle() may be called from any thread (the data channel's delivering thread, which also
// carries the session's input): it only hands the request to the service's executor given to the
// constructor (an event loop of its own in the host; the test's io_context in tests), where the
// session's work is done in order. Callbacks are never called under the service's locks. The
// destructor stops the session attached; its work holds the service only through shared state.
//
// Sending: each session sends its replies (listings, ends of reads, refusals) in the order they
// were made, and each before any read chunk that waits: a reply waits behind no more bulk data than
// the transport holds. The reads running share the transport in turn, one chunk each (round robin),
// so that every download moves while several run. A reply or chunk the transport refuses waits for
// the transport's word that it has room (Replies::watchRoom), and is offered again every 50 ms in
// case that word never comes; nothing is dropped. When the transport has taken nothing for about
// 45 s, the reads waiting end with "send_stalled" (the client may resume them); their ends, like
// every reply, wait until they can go or the session is detached.
//
// A file that is shorter, when its end is read, than when it was opened has changed under the
// read: its end says "read_failed" with the size announced, so that the client does not keep the
// short copy as whole.

#include <sys/types.h>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Clock.hpp"
#include "Platform/Executor.hpp"
#include "Platform/Result.hpp"
#include "ZorvShared/Wire/ControlMessage.hpp"

namespace zorv {

class FSService {
public:
    // The JSON reply path: fsListResponse, fsReadEnd, and fsReadChunk when sendReadChunk is unset;
    // false when it cannot be sent now (back-pressure, no channel).
    using Send = std::function<bool(const ControlMessage&)>;
    // One read chunk to the transport; false when it cannot be sent now (back-pressure, no channel).
    using SendReadChunk =
        std::function<bool(const std::string& requestId, std::int64_t seq, std::string_view bytes)>;
    // The publisher's chunk path: builders of the binary frame (absent when it cannot be built) and of
    // its JSON twin for a client without binary framing, of which the publisher calls only the one
    // its peer reads; false when refused.
    using BuildFrame = std::function<std::optional<std::string>()>;
    using BuildFallback = std::function<ControlMessage()>;
    using SendFramedChunk = std::function<bool(const BuildFrame& binary, const BuildFallback& fallback)>;

    struct Replies {
        Send send;
        SendReadChunk sendReadChunk;
        // Installs the function the transport calls, from any thread, when it has room again after
        // a refusal; unset: refused sends are offered again on the retry interval only.
        std::function<void(std::function<void()> onRoom)> watchRoom;
        // The largest message the peer takes; unset: defaultPeerMessageBytes.
        std::function<std::size_t()> maxMessageBytes;
    };
    // The bytes of one read chunk for the session's peer, asked when a read starts; unset or less:
    // chunkBytes. A peer that reads larger chunks gets fewer messages for the same file.
    using ReadChunkBytes = std::function<std::size_t()>;

    // A request path that resolves outside the home folder. The description names where the path
    // (or a link on it) leads: for the host's log only; the wire carries only "outside_home".
    struct AccessError {
        std::string resolvedPath;
        std::string description() const { return "outside_home:" + resolvedPath; }
        bool operator==(const AccessError&) const = default;
    };

    struct Options {
        std::filesystem::path home;  // the user's home folder (need not be canonical)
        // Fault injection for tests: replaces read(2) on the opened file.
        std::function<ssize_t(int fd, char* buffer, std::size_t count)> readForTesting;
    };

    // The smallest read chunk, and the one every peer reads. A read in chunks of C bytes numbers
    // its first chunk offset / C, so a read resumed where an earlier one's whole chunks end goes on
    // with its numbering.
    static constexpr std::int64_t chunkBytes = 16000;
    // The largest read chunk, whatever the peer takes: one is held in memory per read.
    static constexpr std::size_t maxChunkBytes = 256 * 1024;
    // Reads running at once (each holds an open file); a read beyond is answered "open_failed".
    static constexpr std::size_t maxConcurrentReads = 64;
    // A listing's answer is never larger than this, whatever the peer takes: one message holds the
    // channel for its whole length.
    static constexpr std::size_t maxListResponseBytes = 256 * 1024;
    // What a peer takes that states no size of its own.
    static constexpr std::size_t defaultPeerMessageBytes = 65536;
    // Requests whose replies wait to be sent; a request beyond, from a client that reads none of
    // its replies, is dropped.
    static constexpr std::size_t maxWaitingReplies = 1024;
    static constexpr Duration stallRetryInterval = std::chrono::milliseconds(50);
    static constexpr int stallRetries = 900;  // about 45 s without the transport taking anything

    FSService(Options options, std::shared_ptr<Clock> clock, Executor readExecutor);
    ~FSService();
    FSService(const FSService&) = delete;
    FSService& operator=(const FSService&) = delete;

    // Installs the reply callbacks of a session; replaces any session attached before (whose reads
    // stop). A generation is attached at most once.
    void attachSession(std::uint64_t generation, Replies replies, ReadChunkBytes readChunkBytes = {});
    // Clears the session's callbacks and stops its reads. Nothing happens for another generation.
    void detachSession(std::uint64_t generation);

    // fsList is answered and fsRead starts a read, both on the service's executor; every other
    // message is ignored, as is any message of a generation that is not attached.
    void handle(std::uint64_t generation, const ControlMessage& message);

    // The canonical path a client's path names, or AccessError when it is neither the home folder
    // nor inside it. Also checks the paths of the session core's own file relay requests.
    Result<std::filesystem::path, AccessError> resolvedPath(std::string_view requested) const;

    // sendReadChunk for a session whose publisher sends framed chunks: passes on builders of the
    // binary read-chunk frame and of its fsReadChunk JSON twin.
    static SendReadChunk framedChunkSender(SendFramedChunk sendChunk);

    // Reads started and not yet finished (tests and diagnostics).
    std::size_t activeReads() const;

    const std::filesystem::path& canonicalHome() const;

private:
    struct Core;
    struct Read;
    struct SessionState;

    std::shared_ptr<Core> core_;  // shared with the sessions' work, so none outlives what it uses
    mutable std::mutex lock_;
    std::shared_ptr<SessionState> session_;
};

}  // namespace zorv
