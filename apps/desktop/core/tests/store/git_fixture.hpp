#pragma once
// Real git in a temporary home: a user configuration of its own (identity,
// default branch "main", merging pulls), repositories and a bare remote in
// temporary folders. Nothing leaves the machine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/process.hpp"
#include "support/support.hpp"

namespace orvanel::store::testing {

namespace fs = std::filesystem;

class GitTest : public ::testing::Test {
 public:
  static fs::path put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }

 protected:
  void SetUp() override {
    env.emplace(std::initializer_list<std::pair<const char*, const char*>>{
        {"HOME", tmp.path().c_str()},
        {"XDG_CONFIG_HOME", (tmp.path() / ".config").c_str()},
        {"GIT_CONFIG_NOSYSTEM", "1"},
        {"GIT_CONFIG_GLOBAL", nullptr},
        {"GIT_DIR", nullptr},
        {"GIT_WORK_TREE", nullptr}});
    put(tmp.path() / ".gitconfig",
        "[user]\n\tname = Tester\n\temail = tester@example.invalid\n"
        "[init]\n\tdefaultBranch = main\n[pull]\n\trebase = false\n[advice]\n\tdetachedHead = false\n");
  }
  void TearDown() override { env.reset(); }

  // Runs real git in `dir`; the test fails when git does.
  std::string git(const fs::path& dir, std::vector<std::string> args) {
    base::SpawnSpec s;
    s.argv = {"git", "-C", dir.string()};
    for (auto& a : args) s.argv.push_back(std::move(a));
    auto out = base::run(s);
    EXPECT_TRUE(out && out->status.success()) << (out ? out->err : out.error().message());
    return out ? out->out : std::string();
  }

  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // A new repository (one commit of `file` when given).
  fs::path repo(const std::string& name, const std::optional<std::string>& file = std::nullopt,
                const std::string& text = "one\n") {
    fs::path dir = tmp.path() / name;
    fs::create_directories(dir);
    git(dir, {"init", "-q"});
    if (file) {
      put(dir / *file, text);
      git(dir, {"add", "-A"});
      git(dir, {"commit", "-qm", "first"});
    }
    return dir;
  }

  // A bare remote holding one commit of "shared.txt" on main.
  fs::path bare_remote(const std::string& name = "remote.git") {
    fs::path seed = repo(name + "-seed", "shared.txt", "base\n");
    fs::path bare = tmp.path() / name;
    git(tmp.path(), {"clone", "-q", "--bare", seed.string(), bare.string()});
    return bare;
  }

  test::TempDir tmp;
  std::optional<test::ScopedEnv> env;
};

}  // namespace orvanel::store::testing
