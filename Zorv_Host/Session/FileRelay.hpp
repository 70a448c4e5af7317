#pragma once
// The host's half of a file relay: a client asks for a file of the host's home folder by path; the
// host uploads it to the backend as a host-to-client file transfer, chunk after chunk with retries,
// and answers with one fileRelayReady that names the transfer (or says why there is none). The
// client then downloads the file from the backend.
//
// The file is opened without following a link and must still be the regular file the path resolved
// to (a file swapped for a link or another file between the check and the open is refused). A file
// that shrinks or cannot be read while it is uploaded fails the relay: the answer never claims a
// size the backend did not receive.
//
// Runs on the executor of the coroutine that awaits it; reads the file synchronously between the
// backend calls, holding at most one chunk at a time.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Clock.hpp"
#include "Platform/Logger.hpp"
#include "ZorvShared/Wire/ControlMessage.hpp"
#include "Zorv_Host/Session/SessionServices.hpp"

namespace zorv {

class FSService;

struct FileRelayJob {
    ControlMessage::FileRelayRequest request;
    // The host's own device; none answers "host_not_ready" at once.
    std::optional<std::string> hostDeviceId;
    // The session's client; none when no session is current.
    std::optional<std::string> clientDeviceId;
    std::shared_ptr<HostBackend> backend;
    // Resolves the client's path and keeps it inside the home folder.
    std::shared_ptr<FSService> fsService;
    std::shared_ptr<Clock> clock;
    Logger log{"com.zorv.remote.host", "appstate"};
    // Fault injection for tests: replaces read(2) on the opened file.
    std::function<ssize_t(int fd, char* buffer, std::size_t count)> readForTesting;
};

inline constexpr std::string_view kFileRelayMime = "application/octet-stream";
inline constexpr std::int64_t kFileRelayMinimumChunk = 65536;
inline constexpr int kFileRelayChunkAttempts = 7;
inline constexpr Duration kFileRelayRetryPause = std::chrono::seconds(1);

// The relay's one answer: success with the transfer id and size, or failure with `error`, size 0.
Task<ControlMessage::FileRelayReady> runFileRelay(FileRelayJob job);

}  // namespace zorv
