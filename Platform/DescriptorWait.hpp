#pragma once
// Waiting, without blocking the executor, for a descriptor another process writes to (a child's
// pipe): the wait ends when the descriptor turns readable (data or end of file) or when `limit` of
// real time has passed, whichever comes first.

#include <chrono>

#include "Platform/Executor.hpp"

namespace zorv {

// True when `fd` turned readable within `limit`. `fd` stays the caller's: it is neither read nor
// closed, and may be closed once this returns.
Task<bool> waitUntilReadable(int fd, std::chrono::milliseconds limit);

}  // namespace zorv
