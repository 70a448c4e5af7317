#pragma once
// FileReceiver: stores the files a client sends to the host (fileStart, numbered chunks as fileChunk
// messages or binary frames, fileEnd → fileReceived) in the folder "Zorv" of the user's download
// folder. Bytes go straight to disk and into a running SHA-256; order, size and the sender's digest
// are checked at the end.
//
// Files: a transfer claims its final name at start (created exclusively, never through a link, the
// next "name (N).ext" when taken) and writes into a hidden temporary file beside it; only a transfer
// that passes every check is renamed onto the claimed name. A transfer that fails, is replaced, goes
// idle past idleLimit or whose session ends removes both files, so nothing unfinished stays behind.
// The receiver remembers the next number of each name it numbered, so a taken name costs one look
// at the folder, not one try per number already used.
//
// Limits: a session has at most maxTransfersPerSession transfers in flight (each holds an open
// file); a start beyond that is refused.
//
// Resuming: a fileStart with resumeOffset > 0 continues the partial file of the transfer still in
// flight under the same id in the same session, and only when that file holds exactly resumeOffset
// bytes; otherwise (or with a negative offset, or one past the announced size) the start is refused.
// The reported byte count and the digest then cover the whole file.
//
// A refused start is answered at once with the "missing_transfer" its fileEnd would get, so the
// sender need not send the file to learn it; the fileEnd is still answered the same way.
//
// Ownership: the host session core creates one for the life of the host runtime. Every transfer
// belongs to the session (generation number) that started it: messages of another session never
// touch it, and closeSession() at teardown ends all of the session's transfers.
//
// Threads: begin/chunk/end/closeSession/closeIdle may be called from any thread; one lock guards
// the transfers and the writes done for them. From construction a timer on the given executor closes
// idle transfers; the destructor stops it and removes every unfinished transfer's files.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Platform/Clock.hpp"
#include "Platform/Logger.hpp"
#include "Platform/TaskHandle.hpp"
#include "ZorvShared/Wire/ControlMessage.hpp"

namespace zorv {

class FileReceiver {
public:
    struct Folders {
        // The user's download folder (the XDG download folder on Linux); empty when the system names
        // none, in which case home/"Downloads" serves.
        std::filesystem::path downloads;
        std::filesystem::path home;

        static Folders system();
    };

    // A transfer with no message for this long is closed and its files removed.
    static constexpr Duration idleLimit = std::chrono::seconds(120);
    // Transfers one session may have in flight at once.
    static constexpr std::size_t maxTransfersPerSession = 16;

    // Starts the idle sweep on executor (every idleLimit / 4, on the clock).
    FileReceiver(Folders folders, std::shared_ptr<Clock> clock, const Executor& executor);
    ~FileReceiver();
    FileReceiver(const FileReceiver&) = delete;
    FileReceiver& operator=(const FileReceiver&) = delete;

    // Nothing when the transfer started; the answer to send at once when it was refused.
    std::optional<ControlMessage::FileReceived> begin(std::uint64_t session, const ControlMessage::FileStart& start);
    void chunk(std::uint64_t session, const ControlMessage::FileChunk& chunk);
    void chunk(std::uint64_t session, std::string_view id, std::int64_t seq, std::string_view data);
    ControlMessage::FileReceived end(std::uint64_t session, const ControlMessage::FileEnd& end);

    // Routes fileStart, fileChunk and fileEnd; returns the fileReceived to send back for a fileEnd
    // and for a refused fileStart.
    std::optional<ControlMessage::FileReceived> handle(std::uint64_t session, const ControlMessage& message);

    // Ends every unfinished transfer of the session and removes its files.
    void closeSession(std::uint64_t session);
    // Ends the transfers idle for idleLimit or longer; returns how many.
    std::size_t closeIdle();

    // Downloads/Zorv (created on first use).
    std::filesystem::path baseDirectory() const;
    std::size_t inflightCount() const;

private:
    struct Inflight;
    using Key = std::pair<std::uint64_t, std::string>;

    void markFailed(const Key& key, std::string_view reason);
    // The answer for an id with no transfer in flight.
    static ControlMessage::FileReceived missing(std::string id);
    // Whether the session may start (or restart) the transfer under key. Under lock_.
    bool roomForTransferLocked(const Key& key) const;
    void discard(Inflight& transfer) const;
    // Creates the transfer's final name in base: the cleaned name, else its next free numbered form.
    bool claimName(const std::filesystem::path& base, const std::string& cleaned, Inflight& transfer);
    // The first number after every "cleaned (N)" in base (one pass over the folder).
    static int nextNumberInFolder(const std::filesystem::path& base, const std::string& cleaned);

    Logger log_{"com.zorv.remote.host", "file"};
    Folders folders_;
    std::shared_ptr<Clock> clock_;
    TaskHandle idleSweep_;

    mutable std::mutex lock_;
    std::map<Key, std::unique_ptr<Inflight>> inflight_;
    // Per cleaned name, the number its next numbered form starts at.
    std::map<std::string, int> nextNumber_;
};

}  // namespace zorv
