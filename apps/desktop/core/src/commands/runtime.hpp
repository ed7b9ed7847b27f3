#pragma once
// The shared multi-threaded runtime of the command surface: asynchronous
// commands, stream tasks and event forwarders run on its worker threads.
// Work that blocks for long (a request on the wire) goes to run_blocking, so a
// worker is never held while other calls wait for one.
#include <cstddef>
#include <functional>
#include <memory>

namespace orvanel::commands {

class Runtime {
 public:
  explicit Runtime(std::size_t threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` on a worker thread, detached: nothing waits for it or cancels it.
  void spawn(std::move_only_function<void()> task);
  // Runs `task` on a thread of its own, for work that blocks (see base::run_detached).
  void run_blocking(std::move_only_function<void()> task);

 private:
  struct Pool;
  std::unique_ptr<Pool> pool_;
};

// The process's runtime, created on first use and never destroyed.
Runtime& shared_runtime();

}  // namespace orvanel::commands
