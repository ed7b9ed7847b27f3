#pragma once
// Threads for work that lasts (a call on the wire for as long as it runs).
#include <functional>

namespace orvanel::base {

// Runs `task` at once on a thread that does nothing else meanwhile, detached.
// A thread whose task has ended waits a few seconds for the next one before it
// ends, so a run of short tasks neither starts a thread each nor runs each on a
// cold stack.
void run_detached(std::move_only_function<void()> task);

}  // namespace orvanel::base
