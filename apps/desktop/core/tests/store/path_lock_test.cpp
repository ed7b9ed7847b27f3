/*
 * Tests the store's per-path locks: different spellings of one file (with "..", or through a
 * folder link) must map to one key and exclude each other. Threads run unguarded-looking
 * read-change-write cycles on counter files under the lock, and a lost update shows up as a short
 * final count. Further cases cover that unrelated paths do not block, that one thread may take its
 * own lock again, that lock_all in any order does not deadlock, and that slots are freed once
 * released.
 */
#include "store/path_lock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "base/files.hpp"
#include "support/support.hpp"

namespace fs = std::filesystem;
using orvanel::test::TempDir;
using namespace orvanel::store;

namespace {

// One read-change-write of a counter file, with a pause between read and write
// so that an unguarded overlap would lose updates.
void increment(const fs::path& file) {
  auto text = orvanel::base::read_file(file);
  // A missing or empty file counts as 0.
  int value = text && !text->empty() ? std::stoi(*text) : 0;
  // Yielding between the read and the write widens the window in which an unguarded thread could
  // overwrite another's update.
  std::this_thread::yield();
  ASSERT_TRUE(orvanel::base::write_file(file, std::to_string(value + 1)));
}

TEST(PathLocks, TwoThreadsChangingOneFileLoseNothing) {
  TempDir tmp;
  tmp.write("ws/sub/.order.yaml", "0");
  fs::create_directory_symlink(tmp.path() / "ws", tmp.path() / "wslink");
  // Three spellings of the same file: direct, with "..", through a link.
  const std::vector<fs::path> spellings = {tmp.path() / "ws/sub/.order.yaml",
                                           tmp.path() / "ws/sub/../sub/.order.yaml",
                                           tmp.path() / "wslink/sub/.order.yaml"};
  // 400 rounds for each of the 3 spellings, so the file must end at 1200.
  constexpr int kRounds = 400;
  std::vector<std::thread> threads;
  for (const auto& spelling : spellings) {
    threads.emplace_back([&, spelling] {
      for (int i = 0; i < kRounds; ++i) {
        // The lock lives until the end of the loop body, covering the whole increment.
        auto lock = lock_path(spelling);
        ASSERT_TRUE(lock) << lock.error().text();
        increment(spelling);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(tmp.read("ws/sub/.order.yaml"), std::to_string(kRounds * spellings.size()));
  // Checks the global lock table after all threads have joined.
  EXPECT_EQ(path_locks().active(), 0u) << "no slot outlives its last holder";
}

TEST(PathLocks, SpellingsOfOneFileShareAKey) {
  TempDir tmp;
  tmp.write("ws/a.request.yaml", "");
  fs::create_directory_symlink(tmp.path() / "ws", tmp.path() / "link");
  const std::string key = PathLocks::key_of(tmp.path() / "ws/a.request.yaml");
  EXPECT_EQ(PathLocks::key_of(tmp.path() / "link/a.request.yaml"), key);
  EXPECT_EQ(PathLocks::key_of(tmp.path() / "ws/./x/../a.request.yaml"), key);
  // Files that do not exist yet are keyed below their existing folder.
  EXPECT_EQ(PathLocks::key_of(tmp.path() / "link/new/b.yaml"), (tmp.path() / "ws/new/b.yaml").string());
  EXPECT_NE(PathLocks::key_of(tmp.path() / "ws/b.request.yaml"), key);
}

TEST(PathLocks, OtherPathsDoNotWait) {
  TempDir tmp;
  PathLocks locks;
  auto held = locks.lock(tmp.path() / "a");
  ASSERT_TRUE(held);
  auto other = std::async(std::launch::async, [&] { auto l = locks.lock(tmp.path() / "b"); });
  EXPECT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);

  auto same = std::async(std::launch::async, [&] { auto l = locks.lock(tmp.path() / "a"); });
  // A 100 ms timeout shows the second locker of "a" is waiting, not finished.
  EXPECT_EQ(same.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  *held = PathLocks::Lock();  // release
  EXPECT_EQ(same.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(PathLocks, OneThreadMayTakeItsOwnLockAgain) {
  TempDir tmp;
  PathLocks locks;
  auto outer = locks.lock(tmp.path() / "a");
  auto inner = locks.lock(tmp.path() / "a");
  // The list repeats "a", which this thread already holds twice; lock_all must not block on it.
  auto both = locks.lock_all({tmp.path() / "a", tmp.path() / "b"});
  ASSERT_TRUE(outer && inner && both);
  EXPECT_EQ(both->size(), 2u);
  // Counts distinct locked paths ("a" and "b"), not acquisitions.
  EXPECT_EQ(locks.active(), 2u);
}

TEST(PathLocks, LockingSeveralInAnyOrderDoesNotDeadlock) {
  TempDir tmp;
  tmp.write("one", "0");
  tmp.write("two", "0");
  const fs::path one = tmp.path() / "one", two = tmp.path() / "two";
  constexpr int kRounds = 300;
  auto worker = [&](std::vector<fs::path> order) {
    for (int i = 0; i < kRounds; ++i) {
      auto held = path_locks().lock_all(order);
      ASSERT_TRUE(held);
      increment(one);
      increment(two);
    }
  };
  auto a = std::async(std::launch::async, worker, std::vector<fs::path>{one, two});
  // The reverse order with a duplicate path; if lock_all locked in the given order, the two
  // workers could deadlock and time out.
  auto b = std::async(std::launch::async, worker, std::vector<fs::path>{two, one, two});
  ASSERT_EQ(a.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  ASSERT_EQ(b.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // Two workers of 300 rounds each increment both files, so each must end at 600.
  EXPECT_EQ(tmp.read("one"), std::to_string(2 * kRounds));
  EXPECT_EQ(tmp.read("two"), std::to_string(2 * kRounds));
}

}  // namespace
