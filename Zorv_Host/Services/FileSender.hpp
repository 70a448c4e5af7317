#pragma once
// FileSender: the host-to-client half of file transfer for one screen session. It holds the progress
// of each outgoing transfer and the two ways out that the session wires for it: JSON control
// messages, and numbered file chunks (a binary frame with a fileChunk JSON fallback). Nothing in the
// host starts an outgoing transfer yet; the holder exists so the session owns one place where such
// transfers would be tracked and dropped at teardown.
//
// Ownership: the host session core creates one per screen session and drops it at teardown.
// Threads: any thread; one lock guards the progress table.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "Platform/Logger.hpp"
#include "ZorvShared/Wire/ControlMessage.hpp"

namespace zorv {

class FileSender {
public:
    struct Progress {
        std::string name;
        std::int64_t totalBytes = 0;
        std::int64_t sentBytes = 0;
        bool completed = false;
        std::optional<std::string> error;

        bool operator==(const Progress&) const = default;
    };

    // Whether the control channel accepted the message / the chunk.
    using SendControl = std::function<bool(const ControlMessage&)>;
    using SendFileChunk =
        std::function<bool(const std::string& id, std::uint32_t seq, std::span<const std::uint8_t> data)>;

    FileSender(SendControl sendControl, SendFileChunk sendFileChunk);

    std::map<std::string, Progress> transfers() const;

private:
    Logger log_{"com.zorv.remote.host", "file-send"};
    mutable std::mutex lock_;
    std::map<std::string, Progress> transfers_;
    SendControl sendControl_;
    SendFileChunk sendFileChunk_;
};

}  // namespace zorv
