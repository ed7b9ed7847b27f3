/*
 * Checks where the per-user data and config folders are found from environment variables, and how
 * files are written there. write_file_atomic and replace_file must replace contents whole, set or
 * keep the file mode, follow symbolic links and leave no temporary beside the target. Each test
 * sets its variables through ScopedEnv, and file tests run inside a TempDir.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/wait.h>
#include <csignal>
#include <sys/stat.h>

#include <cstdlib>

#include "base/files.hpp"
#include "base/paths.hpp"
#include "support/support.hpp"

namespace fs = std::filesystem;
using namespace orvanel;

namespace {
using orvanel::test::ScopedEnv;
}  // namespace

// The lookup order is LOCALAPPDATA, then XDG_DATA_HOME, then HOME with .local/share added, and
// com.orvanel.app is appended to whichever is chosen. A null entry in the table leaves that
// variable unset.
TEST(UserDataDir, PrecedenceOfTheLocatingVariables) {
  struct Case {
    const char* local;
    const char* xdg;
    const char* home;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"/l", "/x", "/h", "/l/com.orvanel.app"},
      {nullptr, "/x", "/h", "/x/com.orvanel.app"},
      {"", "/x", "/h", "/x/com.orvanel.app"},  // empty counts as unset
      {nullptr, nullptr, "/h", "/h/.local/share/com.orvanel.app"},
      {nullptr, "", "/h", "/h/.local/share/com.orvanel.app"},
      {nullptr, nullptr, nullptr, std::nullopt},
      {"", "", "", std::nullopt},
  };
  for (const auto& c : cases) {
    ScopedEnv g{{"LOCALAPPDATA", c.local}, {"XDG_DATA_HOME", c.xdg}, {"HOME", c.home}};
    auto dir = base::user_data_dir();
    if (c.expected) {
      ASSERT_TRUE(dir.has_value());
      EXPECT_EQ(dir->string(), *c.expected);
      // user_file joins the name onto the same folder, and it has no value whenever user_data_dir
      // has none.
      EXPECT_EQ(base::user_file("x.json")->string(), *c.expected + "/x.json");
    } else {
      EXPECT_FALSE(dir.has_value());
      EXPECT_FALSE(base::user_file("x.json").has_value());
    }
  }
}

// Neither "deep" nor "appdata" exists yet, so ensure_user_data_dir must create the parent folders
// as well as the final one.
TEST(UserDataDir, EnsureCreatesAPrivateFolder) {
  test::TempDir tmp;
  ScopedEnv g{{"LOCALAPPDATA", (tmp.path() / "deep" / "appdata").c_str()}};
  auto dir = base::ensure_user_data_dir();
  ASSERT_TRUE(dir.has_value()) << dir.error();
  EXPECT_EQ(*dir, tmp.path() / "deep" / "appdata" / "com.orvanel.app");
  struct stat st {};
  ASSERT_EQ(::stat(dir->c_str(), &st), 0);
  // Only the permission bits are compared. The folder must be readable by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A second call finds it and succeeds.
  EXPECT_TRUE(base::ensure_user_data_dir().has_value());
}

TEST(UserDataDir, EnsureFailsWithoutALocation) {
  ScopedEnv g{{"LOCALAPPDATA", nullptr}, {"XDG_DATA_HOME", nullptr}, {"HOME", nullptr}};
  auto dir = base::ensure_user_data_dir();
  ASSERT_FALSE(dir.has_value());
  // The error is a text, and callers can rely on it containing "per-user folder".
  EXPECT_NE(dir.error().find("per-user folder"), std::string::npos);
}

TEST(UserConfigDir, XdgThenHome) {
  {
    ScopedEnv g{{"XDG_CONFIG_HOME", "/c"}, {"HOME", "/h"}};
    // Unlike the data folder, XDG_CONFIG_HOME is returned as it stands, with no app folder
    // appended.
    EXPECT_EQ(base::user_config_dir()->string(), "/c");
  }
  {
    ScopedEnv g{{"XDG_CONFIG_HOME", nullptr}, {"HOME", "/h"}};
    EXPECT_EQ(base::user_config_dir()->string(), "/h/.config");
  }
}

TEST(Files, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
  test::TempDir tmp;
  auto p = tmp.path() / "secret.bin";
  ASSERT_TRUE(base::write_file_atomic(p, "first", 0600).has_value());
  // The second write must replace the first in full, including its embedded NUL byte, and not
  // append to it or stop at the NUL.
  ASSERT_TRUE(base::write_file_atomic(p, std::string("sec\0ond", 7), 0600).has_value());
  EXPECT_EQ(base::read_file(p).value(), std::string("sec\0ond", 7));
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(tmp.path())) ++entries;
  // Exactly one entry means no temporary file was left in the folder after either write.
  EXPECT_EQ(entries, 1);
}

TEST(Files, ReplaceFileGoesThroughASiblingAndKeepsWhatTheFileWas) {
  test::TempDir tmp;
  // A new file: the mode asked for, less the umask.
  const mode_t old_mask = ::umask(022);
  // The umask is fixed at 022 around the first write, so the new file's mode can be predicted as
  // 0644.
  auto p = tmp.path() / "a.yaml";
  ASSERT_TRUE(base::replace_file(p, "one\n").has_value());
  ::umask(old_mask);
  EXPECT_EQ(base::read_file(p).value(), "one\n");
  EXPECT_EQ(fs::status(p).permissions(), fs::perms(0644));
  // An existing file keeps its mode; its contents are replaced whole.
  fs::permissions(p, fs::perms(0600));
  ASSERT_TRUE(base::replace_file(p, "two").has_value());
  EXPECT_EQ(base::read_file(p).value(), "two");
  EXPECT_EQ(fs::status(p).permissions(), fs::perms(0600));
  // Links are followed to their end and stay links; relative targets count from
  // the link's folder.
  fs::create_directories(tmp.path() / "sub");
  // The chain is link.yaml to sub/hop to ../a.yaml. The last target counts from sub, so the chain
  // ends at tmp/a.yaml, and both links must survive the write.
  fs::create_symlink("../a.yaml", tmp.path() / "sub" / "hop");
  fs::create_symlink("sub/hop", tmp.path() / "link.yaml");
  ASSERT_TRUE(base::replace_file(tmp.path() / "link.yaml", "three").has_value());
  EXPECT_TRUE(fs::is_symlink(tmp.path() / "link.yaml"));
  EXPECT_TRUE(fs::is_symlink(tmp.path() / "sub" / "hop"));
  EXPECT_EQ(base::read_file(p).value(), "three");
  // A dangling link creates the file it names.
  fs::create_symlink("new.yaml", tmp.path() / "dangling.yaml");
  ASSERT_TRUE(base::replace_file(tmp.path() / "dangling.yaml", "four").has_value());
  EXPECT_EQ(base::read_file(tmp.path() / "new.yaml").value(), "four");
  // A loop of links is refused and nothing is written.
  fs::create_symlink("loop2", tmp.path() / "loop1");
  fs::create_symlink("loop1", tmp.path() / "loop2");
  // The failure is an error code, ELOOP here, and no file is created for the loop.
  auto looped = base::replace_file(tmp.path() / "loop1", "x");
  ASSERT_FALSE(looped.has_value());
  EXPECT_EQ(looped.error().value(), ELOOP);
  // No temporary is ever left behind.
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(tmp.path())) ++entries;
  EXPECT_EQ(entries, 7);  // a.yaml, sub, link.yaml, dangling.yaml, new.yaml, loop1, loop2
}

// A writer killed at any moment leaves the old bytes or the new ones.
TEST(Files, ReplaceFileKilledMidwayLeavesAWholeFile) {
  test::TempDir tmp;
  auto p = tmp.path() / "big.yaml";
  // One MiB files make each write last long enough for a kill to land in the middle of it. A torn
  // write would show up as a file that is neither a nor b.
  const std::string a(1 << 20, 'a'), b(1 << 20, 'b');
  ASSERT_TRUE(base::replace_file(p, a).has_value());
  for (int trial = 0; trial < 5; ++trial) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child never returns. It alternates the two contents until SIGKILL stops it at a point
    // that changes with each trial's delay.
    if (child == 0) {
      for (;;) {
        (void)base::replace_file(p, b);
        (void)base::replace_file(p, a);
      }
    }
    ::usleep(20000 + trial * 7000);
    ::kill(child, SIGKILL);
    // The child is reaped before the file is read, so no writer is still running during the check.
    int status = 0;
    ::waitpid(child, &status, 0);
    auto text = base::read_file(p);
    ASSERT_TRUE(text.has_value());
    EXPECT_TRUE(*text == a || *text == b) << trial << ": " << text->size() << " bytes";
  }
}

TEST(Files, ErrorsNameThePath) {
  test::TempDir tmp;
  auto missing = tmp.path() / "nope" / "x";
  auto r = base::read_file(missing);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find(missing.string()), std::string::npos);
  // Writing into a missing folder must fail without creating that folder.
  auto w = base::write_file_atomic(missing, "x");
  ASSERT_FALSE(w.has_value());
  EXPECT_FALSE(fs::exists(tmp.path() / "nope"));
}
