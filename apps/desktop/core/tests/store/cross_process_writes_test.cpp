// Read-change-write of one workspace file by several real processes at once
// (`orvanel mcp --allow-write` servers and bridges of one user): every change
// answered as done is in the file afterwards, whoever wrote last.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/bridge.hpp"
#include "support/support.hpp"

namespace orvanel::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr int kAnswerTimeoutMs = 60000;

fs::path make_workspace(Bridge& bridge) {
  const fs::path root = bridge.scratch() / "ws";
  auto created = bridge.invoke("create_workspace", {{"root", root.string()}, {"name", "W"}, {"seedSample", false}});
  EXPECT_TRUE(created.ok) << created.error();
  return root;
}

// `orvanel mcp --allow-write` on `root`, past its handshake, with the bridge's per-user folder.
std::unique_ptr<Spawned> agent_for(const Bridge& bridge, const fs::path& root) {
  ProcOptions opts;
  opts.env = bridge.user_env();
  auto agent = spawn_orvanel({"mcp", "--workspace", root.string(), "--allow-write"}, opts);
  agent->write(mcp_handshake_lines());
  EXPECT_TRUE(agent->read_line(kAnswerTimeoutMs).has_value());
  return agent;
}

std::string set_value_call(int id, const std::string& key) {
  return Json{{"jsonrpc", "2.0"},
              {"id", id},
              {"method", "tools/call"},
              {"params",
               {{"name", "set_environment_value"},
                {"arguments", {{"environment", "dev"}, {"key", key}, {"value", "1"}}}}}}
             .dump() +
         "\n";
}

// The keys of the environment named `name`, as the workspace opened now holds them.
std::set<std::string> keys_of(Bridge& bridge, const fs::path& root, const std::string& name) {
  auto opened = bridge.invoke("open_workspace", {{"root", root.string()}});
  EXPECT_TRUE(opened.ok) << opened.error();
  std::set<std::string> keys;
  for (const auto& e : opened.value["environments"])
    if (e["name"] == name)
      for (const auto& v : e["variables"]) keys.insert(v["key"].get<std::string>());
  return keys;
}

// Runs every call at once, each on a thread of its own, and waits for all.
void at_once(const std::vector<std::function<void()>>& calls) {
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (const auto& call : calls)
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      call();
    });
  go = true;
  for (auto& t : threads) t.join();
}

TEST(CrossProcessWrites, TwoMcpServersAndABridgeChangingOneEnvironmentKeepEveryValue) {
  constexpr int kKeysPerAgent = 20;
  Bridge bridge;
  ASSERT_TRUE(bridge.started());
  const fs::path root = make_workspace(bridge);
  auto dev = bridge.invoke("create_environment", {{"root", root.string()}, {"name", "dev"}});
  ASSERT_TRUE(dev.ok) << dev.error();
  std::unique_ptr<Spawned> agents[] = {agent_for(bridge, root), agent_for(bridge, root)};

  // Each server gets all its calls at once (its workers serve them side by
  // side) while the bridge reads, changes and writes the same file too.
  std::atomic<bool> agents_done{false};
  std::vector<CommandAnswer> renames;
  std::thread ui([&] {
    while (!agents_done.load() && renames.size() < 100)
      renames.push_back(bridge.invoke("rename_environment", {{"path", dev.value}, {"newName", "dev"}}));
  });
  std::set<std::string> answered;
  for (int a = 0; a < 2; ++a) {
    std::string burst;
    for (int i = 1; i <= kKeysPerAgent; ++i) burst += set_value_call(i, "k" + std::to_string(a) + "_" + std::to_string(i));
    ASSERT_TRUE(agents[a]->write(burst));
  }
  for (int a = 0; a < 2; ++a) {
    for (int i = 0; i < kKeysPerAgent; ++i) {
      auto line = agents[a]->read_line(kAnswerTimeoutMs);
      ASSERT_TRUE(line.has_value()) << "agent " << a << ", answer " << i;
      const Json answer = Json::parse(*line);
      EXPECT_TRUE(answer.contains("result") && answer["result"]["isError"] == false) << *line;
      if (answer.contains("result") && answer["result"]["isError"] == false)
        answered.insert("k" + std::to_string(a) + "_" + answer["id"].dump());
    }
  }
  agents_done = true;
  ui.join();
  for (auto& agent : agents) {
    agent->close_input();
    EXPECT_EQ(agent->wait(), 0);
  }
  for (const auto& r : renames) EXPECT_TRUE(r.ok) << r.error();

  EXPECT_EQ(answered.size(), 2u * kKeysPerAgent);
  const auto kept = keys_of(bridge, root, "dev");
  for (const auto& key : answered) EXPECT_TRUE(kept.contains(key)) << key << " was answered as set and is lost";
}

TEST(CrossProcessWrites, TwoBridgesChangingTheManifestAndOneExamplesFileKeepEveryChange) {
  constexpr int kRounds = 15;
  Bridge a;
  ASSERT_TRUE(a.started());
  Bridge b({.env = a.user_env()});  // one user: the same per-user folder
  ASSERT_TRUE(b.started());
  const fs::path root = make_workspace(a);
  ASSERT_TRUE(b.invoke("open_workspace", {{"root", root.string()}}).ok);
  auto request = a.invoke("create_request", {{"dir", root.string()}, {"name", "r"}});
  ASSERT_TRUE(request.ok) << request.error();
  auto spec = a.invoke("build_spec", {{"root", root.string()},
                                      {"path", request.value},
                                      {"request", a.invoke("load_request", {{"path", request.value}}).value},
                                      {"globals", Json::array()},
                                      {"extra", Json::array()}});
  ASSERT_TRUE(spec.ok) << spec.error();
  auto example = [&](const std::string& id) {
    return Json{{"path", request.value},
                {"example", {{"id", id}, {"name", id}, {"ts", 1}, {"status", 200}, {"spec", spec.value}}}};
  };

  // Each round, one bridge saves the globals and an example while the other
  // renames the workspace and saves an example: the manifest must hold both
  // changes to it, the examples file both examples.
  for (int r = 1; r <= kRounds; ++r) {
    SCOPED_TRACE("round " + std::to_string(r));
    const std::string name = "W " + std::to_string(r), value = std::to_string(r);
    CommandAnswer answers[4];
    at_once({
        [&] {
          answers[0] = a.invoke("save_globals",
                                {{"root", root.string()}, {"globals", Json::array({{{"key", "g"}, {"value", value}}})}});
        },
        [&] { answers[1] = b.invoke("rename_workspace", {{"root", root.string()}, {"newName", name}}); },
        [&] { answers[2] = a.invoke("save_example", example("a" + value)); },
        [&] { answers[3] = b.invoke("save_example", example("b" + value)); },
    });
    for (const auto& answer : answers) ASSERT_TRUE(answer.ok) << answer.error();
    auto opened = a.invoke("open_workspace", {{"root", root.string()}});
    ASSERT_TRUE(opened.ok) << opened.error();
    EXPECT_EQ(opened.value["name"], name);
    ASSERT_EQ(opened.value["globals"].size(), 1u);
    EXPECT_EQ(opened.value["globals"][0]["value"], value);
    auto metas = a.invoke("load_example_metas", {{"path", request.value}});
    ASSERT_TRUE(metas.ok) << metas.error();
    ASSERT_EQ(metas.value.size(), 2u * r) << metas.value.dump();
  }
}

TEST(CrossProcessWrites, AChangeThatCannotBeLockedAgainstOtherProcessesIsRefused) {
  Bridge bridge;
  ASSERT_TRUE(bridge.started());
  const fs::path root = make_workspace(bridge);
  const fs::path manifest = root / "orvanel.workspace.yaml";
  std::ifstream in(manifest, std::ios::binary);
  const std::string before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The folder the locks are taken in cannot be made.
  fs::remove_all(bridge.user_dir() / "locks");
  fs::create_directories(bridge.user_dir());
  std::ofstream(bridge.user_dir() / "locks") << "not a folder";

  auto saved = bridge.invoke("save_globals", {{"root", root.string()}, {"globals", Json::array({{{"key", "g"}, {"value", "1"}}})}});
  ASSERT_FALSE(saved.ok);
  EXPECT_TRUE(saved.error().starts_with("cannot lock '" + fs::canonical(manifest).string() + "' against other processes"))
      << saved.error();
  std::ifstream again(manifest, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), before);
}

}  // namespace
}  // namespace orvanel::test
