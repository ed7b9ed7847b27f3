// Locks of the per-user folder that another process holds, as one that hangs
// would, through the real bridge: a command waits for them a bounded time,
// then fails naming the lock file and writes nothing; once they are let go the
// same commands succeed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "fixture.hpp"

namespace orvanel::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Holds the file argv[1] locked whole, as a POSIX record lock ("posix") or
// with flock ("flock"), says so, and lets go when its standard input ends.
constexpr const char* kHolder = R"(import fcntl, sys
f = open(sys.argv[1], "a")
(fcntl.lockf if sys.argv[2] == "posix" else fcntl.flock)(f, fcntl.LOCK_EX)
print("held", flush=True)
sys.stdin.read()
)";

std::vector<fs::path> files_below(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(HeldLocks, ACommandGivesUpOnALockAnotherProcessHoldsAndWritesNothing) {
  Bridge bridge;
  ASSERT_TRUE(bridge.started());
  const fs::path root = bridge.scratch() / "ws";
  ASSERT_TRUE(bridge.invoke("create_workspace", {{"root", root}, {"name", "W"}, {"seedSample", false}}).ok);
  ASSERT_TRUE(bridge.invoke("set_secret", {{"reference", "r"}, {"value", "before"}}).ok);  // the vault is open
  const fs::path paths_lock = bridge.user_dir() / "locks" / "paths.lock";
  const fs::path vault_lock = bridge.user_dir() / "secrets.vault.lock";
  ASSERT_TRUE(fs::exists(paths_lock));

  Spawned paths_holder({"/usr/bin/python3", "-c", kHolder, paths_lock, "posix"});
  Spawned vault_holder({"/usr/bin/python3", "-c", kHolder, vault_lock, "flock"});
  ASSERT_EQ(paths_holder.read_line(60000), "held");
  ASSERT_EQ(vault_holder.read_line(60000), "held");
  // A second bridge of the user starts meanwhile: its vault opens only once the lock is let go.
  Bridge later({.env = bridge.user_env()});
  ASSERT_TRUE(later.started());
  const auto workspace_before = files_below(root);
  const auto vault_before = fs::last_write_time(bridge.user_dir() / "secrets.vault");

  // All wait at once, so that the bound is waited for once.
  struct Call {
    Bridge* bridge;
    const char* name;
    nlohmann::json args;
    fs::path lock;
    CommandAnswer answer;
    Clock::duration took{};
  };
  Call calls[] = {{&bridge, "create_request", {{"dir", root}, {"name", "r"}}, paths_lock, {}, {}},
                  {&bridge, "set_secret", {{"reference", "r"}, {"value", "v"}}, vault_lock, {}, {}},
                  {&later, "set_secret", {{"reference", "r2"}, {"value", "v2"}}, vault_lock, {}, {}}};
  std::vector<std::thread> callers;
  for (auto& c : calls)
    callers.emplace_back([&c] {
      const auto start = Clock::now();
      c.answer = c.bridge->invoke(c.name, c.args, 120000);
      c.took = Clock::now() - start;
    });
  for (auto& t : callers) t.join();
  for (const auto& c : calls) {
    EXPECT_FALSE(c.answer.ok) << c.name;
    EXPECT_NE(c.answer.error().find("another process holds the lock file " + c.lock.string()), std::string::npos)
        << c.name << ": " << c.answer.error();
    // The wait is bounded at 30 s; the rest is room for a loaded machine (a wait
    // without a bound is cut by the call's own limit of 120 s).
    EXPECT_LT(c.took, std::chrono::seconds(60)) << c.name;
  }
  EXPECT_EQ(files_below(root), workspace_before);
  EXPECT_EQ(fs::last_write_time(bridge.user_dir() / "secrets.vault"), vault_before);

  for (auto* holder : {&paths_holder, &vault_holder}) {
    holder->close_input();
    EXPECT_EQ(holder->wait(), 0);
  }
  for (const auto& c : calls) {
    auto again = c.bridge->invoke(c.name, c.args);
    EXPECT_TRUE(again.ok) << c.name << ": " << again.error();
  }
  EXPECT_EQ(later.invoke("get_secret", {{"reference", "r"}}).value, "v");
  EXPECT_EQ(bridge.invoke("get_secret", {{"reference", "r2"}}).value, "v2");
}

}  // namespace
}  // namespace orvanel::test
