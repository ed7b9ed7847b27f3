#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "base/process.hpp"
#include "support/support.hpp"

namespace orvanel::base {
namespace {

namespace fs = std::filesystem;
using orvanel::test::ScopedEnv;
using orvanel::test::TempDir;

fs::path make_executable(const TempDir& dir, const std::string& name) {
  auto path = dir.write(name, "#!/bin/true\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

TEST(FindProgram, SearchesOnlyAbsolutePathFolders) {
  TempDir dir;
  auto program = make_executable(dir, "bin/orvanel-test-tool");
  struct Case {
    std::string path;
    bool found;
  };
  // The folder named relatively, or the current folder as an empty entry, is never searched.
  auto cwd = fs::current_path();
  fs::current_path(dir.path());
  const std::vector<Case> cases = {
      {(dir.path() / "bin").string(), true},
      {"/nonexistent:" + (dir.path() / "bin").string() + ":/usr/bin", true},
      {"bin", false},
      {"bin:", false},
      {":bin:/usr/bin", false},
  };
  for (const auto& c : cases) {
    ScopedEnv env{{"PATH", c.path.c_str()}};
    auto found = find_program("orvanel-test-tool");
    EXPECT_EQ(found.has_value(), c.found) << c.path;
    if (found) EXPECT_EQ(*found, program.string());
    else EXPECT_EQ(found.error(), "No such file or directory");
  }
  {
    // With an empty entry the current folder would be searched; it is not.
    ScopedEnv env{{"PATH", ":/usr/bin"}};
    fs::current_path(dir.path() / "bin");
    EXPECT_FALSE(find_program("orvanel-test-tool"));
    // A name with a slash is used as it is.
    EXPECT_EQ(find_program("./orvanel-test-tool").value(), "./orvanel-test-tool");
  }
  fs::current_path(cwd);
}

TEST(ChildProcess, PipesArgumentsAndEnvironment) {
  ScopedEnv env{{"ORVANEL_PROCESS_TEST", "inherited"}, {"ORVANEL_PROCESS_KEEP", "kept"}};
  SpawnOptions options;
  options.program = "env";
  options.env = {{"ORVANEL_PROCESS_TEST", "first"}, {"ORVANEL_PROCESS_NEW", "x y"}, {"ORVANEL_PROCESS_TEST", "second"}};
  options.pipe_stdout = true;
  auto child = ChildProcess::spawn(options);
  ASSERT_TRUE(child) << child.error();
  std::string out = read_all(child->stdout_fd());
  EXPECT_EQ(child->wait(), 0);
  EXPECT_NE(out.find("ORVANEL_PROCESS_TEST=second\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("ORVANEL_PROCESS_TEST=first"), std::string::npos);
  EXPECT_NE(out.find("ORVANEL_PROCESS_NEW=x y\n"), std::string::npos);
  EXPECT_NE(out.find("ORVANEL_PROCESS_KEEP=kept\n"), std::string::npos);
}

TEST(ChildProcess, InheritsOnlyItsStandardStreams) {
  int leaked[2];
  ASSERT_EQ(::pipe(leaked), 0);  // without close-on-exec
  SpawnOptions options;
  options.program = "ls";
  options.args = {"/proc/self/fd"};
  options.pipe_stdout = true;
  auto child = ChildProcess::spawn(options);
  ASSERT_TRUE(child) << child.error();
  std::string out = read_all(child->stdout_fd());
  EXPECT_EQ(child->wait(), 0);
  ::close(leaked[0]);
  ::close(leaked[1]);
  // 0, 1, 2 and the folder ls itself reads.
  EXPECT_EQ(out, "0\n1\n2\n3\n");
}

TEST(ChildProcess, StopEndsAChildThatWaitsForever) {
  SpawnOptions options;
  options.program = "sleep";
  options.args = {"30"};
  options.pipe_stdin = true;
  auto child = ChildProcess::spawn(options);
  ASSERT_TRUE(child) << child.error();
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(child->stop(std::chrono::milliseconds(100)), 128 + SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(child->stop(), 128 + SIGKILL);  // twice is fine

  // A child that exits once its input ends is not killed.
  SpawnOptions cat;
  cat.program = "cat";
  cat.pipe_stdin = true;
  auto c = ChildProcess::spawn(cat);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->stop(), 0);
}

TEST(ChildProcess, ReportsWhyItCannotStart) {
  SpawnOptions options;
  options.program = "orvanel-no-such-program";
  auto child = ChildProcess::spawn(options);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), "No such file or directory");
}

}  // namespace
}  // namespace orvanel::base
