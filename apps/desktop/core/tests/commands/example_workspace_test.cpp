// The repository's example workspace as the page sends it, on a copy: every
// request under every environment resolves with no template left, and the
// Login request keeps the token that the pets folder's bearer auth then sends.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "test_server.hpp"

namespace orvanel::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

class ExampleWorkspace : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = (bridge_.scratch() / "petstore").string();
    fs::copy(fs::path(ORVANEL_SOURCE_DIR) / "examples" / "petstore", root_, fs::copy_options::recursive);
    ws_ = open();
  }

  Json ok(const std::string& name, const Json& args) {
    auto r = bridge_.invoke(name, args);
    EXPECT_TRUE(r.ok) << name << ": " << r.error();
    return r.value;
  }

  Json open() { return ok("open_workspace", {{"root", root_}}); }

  // Every request's path, in tree order; the one whose file is called `name`.
  static void paths(const Json& nodes, std::vector<std::string>& out) {
    for (const auto& n : nodes) {
      if (n["type"] == "folder") paths(n["nodes"], out);
      else out.push_back(n["path"]);
    }
  }
  std::string path_of(const std::string& name) const {
    std::vector<std::string> all;
    paths(ws_["nodes"], all);
    for (const auto& p : all)
      if (fs::path(p).filename() == name + ".request.yaml") return p;
    ADD_FAILURE() << "no request " << name;
    return {};
  }

  // The request at `path` as the page resolves it with `env` and the run-time
  // variables `extra`.
  Json spec(const std::string& path, const Json& env, const Json& extra = Json::array()) {
    return ok("build_spec", {{"root", root_},
                             {"path", path},
                             {"request", ok("load_request", {{"path", path}})},
                             {"env", env},
                             {"globals", ws_["globals"]},
                             {"extra", extra}});
  }

  Bridge bridge_;
  std::string root_;
  Json ws_;
};

TEST_F(ExampleWorkspace, EveryRequestResolvesUnderEveryEnvironment) {
  std::vector<std::string> requests;
  paths(ws_["nodes"], requests);
  ASSERT_GE(requests.size(), 5u);
  ASSERT_FALSE(ws_["environments"].empty());
  for (const auto& env : ws_["environments"])
    for (const auto& path : requests) {
      // As it goes on the wire: templates, dynamic values and auth applied.
      auto sent = ok("render_request", {{"spec", spec(path, env)}}).dump();
      EXPECT_EQ(sent.find("{{"), std::string::npos) << path << " in " << env["name"] << ": " << sent;
    }
}

TEST_F(ExampleWorkspace, LoginKeepsTheTokenThePetsSend) {
  TestServer server([](const Received& r) {
    if (r.target == "/login") return Reply{200, "OK", {{"Content-Type", "application/json"}}, R"({"token":"tok-7"})"};
    return Reply{200, "OK", {{"Content-Type", "application/json"}}, "[]"};
  });
  // The example's server is the peer started here.
  const Json at = Json::array({Json::array({{{"key", "baseUrl"}, {"value", server.url("")}}})});
  const Json env = ws_["environments"][0];

  auto login = spec(path_of("login"), env, at);
  ok("trust_scripts", {{"scripts", Json::array({login["postScript"]})}});
  auto answer = ok("execute_request", {{"spec", login}});
  ASSERT_EQ(answer["status"], 200) << answer.dump();
  EXPECT_EQ(answer["scriptError"], nullptr) << answer.dump();
  ASSERT_EQ(answer["envChanges"], Json({{"token", "tok-7"}})) << answer.dump();

  // Written back as the page does: the token lands in the vault, not in the file.
  Json changed = env;
  for (auto& v : changed["variables"])
    if (v["key"] == "token") v["value"] = "tok-7";
  ok("save_environment", {{"path", ws_["environmentPaths"][0]}, {"environment", changed}});
  EXPECT_EQ(read_text(ws_["environmentPaths"][0].get<std::string>()).find("tok-7"), std::string::npos);

  ws_ = open();
  ok("execute_request", {{"spec", spec(path_of("list-pets"), ws_["environments"][0], at)}});
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].target, "/pets?limit=20");
  EXPECT_EQ(seen[1].get("Authorization"), "Bearer tok-7");
}

}  // namespace
}  // namespace orvanel::test
