/*
 * Implements Runtime: spawn posts tasks onto a Boost.Asio thread pool of at least one thread, and
 * run_blocking hands them to base::run_detached. shared_runtime makes one instance for the
 * process.
 */
#include "commands/runtime.hpp"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <thread>

#include "base/threads.hpp"

namespace orvanel::commands {

struct Runtime::Pool {
  explicit Pool(std::size_t threads) : pool(threads) {}
  boost::asio::thread_pool pool;
};

Runtime::Runtime(std::size_t threads) : pool_(std::make_unique<Pool>(std::max<std::size_t>(threads, 1))) {}

Runtime::~Runtime() { pool_->pool.join(); }

void Runtime::spawn(std::move_only_function<void()> task) {
  boost::asio::post(pool_->pool, [task = std::move(task)]() mutable { task(); });
}

void Runtime::run_blocking(std::move_only_function<void()> task) { base::run_detached(std::move(task)); }

Runtime& shared_runtime() {
  // Gives at least four workers, even when hardware_concurrency reports 0.
  static Runtime* runtime = new Runtime(std::max(4u, std::thread::hardware_concurrency()));
  return *runtime;
}

}  // namespace orvanel::commands
