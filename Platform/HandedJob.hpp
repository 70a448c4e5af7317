#pragma once
// awaitHandedJob: what runBlocking and runOnLane share. The awaiting coroutine hands a job to a
// queue that runs it on a thread of its own (a BlockingPool, a DesktopCallLane) and is parked until
// the job has run; it then resumes on its own executor, never on the queue's thread. A queue that
// refuses the job resumes it at once, told so.
//
// The job runs to its end even when nobody awaits it any more, so it must own what it touches
// (capture values or shared_ptrs).

#include <functional>

#include "Platform/Executor.hpp"

namespace zorv::detail {

// Takes a job to run on another thread (true), or refuses it (false: the job is dropped).
using JobQueue = std::function<bool(std::function<void()>)>;

// True once body ran (its exception rethrown to the awaiting coroutine), false when the queue
// refused it.
Task<bool> awaitHandedJob(JobQueue queue, std::function<void()> body);

}  // namespace zorv::detail
