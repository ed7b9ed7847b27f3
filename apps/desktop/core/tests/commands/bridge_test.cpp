// The bridge's contract through the real executable: start line, refusals,
// invocation, the event stream, the stand-ins and the end.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "support/bridge.hpp"

namespace orvanel::test {
namespace {

using Json = nlohmann::json;

TEST(Bridge, PrintsOneStartLineWithAFreshToken) {
  Bridge a, b;
  ASSERT_TRUE(a.started() && b.started());
  EXPECT_EQ(a.token().size(), 64u);
  EXPECT_EQ(a.token().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a.token(), b.token());
}

TEST(Bridge, RefusesWhatIsNotItsOwn) {
  Bridge bridge;
  std::string port = std::to_string(bridge.port());
  std::string bearer = "Bearer " + bridge.token();
  struct Case {
    const char* what;
    Headers headers;
    int status;
  } cases[] = {
      {"no token", {}, 401},
      {"wrong token", {{"Authorization", "Bearer " + std::string(64, '0')}}, 401},
      {"token without Bearer", {{"Authorization", bridge.token()}}, 401},
      {"foreign Host", {{"Host", "evil.test:" + port}, {"Authorization", bearer}}, 403},
      {"Host with another port", {{"Host", "127.0.0.1:1"}, {"Authorization", bearer}}, 403},
      {"foreign Origin", {{"Origin", "http://evil.test"}, {"Authorization", bearer}}, 403},
      {"Origin of another port", {{"Origin", "http://127.0.0.1:1"}, {"Authorization", bearer}}, 403},
      {"localhost Host", {{"Host", "localhost:" + port}, {"Authorization", bearer}}, 200},
      {"own Origin", {{"Origin", "http://127.0.0.1:" + port}, {"Authorization", bearer}}, 200},
  };
  for (auto& c : cases) {
    c.headers.emplace_back("Content-Type", "application/json");
    auto r = bridge.raw("POST", "/invoke/accept_terms", c.headers, "{}");
    EXPECT_EQ(r.status, c.status) << c.what;
    if (c.status == 200) {
      EXPECT_EQ(r.body, R"({"ok":null})") << c.what;
    }
  }
  // Only the two accepted calls ran: refused ones left no acceptance behind them.
  EXPECT_EQ(bridge.raw("GET", "/events").status, 401);
  EXPECT_EQ(bridge.raw("GET", "/test/log").status, 401);
  EXPECT_EQ(bridge.raw("GET", "/events?token=" + bridge.token(), {{"Host", "evil.test"}}).status, 403);
}

TEST(Bridge, RefusedCallsRunNothing) {
  Bridge bridge;
  auto r = bridge.raw("POST", "/invoke/accept_terms", {{"Content-Type", "application/json"}}, "{}");
  EXPECT_EQ(r.status, 401);
  r = bridge.raw("POST", "/invoke/accept_terms",
                 {{"Authorization", "Bearer " + bridge.token()}, {"Origin", "http://evil.test"}}, "{}");
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(bridge.invoke("terms_accepted").value, false);
  EXPECT_FALSE(std::filesystem::exists(bridge.user_dir() / "terms-acceptance.json"));
}

TEST(Bridge, InvokesByPercentDecodedNameAndReportsUnknownNames) {
  Bridge bridge;
  auto pong = bridge.invoke("ping", Json{{"extra", 1}});
  EXPECT_TRUE(pong.ok);
  EXPECT_EQ(pong.value, "pong from Orvanel core v0.3.0");
  EXPECT_EQ(bridge.call("POST", "/invoke/p%69ng", "{}").body, R"({"ok":"pong from Orvanel core v0.3.0"})");
  for (const char* name : {"Ping", "ping ", ""}) {
    auto r = bridge.invoke(name);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error(), std::string("Command ") + name + " not found");
  }
  auto bytes = bridge.invoke_bytes("set_secret", "raw");
  EXPECT_EQ(bytes.error(), "invalid args `reference` for command `set_secret`: command set_secret expected a value "
                           "for key reference but the IPC call used a bytes payload");
  EXPECT_EQ(bridge.raw("GET", "/").status, 200);  // the embedded interface needs no token
}

TEST(Bridge, EventsReachEveryStreamInOrderBeforeTheAnswer) {
  TempDir folder_a, folder_b;
  Bridge bridge;
  auto one = bridge.events();
  auto two = bridge.events();
  bridge.launch({"-v", folder_a.path().string()});
  bridge.launch({"--flag", "/definitely/not/here"});
  bridge.launch({folder_b.path().string()});
  for (auto* stream : {&one, &two}) {
    for (int i = 0; i < 2; ++i) {
      auto e = stream->next();
      ASSERT_TRUE(e) << i;
      EXPECT_EQ(e->name, "open-path");
      EXPECT_TRUE(e->payload.is_null());
    }
    EXPECT_FALSE(stream->next(200)) << "a start without a folder emits nothing";
  }
  // Only the later folder is pending, and only once.
  EXPECT_EQ(bridge.invoke("take_launch_path").value, folder_b.path().string());
  EXPECT_TRUE(bridge.invoke("take_launch_path").value.is_null());
  auto window = bridge.log()["window"];
  EXPECT_EQ(window, Json::array({"set_focus", "set_focus", "set_focus"}));
}

TEST(Bridge, LaunchFolderComesFromTheArguments) {
  TempDir folder;
  Bridge bridge({.args = {"--port", "0", "-x", "/not/a/folder", folder.path().string()}});
  EXPECT_EQ(bridge.invoke("take_launch_path").value, folder.path().string());
  EXPECT_TRUE(bridge.invoke("take_launch_path").value.is_null());
}

TEST(Bridge, EndsOnEndOfInputAndSignalsWithTheExitHandling) {
  for (int sig : {0, SIGTERM, SIGINT}) {
    Bridge bridge;
    auto pointer = bridge.user_dir() / "active-workspace.json";
    std::filesystem::create_directories(pointer.parent_path());
    std::ofstream(pointer) << "{}";
    EXPECT_EQ(bridge.stop(sig), 0) << sig;
    EXPECT_FALSE(std::filesystem::exists(pointer)) << "cleared on exit, signal " << sig;
  }
  Bridge keep;
  std::filesystem::create_directories(keep.user_dir());
  std::ofstream(keep.user_dir() / "mcp-clear-on-exit.json") << "false";
  std::ofstream(keep.user_dir() / "active-workspace.json") << "{}";
  EXPECT_EQ(keep.stop(), 0);
  EXPECT_TRUE(std::filesystem::exists(keep.user_dir() / "active-workspace.json"));
}

TEST(Bridge, CallsAreServedConcurrently) {
  Bridge bridge;
  std::vector<std::thread> threads;
  std::atomic<int> pongs{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 10; ++k) {
        if (bridge.invoke("ping").value == "pong from Orvanel core v0.3.0") ++pongs;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(pongs.load(), 80);
}

}  // namespace
}  // namespace orvanel::test
