// Two real processes creating in one workspace at the same time (two bridges,
// or a bridge and `orvanel mcp --allow-write`): every create that answers has a
// file of its own, and none replaces a file the other process made.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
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

constexpr int kPerProcess = 60;
constexpr int kThreads = 4;
constexpr int kAnswerTimeoutMs = 60000;

std::string read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The names in `folder` that end in `suffix` (hidden temporaries left out).
std::vector<fs::path> entries_ending(const fs::path& folder, const std::string& suffix) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.ends_with(suffix) && !name.starts_with(".")) out.push_back(e.path());
  }
  return out;
}

// Runs `call(i)` for i in [0, count) on kThreads threads, all started together.
void in_parallel(int count, const std::function<void(int)>& call) {
  std::atomic<int> next{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      for (int i; (i = next.fetch_add(1)) < count;) call(i);
    });
  go = true;
  for (auto& t : threads) t.join();
}

// A workspace "ws" in the first bridge's scratch folder, opened in every bridge given.
fs::path open_shared_workspace(Bridge& first, const std::vector<Bridge*>& others) {
  const fs::path root = first.scratch() / "ws";
  auto created = first.invoke("create_workspace", {{"root", root.string()}, {"name", "W"}, {"seedSample", false}});
  EXPECT_TRUE(created.ok) << created.error();
  for (Bridge* b : others) EXPECT_TRUE(b->invoke("open_workspace", {{"root", root.string()}}).ok);
  return root;
}

// Both bridges run the same command kPerProcess times at once; every answer
// must be a path, and all of them different.
std::set<std::string> race_two_bridges(Bridge& a, Bridge& b, const std::string& command, const Json& args) {
  std::vector<CommandAnswer> answers(2 * kPerProcess);
  std::thread other([&] { in_parallel(kPerProcess, [&](int i) { answers[i] = a.invoke(command, args); }); });
  in_parallel(kPerProcess, [&](int i) { answers[kPerProcess + i] = b.invoke(command, args); });
  other.join();
  std::set<std::string> paths;
  for (const auto& r : answers) {
    EXPECT_TRUE(r.ok) << command << ": " << r.error();
    if (r.ok) paths.insert(r.value.get<std::string>());
  }
  EXPECT_EQ(paths.size(), answers.size()) << command << ": two answers named one file";
  return paths;
}

TEST(ConcurrentCreates, ABridgeAndTheMcpServerCreatingOneNameKeepEveryRequest) {
  Bridge bridge;
  ASSERT_TRUE(bridge.started());
  const fs::path root = open_shared_workspace(bridge, {});

  ProcOptions opts;
  opts.env = bridge.user_env();
  auto agent = spawn_orvanel({"mcp", "--workspace", root.string(), "--allow-write"}, opts);
  agent->write(mcp_handshake_lines());
  ASSERT_TRUE(agent->read_line(kAnswerTimeoutMs).has_value());

  std::string burst;
  for (int i = 1; i <= kPerProcess; ++i)
    burst += Json{{"jsonrpc", "2.0"},
                  {"id", i},
                  {"method", "tools/call"},
                  {"params",
                   {{"name", "create_request"},
                    {"arguments", {{"name", "Login"}, {"url", "http://127.0.0.1:9/agent"}}}}}}
                 .dump() +
             "\n";
  std::vector<CommandAnswer> answers(kPerProcess);
  std::thread ui([&] {
    in_parallel(kPerProcess, [&](int i) { answers[i] = bridge.invoke("create_request", {{"dir", root.string()}, {"name", "Login"}}); });
  });
  agent->write(burst);
  int agent_ok = 0;
  for (int i = 0; i < kPerProcess; ++i) {
    auto line = agent->read_line(kAnswerTimeoutMs);
    ASSERT_TRUE(line.has_value()) << "answer " << i;
    auto answer = Json::parse(*line);
    if (answer.contains("result") && answer["result"]["isError"] == false) ++agent_ok;
  }
  ui.join();
  agent->close_input();
  EXPECT_EQ(agent->wait(), 0);

  EXPECT_EQ(agent_ok, kPerProcess);
  for (const auto& r : answers) EXPECT_TRUE(r.ok) << r.error();
  const auto files = entries_ending(root, ".request.yaml");
  EXPECT_EQ(files.size(), 2u * kPerProcess);
  int from_agent = 0;
  for (const auto& f : files) from_agent += read_all(f).find("/agent") != std::string::npos;
  EXPECT_EQ(from_agent, kPerProcess) << "requests of the agent were replaced";
}

TEST(ConcurrentCreates, TwoBridgesCreatingAndCopyingNeverShareAFile) {
  Bridge a, b;
  ASSERT_TRUE(a.started() && b.started());
  const fs::path root = open_shared_workspace(a, {&b});
  auto source = a.invoke("create_request", {{"dir", root.string()}, {"name", "Source"}});
  ASSERT_TRUE(source.ok) << source.error();
  auto folder = a.invoke("create_folder", {{"parent", root.string()}, {"name", "F"}});
  ASSERT_TRUE(folder.ok) << folder.error();
  ASSERT_TRUE(a.invoke("create_request", {{"dir", folder.value.get<std::string>()}, {"name", "Inside"}}).ok);

  race_two_bridges(a, b, "create_request", {{"dir", root.string()}, {"name", "Login"}});
  EXPECT_EQ(entries_ending(root, ".request.yaml").size(), 2u * kPerProcess + 1);

  race_two_bridges(a, b, "create_environment", {{"root", root.string()}, {"name", "Stage"}});
  EXPECT_EQ(entries_ending(root / ".env", ".env.yaml").size(), 2u * kPerProcess);

  race_two_bridges(a, b, "clone_request", {{"path", source.value}});
  EXPECT_EQ(entries_ending(root, ".request.yaml").size(), 4u * kPerProcess + 1);

  auto copies = race_two_bridges(a, b, "clone_folder", {{"path", folder.value}});
  for (const auto& c : copies) {
    SCOPED_TRACE(c);
    // Each copy holds exactly the one request it was copied with.
    EXPECT_EQ(entries_ending(c, ".request.yaml").size(), 1u);
  }
}

}  // namespace
}  // namespace orvanel::test
