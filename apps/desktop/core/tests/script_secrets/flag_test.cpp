/*
 * Tests for the flag that decides whether scripts may read secret variables. The flag is read from
 * a small per-user JSON file and set by writing that file; when built with no path it lives only
 * in memory. The cases check that only a lone JSON `true` counts as true, that loading never
 * creates or rewrites anything, and that concurrent sets leave the file agreeing with memory.
 */
#include "script_secrets/script_secrets.hpp"

#include <gtest/gtest.h>
#include <thread>

#include "support/support.hpp"

namespace orvanel::script_secrets {
namespace {
namespace fs = std::filesystem;
using orvanel::test::TempDir;

TEST(ScriptSecretsFlag, ReadsOnlyAJsonBoolean) {
  // Only the literal true reads as true, with blanks around it allowed. Other letter case,
  // numbers, quoted text, empty text, trailing tokens and arrays all read as false.
  struct Case { const char* text; bool value; } cases[] = {
      {"true", true},     {"true\n", true},   {" \t\xC2\xA0true\r\n", true}, {"false", false},
      {"TRUE", false},    {"1", false},       {"\"true\"", false},           {"", false},
      {"true false", false}, {"[true]", false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto file = dir.write("script-secrets.json", c.text);
    ScriptSecretsFlag flag(file);
    EXPECT_EQ(read_script_secrets_flag(flag), c.value) << c.text;
    EXPECT_EQ(dir.read("script-secrets.json"), c.text);  // never rewritten on load
  }
}

TEST(ScriptSecretsFlag, MissingFileIsFalseAndCreatesNothing) {
  TempDir dir;
  auto file = dir.path() / "com.orvanel.app" / "script-secrets.json";
  ScriptSecretsFlag flag(file);
  EXPECT_FALSE(flag.read());
  // Reading a missing file must not create its folder either.
  EXPECT_FALSE(fs::exists(file.parent_path()));
}

TEST(ScriptSecretsFlag, SetWritesTheValueEveryTime) {
  TempDir dir;
  auto file = dir.path() / "com.orvanel.app" / "script-secrets.json";
  ScriptSecretsFlag flag(file);
  set_script_secrets_flag(flag, true);
  EXPECT_TRUE(flag.read());
  EXPECT_EQ(dir.read("com.orvanel.app/script-secrets.json"), "true");
  // Removing the file between two sets of the same value shows that set writes even when the value
  // is unchanged.
  fs::remove(file);
  set_script_secrets_flag(flag, true);
  EXPECT_EQ(dir.read("com.orvanel.app/script-secrets.json"), "true");
  set_script_secrets_flag(flag, false);
  EXPECT_EQ(dir.read("com.orvanel.app/script-secrets.json"), "false");
  EXPECT_FALSE(ScriptSecretsFlag(file).read());
}

TEST(ScriptSecretsFlag, FileEndsWithTheValueInMemory) {
  TempDir dir;
  auto file = dir.path() / "script-secrets.json";
  ScriptSecretsFlag flag(file);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // Eight threads each flip the flag fifty times, so the final value is not known ahead; the
      // check is only that the file and memory agree.
      for (int i = 0; i < 50; ++i) flag.set((t + i) % 2 == 0);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(dir.read("script-secrets.json"), flag.read() ? "true" : "false");
}

TEST(ScriptSecretsFlag, WithoutAPathTheFlagIsInMemory) {
  ScriptSecretsFlag flag(std::nullopt);
  flag.set(true);
  EXPECT_TRUE(flag.read());
}

TEST(ScriptSecretsFlag, PerUserFileIsInTheUserFolder) {
  TempDir dir;
  ::setenv("LOCALAPPDATA", dir.path().c_str(), 1);
  auto flag = load_script_secrets_flag();
  EXPECT_EQ(flag.path(), dir.path() / "com.orvanel.app" / "script-secrets.json");
}

}  // namespace
}  // namespace orvanel::script_secrets
