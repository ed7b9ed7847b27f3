#include <gtest/gtest.h>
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
      EXPECT_EQ(base::user_file("x.json")->string(), *c.expected + "/x.json");
    } else {
      EXPECT_FALSE(dir.has_value());
      EXPECT_FALSE(base::user_file("x.json").has_value());
    }
  }
}

TEST(UserDataDir, EnsureCreatesAPrivateFolder) {
  test::TempDir tmp;
  ScopedEnv g{{"LOCALAPPDATA", (tmp.path() / "deep" / "appdata").c_str()}};
  auto dir = base::ensure_user_data_dir();
  ASSERT_TRUE(dir.has_value()) << dir.error();
  EXPECT_EQ(*dir, tmp.path() / "deep" / "appdata" / "com.orvanel.app");
  struct stat st {};
  ASSERT_EQ(::stat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A second call finds it and succeeds.
  EXPECT_TRUE(base::ensure_user_data_dir().has_value());
}

TEST(UserDataDir, EnsureFailsWithoutALocation) {
  ScopedEnv g{{"LOCALAPPDATA", nullptr}, {"XDG_DATA_HOME", nullptr}, {"HOME", nullptr}};
  auto dir = base::ensure_user_data_dir();
  ASSERT_FALSE(dir.has_value());
  EXPECT_NE(dir.error().find("per-user folder"), std::string::npos);
}

TEST(UserConfigDir, XdgThenHome) {
  {
    ScopedEnv g{{"XDG_CONFIG_HOME", "/c"}, {"HOME", "/h"}};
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
  ASSERT_TRUE(base::write_file_atomic(p, std::string("sec\0ond", 7), 0600).has_value());
  EXPECT_EQ(base::read_file(p).value(), std::string("sec\0ond", 7));
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(tmp.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(Files, ErrorsNameThePath) {
  test::TempDir tmp;
  auto missing = tmp.path() / "nope" / "x";
  auto r = base::read_file(missing);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find(missing.string()), std::string::npos);
  auto w = base::write_file_atomic(missing, "x");
  ASSERT_FALSE(w.has_value());
  EXPECT_FALSE(fs::exists(tmp.path() / "nope"));
}
