/*
 * Checks the process helpers: spawn returns a handle to a running child, and run waits for it and
 * collects its output, status and timeout flag. Together the tests pin down the argument and
 * environment passing, PATH lookup, stream setup, descriptor inheritance, signal dispositions,
 * time limits and process-group killing. Start failures come back as std::errc values rather than
 * exceptions.
 */
#include "base/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>
#include <vector>
#include <unistd.h>
#include <filesystem>
#include <string>

#include "support/support.hpp"

namespace orvanel::base {
namespace {

using namespace std::chrono_literals;

SpawnSpec sh(const std::string& script) {
  // The test drives /bin/sh as the program under test; the helper itself
  // never involves a shell.
  SpawnSpec s;
  s.argv = {"/bin/sh", "-c", script};
  return s;
}

TEST(Process, ArgumentsReachTheProgramAsSeparateItemsWithoutAShell) {
  SpawnSpec s;
  // printf repeats its format once for each remaining argument. Spaces, $HOME and "; echo no" come
  // back literally, which shows each item was passed as it is.
  s.argv = {"printf", "%s|", "a b", "$HOME", "; echo no", "-x"};
  auto out = run(s).value();
  EXPECT_TRUE(out.status.success());
  EXPECT_EQ(out.out, "a b|$HOME|; echo no|-x|");
}

TEST(Process, EnvironmentIsInheritedWithTheSpecsChanges) {
  test::ScopedEnv env({{"ORVANEL_P_KEEP", "kept"}, {"ORVANEL_P_DROP", "gone"}, {"ORVANEL_P_SET", "old"}});
  // ${ORVANEL_P_DROP-unset} prints "unset" only when the variable is absent, so it tells removal
  // apart from an empty value. A nullopt in env removes the variable.
  SpawnSpec s = sh("printf '%s,%s,%s' \"$ORVANEL_P_KEEP\" \"${ORVANEL_P_DROP-unset}\" \"$ORVANEL_P_SET\"");
  s.env = {{"ORVANEL_P_DROP", std::nullopt}, {"ORVANEL_P_SET", "new"}};
  EXPECT_EQ(run(s).value().out, "kept,unset,new");
}

TEST(Process, InputIsFedWhileBothOutputsDrainSoNothingStalls) {
  // More than any pipe buffer in each direction at once.
  std::string input(1 << 20, 'x');
  // cat echoes one MiB to stdout while the shell then writes 300000 bytes to stderr. Unless the
  // input is written while both outputs are read, a full pipe would block. The 20-second limit
  // turns such a stall into timed_out.
  SpawnSpec s = sh("cat; head -c 300000 /dev/zero >&2; exit 3");
  s.in = Stdio::Pipe;
  auto out = run(s, RunOptions{input, 20s}).value();
  EXPECT_FALSE(out.timed_out);
  EXPECT_EQ(out.status.code, 3);
  EXPECT_EQ(out.out.size(), input.size());
  EXPECT_EQ(out.err.size(), 300000u);
}

TEST(Process, ChildThatStopsReadingGivesEpipeNotASignal) {
  // The shell closes its standard input and then sleeps, so writes to its stdin find no reader.
  SpawnSpec s = sh("exec 0<&-; sleep 0.2");
  s.in = Stdio::Pipe;
  auto child = spawn(s).value();
  std::expected<void, std::error_code> w;
  // The loop stops at the first failed write. The test process must survive it and get EPIPE back
  // as a value.
  for (int i = 0; i < 50 && w; ++i) w = child.write_stdin(std::string(1 << 16, 'y'));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), std::errc::broken_pipe);
  EXPECT_TRUE(child.wait().value().success());
}

TEST(Process, StartFailuresAreValues) {
  SpawnSpec missing;
  missing.argv = {"orvanel-no-such-program-anywhere"};
  // A program missing from every PATH folder is reported as ENOENT. A bad working folder and an
  // empty argv also fail, without a status.
  EXPECT_EQ(run(missing).error(), std::errc::no_such_file_or_directory);
  SpawnSpec bad_dir = sh("true");
  bad_dir.cwd = "/nonexistent/folder";
  EXPECT_FALSE(run(bad_dir));
  EXPECT_FALSE(run(SpawnSpec{}));
}

TEST(Process, WorkingFolderAndNullStreams) {
  test::TempDir dir;
  SpawnSpec s;
  s.argv = {"pwd"};
  s.cwd = dir.path();
  // The output is compared with the canonical form of the folder.
  EXPECT_EQ(run(s).value().out, std::filesystem::canonical(dir.path()).string() + "\n");
  SpawnSpec quiet = sh("echo out; echo err >&2; cat");
  quiet.out = Stdio::Null;
  quiet.err = Stdio::Null;
  auto out = run(quiet).value();  // standard input is /dev/null: cat ends at once
  EXPECT_TRUE(out.status.success());
  EXPECT_EQ(out.out + out.err, "");
}

TEST(Process, TimeLimitKillsAndKillAndDropEndTheChild) {
  // When the time limit ends, the child is killed with SIGKILL and timed_out is set.
  auto out = run(sh("sleep 30"), RunOptions{"", 200ms}).value();
  EXPECT_TRUE(out.timed_out);
  EXPECT_EQ(out.status.signal, SIGKILL);

  auto child = spawn(sh("sleep 30")).value();
  // try_wait gives an empty optional while the child still runs.
  EXPECT_FALSE(child.try_wait().value().has_value());
  ASSERT_TRUE(child.kill(SIGTERM));
  auto st = child.wait().value();
  EXPECT_EQ(st.signal, SIGTERM);
  // shell_code maps a death by signal to 128 plus the signal number, as shells do.
  EXPECT_EQ(st.shell_code(), 128 + SIGTERM);

  pid_t pid;
  {
    auto dropped = spawn(sh("sleep 30")).value();
    pid = dropped.pid();
  }
  EXPECT_NE(::kill(pid, 0), 0);  // killed and reaped with its owner
}

// True once no process has the pid any more (a killed orphan is reaped by init).
bool gone_within(pid_t pid, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  // kill with signal 0 only probes whether the pid exists. The loop polls every 10 ms until it
  // fails or the limit passes.
  while (::kill(pid, 0) == 0) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A shell that starts a program of its own, prints its pid and waits for it.
constexpr const char* kParentOfSleep = "sleep 60 & echo $!; wait";

TEST(Process, AChildLeadingItsOwnGroupTakesWhatItStartedAlongWhenKilled) {
  SpawnSpec grouped = sh(kParentOfSleep);
  grouped.own_group = true;
  auto out = run(grouped, RunOptions{"", 300ms}).value();
  EXPECT_TRUE(out.timed_out);
  // The shell printed the pid of its background sleep before the timeout. Killing the group must
  // have taken that sleep too.
  const pid_t started = std::stoi(out.out);
  EXPECT_TRUE(gone_within(started, 5s));

  // Without a group of its own, what it started outlives it.
  auto child = spawn(sh(kParentOfSleep)).value();
  std::string line;
  char c;
  while (::read(child.stdout_fd(), &c, 1) == 1 && c != '\n') line.push_back(c);
  ASSERT_TRUE(child.kill(SIGKILL));
  (void)child.wait();
  const pid_t orphan = std::stoi(line);
  // Without its own group, the sleep is still alive after 200 ms, so it is killed here by hand.
  EXPECT_FALSE(gone_within(orphan, 200ms));
  ::kill(orphan, SIGKILL);
}

TEST(Process, EndChildrenKillsEveryRunningChildWithItsGroup) {
  SpawnSpec grouped = sh(kParentOfSleep);
  grouped.own_group = true;
  auto a = spawn(grouped).value();
  auto b = spawn(sh("sleep 60")).value();
  std::string line;
  char c;
  while (::read(a.stdout_fd(), &c, 1) == 1 && c != '\n') line.push_back(c);
  // end_children must reach a's group, including its background sleep, as well as the ungrouped b.
  end_children();
  EXPECT_EQ(a.wait().value().signal, SIGKILL);
  EXPECT_EQ(b.wait().value().signal, SIGKILL);
  EXPECT_TRUE(gone_within(std::stoi(line), 5s));
  end_children();  // nothing left to reach: reaped children left the set
  auto c2 = spawn(sh("exit 3")).value();
  EXPECT_EQ(c2.wait().value().code, 3);
}

TEST(Process, SignalsIgnoredHereStartAtTheirDefaultInTheChild) {
  // SIGPIPE is ignored in the test process while the child runs. If the child inherited that, kill
  // -PIPE $$ would not end the shell and "survived" would be printed.
  auto old = ::signal(SIGPIPE, SIG_IGN);
  auto out = run(sh("yes | head -c 10 >/dev/null; kill -PIPE $$; echo survived")).value();
  ::signal(SIGPIPE, old);
  EXPECT_EQ(out.status.signal, SIGPIPE);
  EXPECT_EQ(out.out, "");
}


TEST(Process, ProgramNamesAreLookedUpOnlyInAbsolutePathFolders) {
  test::TempDir dir;
  // A script with #!/bin/true is made executable in dir/bin. The working folder becomes dir, so a
  // relative "bin" entry would find the tool if it were searched.
  auto program = dir.write("bin/orvanel-test-tool", "#!/bin/true\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  struct Case {
    std::string path;
    bool found;
  };
  // A folder named relatively, or the current folder as an empty entry, is never searched.
  const std::vector<Case> cases = {
      {(dir.path() / "bin").string(), true},
      {"/nonexistent:" + (dir.path() / "bin").string() + ":/usr/bin", true},
      {"bin", false},
      {"bin:", false},
      {":bin:/usr/bin", false},
  };
  for (const auto& c : cases) {
    test::ScopedEnv env({{"PATH", c.path.c_str()}});
    auto found = find_program("orvanel-test-tool");
    EXPECT_EQ(found.has_value(), c.found) << c.path;
    // A found program is returned as the full path within the PATH folder that held it.
    if (found) EXPECT_EQ(*found, program.string());
    else EXPECT_EQ(found.error(), std::errc::no_such_file_or_directory);
  }
  {
    test::ScopedEnv env({{"PATH", ":/usr/bin"}});
    // Here the tool sits in the current folder and PATH starts with an empty entry. Neither
    // find_program nor spawn may find it.
    std::filesystem::current_path(dir.path() / "bin");
    EXPECT_FALSE(find_program("orvanel-test-tool"));
    SpawnSpec s;
    s.argv = {"orvanel-test-tool"};
    EXPECT_EQ(spawn(s).error(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(find_program("./orvanel-test-tool").value(), "./orvanel-test-tool");  // a path is used as it is
  }
  std::filesystem::current_path(cwd);
}

TEST(Process, TheChildGetsOnlyItsStandardStreams) {
  int leaked[2];
  // These pipe descriptors are open in the test process without close-on-exec. The child must
  // still see only 0, 1 and 2, plus the descriptor ls opens itself.
  ASSERT_EQ(::pipe(leaked), 0);  // without close-on-exec
  SpawnSpec s;
  s.argv = {"ls", "/proc/self/fd"};
  s.err = Stdio::Inherit;
  auto out = run(s).value();
  ::close(leaked[0]);
  ::close(leaked[1]);
  EXPECT_EQ(out.out, "0\n1\n2\n3\n");  // the three streams and the folder ls itself reads
}

}  // namespace
}  // namespace orvanel::base
