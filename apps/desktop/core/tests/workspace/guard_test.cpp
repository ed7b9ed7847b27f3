#include "workspace/guard.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/support.hpp"

namespace fs = std::filesystem;
using orvanel::test::TempDir;
using namespace orvanel::workspace;

namespace {

// tmp/
//   ws/                      the workspace root
//     a/r.request.yaml
//     a/b/c/                 real folders
//     a/up -> ..             back to ws (inside)
//     a/sub -> ../../outside (escapes)
//     in -> a                stays inside
//     out -> ../outside      escapes (relative target)
//     abs_out -> tmp/outside escapes (absolute target)
//     dangling -> tmp/outside/new.request.yaml
//     dangling_in -> a/new.request.yaml
//     loop1 -> loop2, loop2 -> loop1
//     rootlink -> /
//   ws2/                     a sibling whose name extends the root's
//   outside/secret
//   wslink -> ws
class GuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path& t = tmp.path();
    tmp.write("ws/a/r.request.yaml", "name: r\n");
    fs::create_directories(t / "ws/a/b/c");
    tmp.write("ws2/x.request.yaml", "");
    tmp.write("outside/secret", "s");
    fs::create_directory_symlink("..", t / "ws/a/up");
    fs::create_directory_symlink("../../outside", t / "ws/a/sub");
    fs::create_directory_symlink("a", t / "ws/in");
    fs::create_directory_symlink("../outside", t / "ws/out");
    fs::create_directory_symlink(t / "outside", t / "ws/abs_out");
    fs::create_symlink(t / "outside/new.request.yaml", t / "ws/dangling");
    fs::create_symlink("a/new.request.yaml", t / "ws/dangling_in");
    fs::create_symlink("loop2", t / "ws/loop1");
    fs::create_symlink("loop1", t / "ws/loop2");
    fs::create_directory_symlink("/", t / "ws/rootlink");
    fs::create_directory_symlink("ws", t / "wslink");
    set_workspace_root(guard, t / "ws");
  }

  std::string at(const std::string& rel) const { return tmp.path().string() + "/" + rel; }

  TempDir tmp;
  WorkspaceGuard guard;
};

struct Case {
  std::string path;  // below the temporary folder unless it starts with "!"
  bool accepted;
};

TEST_F(GuardTest, JudgesPathsAsTheSystemResolvesThem) {
  const std::vector<Case> cases = {
      // plain paths inside
      {"ws", true},
      {"ws/", true},
      {"ws/a/r.request.yaml", true},
      {"ws/./a//r.request.yaml", true},
      {"ws/a/../b.request.yaml", true},
      {"ws/a/b/c/../../r.request.yaml", true},
      // not yet existing files and folders below the root
      {"ws/new.request.yaml", true},
      {"ws/n1/n2/n3/x.request.yaml", true},
      {"ws/n1/../a/x.request.yaml", true},
      {"ws/n1/../../ws/a", true},
      // links that stay inside
      {"ws/in/r.request.yaml", true},
      {"ws/in/../a/r.request.yaml", true},  // in -> a, so in/.. is ws
      {"ws/a/up/a/r.request.yaml", true},
      {"ws/dangling_in", true},
      {"wslink/a/r.request.yaml", true},  // the root reached through a link
      // a backslash is an ordinary character of a name here, not a separator
      {"ws/..\\outside", true},
      // ".." out of the root, and a sibling sharing the root's prefix
      {"ws/..", false},
      {"ws/../outside/secret", false},
      {"ws2/x.request.yaml", false},
      {"ws/n1/../../outside/x", false},
      {"ws/n1/n2/../../../ws2/x", false},
      // links whose targets lie outside
      {"ws/out", false},
      {"ws/out/secret", false},
      {"ws/out/new/x.request.yaml", false},
      {"ws/abs_out/secret", false},
      {"ws/a/sub/secret", false},
      {"ws/rootlink/etc", false},
      {"ws/dangling", false},  // writing through it would create the file outside
      // "link/../x" climbs from the link's target: lexically this is ws/ws2/x,
      // but the system reads tmp/outside/../ws2/x, i.e. tmp/ws2/x
      {"ws/out/../ws2/x.request.yaml", false},
      {"ws/in/../../ws2/x.request.yaml", false},
      // a link loop cannot be resolved
      {"ws/loop1", false},
      {"ws/loop1/x", false},
      // not absolute
      {"!x.request.yaml", false},
      {"!ws/a", false},
      {"!./ws", false},
      {"!", false},
      // outside entirely
      {"!/", false},
      {"!/etc/passwd", false},
  };
  for (const auto& c : cases) {
    std::string p = c.path.rfind('!', 0) == 0 ? c.path.substr(1) : at(c.path);
    auto r = check_workspace_path(guard, p);
    if (c.accepted) {
      ASSERT_TRUE(r.has_value()) << p;
      EXPECT_EQ(*r, p) << "the path comes back exactly as given";
    } else {
      ASSERT_FALSE(r.has_value()) << p;
      EXPECT_EQ(r.error(), GuardError::OutsideWorkspace) << p;
    }
  }
}

TEST_F(GuardTest, RootIsCanonicalisedAndReplaced) {
  set_workspace_root(guard, tmp.path() / "wslink/a/..");
  ASSERT_TRUE(guard.root());
  EXPECT_EQ(*guard.root(), tmp.path() / "ws");
  EXPECT_TRUE(check_workspace_path(guard, at("ws/a")));

  set_workspace_root(guard, tmp.path() / "ws2");
  EXPECT_TRUE(check_workspace_path(guard, at("ws2/x.request.yaml")));
  EXPECT_FALSE(check_workspace_path(guard, at("ws/a")));

  // A folder that cannot be canonicalised is kept as given.
  set_workspace_root(guard, tmp.path() / "missing");
  EXPECT_EQ(*guard.root(), tmp.path() / "missing");
}

TEST_F(GuardTest, LinkCreatedAfterTheCheckIsJudgedAtTheNextCheck) {
  std::string p = at("ws/later/x.request.yaml");
  EXPECT_TRUE(check_workspace_path(guard, p));
  fs::create_directory_symlink(tmp.path() / "outside", tmp.path() / "ws/later");
  EXPECT_FALSE(check_workspace_path(guard, p));
}

TEST_F(GuardTest, PathWithNulByteIsRefused) {
  std::string p = at("ws/a");
  p += std::string("\0/../../outside", 15);
  auto r = check_workspace_path(guard, p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), GuardError::OutsideWorkspace);
}

TEST_F(GuardTest, FolderWithoutSearchPermissionIsRefused) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  fs::create_directories(tmp.path() / "ws/locked/x");
  ::chmod((tmp.path() / "ws/locked").c_str(), 0);
  EXPECT_FALSE(check_workspace_path(guard, at("ws/locked/x/y")));
}

TEST(GuardNoRoot, EveryPathFailsWithNoWorkspace) {
  TempDir tmp;
  WorkspaceGuard guard;
  for (std::string p : {tmp.path().string(), std::string("relative"), std::string("/")}) {
    auto r = check_workspace_path(guard, p);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error(), GuardError::NoWorkspace);
  }
}

TEST(GuardTexts, AreTheUserFacingSentences) {
  EXPECT_EQ(guard_error_text(GuardError::NoWorkspace), "no workspace is open");
  EXPECT_EQ(guard_error_text(GuardError::OutsideWorkspace), "path is outside the open workspace");
}

TEST(GuardConcurrency, ChecksRunBesideRootChanges) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "one/a");
  fs::create_directories(tmp.path() / "two/a");
  WorkspaceGuard guard;
  set_workspace_root(guard, tmp.path() / "one");
  std::string inside_one = (tmp.path() / "one/a").string();
  std::string outside_both = (tmp.path() / "three").string();
  std::atomic<bool> wrong{false};
  std::thread flipper([&] {
    for (int i = 0; i < 2000; ++i) set_workspace_root(guard, tmp.path() / (i % 2 ? "one" : "two"));
  });
  for (int i = 0; i < 2000; ++i) {
    if (check_workspace_path(guard, outside_both)) wrong = true;
    (void)check_workspace_path(guard, inside_one);
  }
  flipper.join();
  EXPECT_FALSE(wrong);
}

}  // namespace
