#pragma once
// Threads for work that lasts (a call on the wire for as long as it runs).
#include <cstddef>
#include <functional>

namespace orvanel::base {

// The stack of every thread started here (reserved, and committed only as far
// as it is used): deep enough for a script engine whose own stack limit lies
// well inside it, so a request's scripts run on the request's own thread.
inline constexpr std::size_t kDetachedThreadStackBytes = 32u << 20;

// Runs `task` at once on a thread that does nothing else meanwhile, detached.
// A thread whose task has ended waits a few seconds for the next one before it
// ends, so a run of short tasks neither starts a thread each nor runs each on a
// cold stack. 0, or the error number when no thread could be started (the task
// is then dropped).
int start_detached(std::move_only_function<void()> task);

// start_detached for callers that cannot go on without the thread: a failure to
// start one is thrown as std::system_error, as std::thread does.
void run_detached(std::move_only_function<void()> task);

// True on a thread started by start_detached.
bool on_detached_thread();

}  // namespace orvanel::base
