#pragma once
// Waiting on one descriptor until a deadline.
#include <atomic>
#include <chrono>

namespace orvanel::base {

enum class FdWait { Ready, Deadline, Stopped, Failed };

// Waits until `fd` shows one of `events` (or its error or end), `deadline`
// passes, or `stop` (when given, looked at every 100 ms) is set. Interrupted
// waits are resumed; Failed leaves the poll's errno in errno.
FdWait wait_fd(int fd, short events, std::chrono::steady_clock::time_point deadline,
               const std::atomic<bool>* stop = nullptr);

}  // namespace orvanel::base
