// Workspace files written by the real `orvanel mcp --allow-write`, killed with
// SIGKILL in the middle of its writes: the files are never left empty or cut.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/support.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using orvanel::test::ProcOptions;
using orvanel::test::run_orvanel;
using orvanel::test::spawn_orvanel;
using orvanel::test::Spawned;
using orvanel::test::TempDir;

constexpr int kAnswerTimeoutMs = 20000;

std::string message(int id, const std::string& method, const Json& params) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump() + "\n";
}

std::string set_value(int id, const std::string& env, const std::string& key, const std::string& value) {
  return message(id, "tools/call",
                 {{"name", "set_environment_value"},
                  {"arguments", {{"environment", env}, {"key", key}, {"value", value}}}});
}

struct Workspace {
  TempDir dir;
  fs::path root = dir.path() / "ws";
  fs::path user = dir.path() / "user";
  Workspace() {
    dir.write("ws/orvanel.workspace.yaml", "name: W\n");
    fs::create_directories(user);
  }
  ProcOptions opts() const {
    ProcOptions o;
    o.env["LOCALAPPDATA"] = user.string();
    o.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (dir.path() / "no-bus").string();
    return o;
  }
  // A server past its handshake.
  std::unique_ptr<Spawned> serve() const {
    auto server = spawn_orvanel({"mcp", "--workspace", root.string(), "--allow-write"}, opts());
    server->write(message(0, "initialize",
                          {{"protocolVersion", "2025-06-18"},
                           {"capabilities", Json::object()},
                           {"clientInfo", {{"name", "test"}, {"version", "1"}}}}));
    auto hello = server->read_line(kAnswerTimeoutMs);
    EXPECT_TRUE(hello.has_value());
    server->write(R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n");
    return server;
  }
};

// An environment large enough that writing it takes a while.
std::string big_environment(const std::string& name, int count) {
  std::string text = "id: env-" + name + "\nname: " + name + "\nvariables:\n";
  const std::string filler(40, 'x');
  for (int i = 0; i < count; ++i)
    text += "  - key: k" + std::to_string(i) + "\n    value: " + filler + std::to_string(i) + "\n";
  return text;
}

TEST(KilledWrites, AnEnvironmentIsNeverLeftEmptyOrCut) {
  Workspace w;
  const fs::path file = w.root / ".env" / "big.env.yaml";
  constexpr int kVariables = 5000;
  w.dir.write("ws/.env/big.env.yaml", big_environment("big", kVariables));
  std::mt19937 rng(4242);
  for (int trial = 0; trial < 5; ++trial) {
    auto server = w.serve();
    std::string burst;
    for (int i = 1; i <= 200; ++i) burst += set_value(i, "big", "k" + std::to_string(i % 7), "t" + std::to_string(trial));
    server->write(burst);
    // Once one write has landed, the next ones are under way: kill at a random point.
    ASSERT_TRUE(server->read_line(kAnswerTimeoutMs).has_value()) << trial;
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 40));
    server->kill(SIGKILL);
    EXPECT_EQ(server->wait(), 128 + SIGKILL);

    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << trial;
    EXPECT_GT(st.st_size, kVariables * 40) << trial;
    const std::string text = w.dir.read("ws/.env/big.env.yaml");
    EXPECT_NE(text.find("key: k" + std::to_string(kVariables - 1) + "\n"), std::string::npos) << trial;
    EXPECT_TRUE(text.ends_with("\n")) << trial;
    // The workspace still loads, the environment whole.
    auto ls = run_orvanel({"ls", "--workspace", w.root.string()}, w.opts());
    ASSERT_EQ(ls.code, 0) << trial << ": " << ls.err;
  }
  // Whatever a kill left behind is only a hidden temporary, never a record file.
  for (const auto& e : fs::directory_iterator(w.root / ".env")) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name == "big.env.yaml" || name.starts_with(".big.env.yaml.")) << name;
  }
}

// A record file that is a link inside the workspace keeps being a link: the file
// at its end is replaced, with the mode it had.
TEST(KilledWrites, ALinkedEnvironmentHasItsTargetReplaced) {
  Workspace w;
  w.dir.write("ws/shared/real.yaml", "id: e1\nname: dev\nvariables:\n  - {key: a, value: old}\n");
  fs::permissions(w.root / "shared/real.yaml", fs::perms(0640));
  fs::create_directories(w.root / ".env");
  fs::create_symlink("../shared/hop.yaml", w.root / ".env/dev.env.yaml");
  fs::create_symlink("real.yaml", w.root / "shared/hop.yaml");  // a chain of two links

  auto server = w.serve();
  server->write(set_value(1, "dev", "a", "new"));
  auto answer = server->read_line(kAnswerTimeoutMs);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(Json::parse(*answer)["result"]["isError"], false) << *answer;
  server->close_input();
  EXPECT_EQ(server->wait(), 0);

  EXPECT_TRUE(fs::is_symlink(w.root / ".env/dev.env.yaml"));
  EXPECT_TRUE(fs::is_symlink(w.root / "shared/hop.yaml"));
  EXPECT_FALSE(fs::is_symlink(w.root / "shared/real.yaml"));
  const std::string text = w.dir.read("ws/shared/real.yaml");
  EXPECT_NE(text.find("value: new"), std::string::npos) << text;
  EXPECT_EQ(fs::status(w.root / "shared/real.yaml").permissions(), fs::perms(0640));
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(w.root / "shared")) ++entries;
  EXPECT_EQ(entries, 2);  // no temporary left beside the target
}

}  // namespace
