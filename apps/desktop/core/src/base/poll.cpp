#include "base/poll.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace orvanel::base {

FdWait wait_fd(int fd, short events, std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* stop) {
  // One poll waits at most this long, so that `stop` is seen soon after it is set.
  constexpr std::int64_t kStopSliceMs = 100, kSliceMs = 60000;
  for (;;) {
    if (stop && stop->load()) return FdWait::Stopped;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return FdWait::Deadline;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left, stop ? kStopSliceMs : kSliceMs)));
    if (n > 0) return FdWait::Ready;
    if (n < 0 && errno != EINTR) return FdWait::Failed;
  }
}

}  // namespace orvanel::base
