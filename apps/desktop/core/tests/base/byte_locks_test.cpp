#include "base/file_lock.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "support/support.hpp"

namespace {

namespace fs = std::filesystem;
using orvanel::base::ByteLocks;

// Whether the thread `tid` of this process is pausing before it tries a
// lock again (a taker that found the lock held sleeps between its tries).
bool pausing(long tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  in >> number;
  return number == SYS_clock_nanosleep || number == SYS_nanosleep;
}

// Takes `key` on `table` in a thread and answers whether it had to wait for
// the holder: it must be seen waiting before `release` lets it through.
bool waits_for_holder(ByteLocks& table, const fs::path& file, std::uint64_t key, auto release) {
  std::atomic<bool> done{false};
  std::atomic<long> tid{0};
  std::thread taker([&] {
    tid = ::syscall(SYS_gettid);
    auto held = table.lock(file, key);
    EXPECT_TRUE(held.has_value());
    done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool waited = false;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    if (tid != 0 && pausing(tid)) {
      waited = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const bool took_before_release = done;
  release();
  taker.join();
  return waited && !took_before_release;
}

// Two tables hold their locks on two file descriptions, as two processes do.
TEST(ByteLocks, OneKeyWaitsForItsHolderAndOtherKeysDoNot) {
  orvanel::test::TempDir dir;
  const fs::path file = dir.path() / "paths.lock";
  ByteLocks first, second;
  std::optional<ByteLocks::Held> held;
  held.emplace(*first.lock(file, 0x1234'5678'9abc'def0ULL));
  // Another key, even one whose byte neighbours the held one, is free.
  EXPECT_TRUE(second.lock(file, 0x1234'5678'9abc'def4ULL).has_value());
  EXPECT_TRUE(second.lock(file, ~0ULL).has_value());
  EXPECT_TRUE(waits_for_holder(second, file, 0x1234'5678'9abc'def0ULL, [&] { held.reset(); }));
  EXPECT_EQ(fs::file_size(file), 0u);  // the file stays empty
}

// A table whose file was removed and made anew while it held nothing takes
// the lock on the file now named, not on the one it opened before.
TEST(ByteLocks, ALockFileMadeAnewIsTheOneLocked) {
  orvanel::test::TempDir dir;
  const fs::path file = dir.path() / "paths.lock";
  ByteLocks first, second;
  { auto warm = first.lock(file, 7); ASSERT_TRUE(warm.has_value()); }
  fs::remove(file);
  std::optional<ByteLocks::Held> held;
  held.emplace(*second.lock(file, 7));
  EXPECT_TRUE(waits_for_holder(first, file, 7, [&] { held.reset(); }));
}

}  // namespace
