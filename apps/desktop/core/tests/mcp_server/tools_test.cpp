// The tools called directly on a server state, for exact texts, masking and
// concurrent authoring; the SDK peer covers the same tools over the wire.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <thread>

#include "mcp_server/run.hpp"
#include "mcp_server/tools.hpp"
#include "support/support.hpp"

namespace orvanel::mcp_server {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A test environment for the whole binary: one temporary per-user folder and no session bus, set
// before any test and removed after all of them.
class UserFolder : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<TempDir>();
    ::setenv("LOCALAPPDATA", dir_->path().c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  void TearDown() override { dir_.reset(); }

 private:
  std::unique_ptr<TempDir> dir_;
};
// GoogleTest owns the registered environment; the pointer is kept only so the registration runs
// during static initialization.
[[maybe_unused]] const auto* const kUserFolder = ::testing::AddGlobalTestEnvironment(new UserFolder);

// The workspace file is written before the router is built. By default the server is writable and
// has no active environment.
struct Fixture {
  TempDir dir;
  fs::path root = dir.path() / "ws";
  WorkspaceMcpServer server;
  explicit Fixture(bool read_only = false, std::optional<std::string> env = std::nullopt) {
    dir.write("ws/orvanel.workspace.yaml", "name: Demo\n");
    server = build_mcp_tool_router(root, std::move(env), read_only);
  }
  // Paths are relative to the workspace root.
  void write(const std::string& rel, const std::string& text) const { dir.write("ws/" + rel, text); }
};

// The document of a tool result, or the error as {"code", "message"}.
Json answer(const ToolOutcome& outcome) {
  // Errors become {code, message}, so both outcomes compare as JSON text. A success must also have
  // is_error false.
  if (!outcome) return Json{{"code", outcome.error().code}, {"message", outcome.error().message}};
  EXPECT_FALSE(outcome->is_error);
  return Json::parse(outcome->text);
}

TEST(McpTools, GetRequestMasksCredentialsAndReportsScripts) {
  Fixture f;
  f.write("Auth/login.request.yaml", R"yaml(id: r1
name: Login
method: POST
url: "{{base}}/login"
headers:
  - {key: Authorization, value: Bearer abc}
  - {key: authorization, value: ""}
  - {key: Cookie, value: c=1, enabled: false}
  - {key: Content-Type, value: application/json}
query:
  - {key: q, value: "1"}
body:
  kind: multipart
  fields:
    - {kind: text, key: a, value: b}
    - {kind: file, key: f, path: /tmp/x}
auth: {type: basic, username: ann, password: hunter2, passwordRef: ""}
variables:
  - {key: token, value: "", secret: true, reference: r-1}
  - {key: plain, value: v, enabled: false}
preScript: "  \n "
postScript: "ov.test('x')"
)yaml");
  // The masking rules shown here are these. Authorization and Cookie values become "***" even when
  // the header is disabled, but an empty value stays empty. The basic password is masked and
  // passwordRef is omitted. A file field gets an empty contentType. A secret variable loses its
  // value. A preScript of only whitespace counts as no script.
  Json doc = answer(get_request(f.server, PathArgs{"Auth/login.request.yaml"}));
  EXPECT_EQ(doc.dump(), Json::parse(R"({
    "auth": {"type": "basic", "username": "ann", "password": "***"},
    "body": {"type": "multipart", "fields": [{"type": "text", "key": "a", "value": "b"},
                                             {"type": "file", "key": "f", "path": "/tmp/x", "contentType": ""}]},
    "hasPostScript": true, "hasPreScript": false, "scriptsWillRun": false,
    "headers": [{"key": "Authorization", "value": "***", "enabled": true},
                {"key": "authorization", "value": "", "enabled": true},
                {"key": "Cookie", "value": "***", "enabled": false},
                {"key": "Content-Type", "value": "application/json", "enabled": true}],
    "method": "POST", "name": "Login", "path": "Auth/login.request.yaml", "protocol": "http",
    "query": [{"key": "q", "value": "1", "enabled": true}],
    "url": "{{base}}/login",
    "variables": [{"key": "token", "secret": true}, {"key": "plain", "value": "v", "secret": false}]
  })").dump());
  // The text is pretty JSON with sorted keys.
  EXPECT_TRUE(get_request(f.server, PathArgs{"Auth/login.request.yaml"})->text.starts_with("{\n  \"auth\": {\n"));

  // A missing file and a file that is no request are faults of the argument.
  Json missing = answer(get_request(f.server, PathArgs{"nope.request.yaml"}));
  // A missing file and YAML that is a list, not a request, are both argument faults (-32602)
  // distinguished by message prefix.
  EXPECT_EQ(missing["code"], -32602);
  EXPECT_TRUE(missing["message"].get<std::string>().starts_with("io error at '")) << missing;
  f.write("bad.request.yaml", "- 1\n");
  Json bad = answer(get_request(f.server, PathArgs{"bad.request.yaml"}));
  EXPECT_EQ(bad["code"], -32602);
  EXPECT_TRUE(bad["message"].get<std::string>().starts_with("failed to parse YAML at '")) << bad;
}

TEST(McpTools, WorkspaceAndEnvironments) {
  // A read-only server with "dev" as the active environment.
  Fixture f(true, "dev");
  f.write("orvanel.workspace.yaml", "name: Demo\nglobals:\n  - {key: g, value: 1}\n  - {key: s, secret: true}\n");
  f.write("Auth/login.request.yaml", "id: r1\nname: Login\nmethod: POST\n");
  f.write("Empty/.keep", "");
  f.write("a.request.yaml", "id: r2\nname: Stream\nmethod: GET\nprotocol: sse\n");
  f.write(".env/dev.env.yaml", "id: e1\nname: dev\nvariables:\n  - {key: base, value: http://x}\n");
  f.write(".env/prod.env.yaml", "id: e2\nname: prod\n");

  // Folders appear even when they hold no request, since .keep is not listed. Environments are
  // sorted by name, and a request without protocol reports http.
  EXPECT_EQ(answer(list_workspace(f.server)).dump(), Json::parse(R"({
    "name": "Demo", "activeEnvironment": "dev", "environments": ["dev", "prod"],
    "tree": [
      {"type": "folder", "name": "Auth", "path": "Auth", "children": [
        {"type": "request", "name": "Login", "path": "Auth/login.request.yaml", "method": "POST", "protocol": "http"}]},
      {"type": "folder", "name": "Empty", "path": "Empty", "children": []},
      {"type": "request", "name": "Stream", "path": "a.request.yaml", "method": "GET", "protocol": "sse"}]
  })").dump());
  // The secret global is listed without a value, and the number 1 comes back as the string "1".
  EXPECT_EQ(answer(list_environments(f.server)).dump(), Json::parse(R"({
    "active": "dev",
    "environments": [{"name": "dev", "variables": [{"key": "base", "value": "http://x", "secret": false}]},
                     {"name": "prod", "variables": []}],
    "globals": [{"key": "g", "value": "1", "secret": false}, {"key": "s", "secret": true}]
  })").dump());

  // Removing the workspace file after start turns list_workspace into an internal error (-32603)
  // naming the root.
  fs::remove(f.root / "orvanel.workspace.yaml");
  Json gone = answer(list_workspace(f.server));
  EXPECT_EQ(gone.dump(), (Json{{"code", -32603},
                               {"message", "not a Orvanel workspace (no orvanel.workspace.yaml): " + f.root.string()}})
                             .dump());
}

TEST(McpTools, HistorySummariesLimitAndFilter) {
  Fixture f;
  const std::string login = (f.root / "login.request.yaml").string();
  std::string lines;
  auto line = [](int ts, const std::string& source) {
    Json spec = Json::parse(R"({"method":"GET","url":"u","headers":[],"query":[],"body":{"kind":"none"},
      "followRedirects":true,"maxRedirects":10,"timeoutMs":1000,"vars":{},"secretVars":[],"auth":{"type":"none"},
      "tls":{},"preScript":"","postScript":""})");
    Json e{{"ts", ts}, {"name", "n" + std::to_string(ts)}, {"method", "GET"}, {"url", "http://h/" + std::to_string(ts)},
           {"status", 200}, {"timingMs", 7}, {"spec", spec}};
    if (!source.empty()) e["sourcePath"] = source;
    return e.dump() + "\n";
  };
  // Every third entry (ts 3, 6 … 30) carries the login file's absolute path. A non-JSON line and
  // an empty line follow, and the successful answers show they are skipped.
  for (int ts = 1; ts <= 30; ++ts) lines += line(ts, ts % 3 == 0 ? login : "");
  lines += "not json\n\n";
  f.write(".orvanel/history.jsonl", lines);

  // The default limit is 20, newest first. Summaries leave out spec and sourcePath.
  Json all = answer(get_history(f.server, HistoryArgs{}));
  ASSERT_EQ(all["entries"].size(), 20u) << all;
  EXPECT_EQ(all["entries"][0].dump(),
            R"({"method":"GET","name":"n30","status":200,"timingMs":7,"ts":30,"url":"http://h/30"})");
  EXPECT_EQ(answer(get_history(f.server, HistoryArgs{std::nullopt, 0})).dump(), R"({"entries":[]})");

  // The relative path matches entries whose sourcePath is absolute. Of ts 30, 27, 24, 21 … the
  // limit 4 keeps 30 through 21.
  Json mine = answer(get_history(f.server, HistoryArgs{"login.request.yaml", 4}));
  ASSERT_EQ(mine["entries"].size(), 4u);
  EXPECT_EQ(mine["entries"][0]["ts"], 30);
  EXPECT_EQ(mine["entries"][3]["ts"], 21);
  // Another spelling of the same file is another text.
  EXPECT_EQ(answer(get_history(f.server, HistoryArgs{"./login.request.yaml", 4}))["entries"].size(), 0u);
  // The path check runs even with limit 0.
  EXPECT_EQ(answer(get_history(f.server, HistoryArgs{"../x", 0})).dump(),
            R"({"code":-32602,"message":"path escapes the workspace: ../x"})");

  Fixture empty;
  // A workspace without a history file gives an empty list.
  EXPECT_EQ(answer(get_history(empty.server, HistoryArgs{})).dump(), R"({"entries":[]})");
}

TEST(McpTools, AuthoringResultsAndFiles) {
  Fixture f;
  // Creating an existing folder returns it again. A slash in the name is kept in the name but
  // becomes "_" in the folder path.
  EXPECT_EQ(answer(create_folder(f.server, CreateFolderArgs{"", "Auth"})).dump(), R"({"name":"Auth","path":"Auth"})");
  EXPECT_EQ(answer(create_folder(f.server, CreateFolderArgs{"", "Auth"})).dump(), R"({"name":"Auth","path":"Auth"})");
  EXPECT_EQ(answer(create_folder(f.server, CreateFolderArgs{"Auth", "a/b"})).dump(),
            R"({"name":"a/b","path":"Auth/a_b"})");
  EXPECT_TRUE(fs::is_directory(f.root / "Auth" / "a_b"));

  // The file name is a slug of the name: "Get User!" becomes get-user. A second request with the
  // same slug gets "-2", and the method is written as given.
  EXPECT_EQ(answer(create_request(f.server, CreateRequestArgs{"", "Get User!", std::nullopt, std::nullopt})).dump(),
            R"({"name":"Get User!","path":"get-user.request.yaml"})");
  EXPECT_EQ(answer(create_request(f.server, CreateRequestArgs{"", "get user", "post", "{{base}}/u"})).dump(),
            R"({"name":"get user","path":"get-user-2.request.yaml"})");
  auto second = f.dir.read("ws/get-user-2.request.yaml");
  EXPECT_NE(second.find("method: post\n"), std::string::npos) << second;
  EXPECT_NE(second.find("url: '{{base}}/u'\n"), std::string::npos) << second;
  EXPECT_NE(f.dir.read("ws/get-user.request.yaml").find("name: Get User!\n"), std::string::npos);
  // Creating requests writes no .order.yaml at the root.
  EXPECT_FALSE(fs::exists(f.root / ".order.yaml"));
  EXPECT_EQ(answer(create_request(f.server, CreateRequestArgs{"get-user.request.yaml", "x", {}, {}})).dump(),
            R"({"code":-32602,"message":"not a folder: get-user.request.yaml"})");
  EXPECT_EQ(answer(create_folder(f.server, CreateFolderArgs{"../..", "x"})).dump(),
            R"({"code":-32602,"message":"path escapes the workspace: ../.."})");

  // A second environment of the same name is written to "dev (2).env.yaml", yet the result still
  // reports name "dev".
  EXPECT_EQ(answer(create_environment(f.server, CreateEnvironmentArgs{"dev"})).dump(), R"({"name":"dev"})");
  EXPECT_EQ(answer(create_environment(f.server, CreateEnvironmentArgs{"dev"})).dump(), R"({"name":"dev"})");
  EXPECT_TRUE(fs::exists(f.root / ".env" / "dev.env.yaml"));
  EXPECT_TRUE(fs::exists(f.root / ".env" / "dev (2).env.yaml"));
}

TEST(McpTools, SetEnvironmentValue) {
  Fixture f;
  f.write(".env/dev.env.yaml", R"(id: e1
name: dev
variables:
  - {key: off, value: old, enabled: false}
  - {key: token, secret: true, reference: ref-1}
)");
  const std::string before_secret = f.dir.read("ws/.env/dev.env.yaml");
  // Secret variables are refused and the file stays byte for byte the same.
  EXPECT_EQ(answer(set_environment_value(f.server, SetEnvValueArgs{"dev", "token", "x"})).dump(),
            "{\"code\":-32602,\"message\":\"`token` is a secret variable \u2014 cannot set it over MCP\"}");
  EXPECT_EQ(f.dir.read("ws/.env/dev.env.yaml"), before_secret);
  // Environment names match case-sensitively.
  EXPECT_EQ(answer(set_environment_value(f.server, SetEnvValueArgs{"Dev", "k", "v"})).dump(),
            R"({"code":-32602,"message":"environment not found: Dev"})");

  // An existing disabled key is updated in place and its "enabled: false" goes away. Keys are
  // case-sensitive, so "OFF" is appended, and the secret's reference survives the rewrite.
  EXPECT_EQ(answer(set_environment_value(f.server, SetEnvValueArgs{"dev", "off", "new"})).dump(),
            R"({"environment":"dev","key":"off"})");
  EXPECT_EQ(answer(set_environment_value(f.server, SetEnvValueArgs{"dev", "OFF", "added"})).dump(),
            R"({"environment":"dev","key":"OFF"})");
  Json envs = answer(list_environments(f.server));
  EXPECT_EQ(envs["environments"][0]["variables"].dump(),
            R"([{"key":"off","secret":false,"value":"new"},{"key":"token","secret":true},)"
            R"({"key":"OFF","secret":false,"value":"added"}])");
  const std::string text = f.dir.read("ws/.env/dev.env.yaml");
  EXPECT_NE(text.find("reference: ref-1"), std::string::npos) << text;
  EXPECT_EQ(text.find("enabled: false"), std::string::npos) << text;
}

// Paths are judged where the system resolves them: links out of the workspace do
// not carry a tool outside it.
TEST(McpTools, LinksOutOfTheWorkspaceAreRefused) {
  Fixture f;
  f.dir.write("elsewhere/x.request.yaml", "id: x\nname: X\nmethod: GET\n");
  // A link inside the workspace points outside it. "out/.." resolves through the link to the temp
  // folder, outside the workspace, even though lexically it would be the root.
  fs::create_directory_symlink(f.dir.path() / "elsewhere", f.root / "out");
  EXPECT_EQ(answer(get_request(f.server, PathArgs{"out/x.request.yaml"})).dump(),
            R"({"code":-32602,"message":"path escapes the workspace: out/x.request.yaml"})");
  EXPECT_EQ(answer(create_request(f.server, CreateRequestArgs{"out", "r", {}, {}})).dump(),
            R"({"code":-32602,"message":"path escapes the workspace: out"})");
  EXPECT_EQ(answer(create_folder(f.server, CreateFolderArgs{"out/..", "r"})).dump(),
            R"({"code":-32602,"message":"path escapes the workspace: out/.."})");
  // With .env itself a link out, create_environment is refused.
  fs::create_directory_symlink(f.dir.path() / "elsewhere", f.root / ".env");
  EXPECT_EQ(answer(create_environment(f.server, CreateEnvironmentArgs{"dev"})).dump(),
            R"({"code":-32602,"message":"path escapes the workspace: .env"})");
  // The linked folder still holds only its own file, so nothing was written through the links.
  EXPECT_EQ(std::distance(fs::directory_iterator(f.dir.path() / "elsewhere"), fs::directory_iterator()), 1);
}

// Calls on one environment or one folder at the same time lose nothing.
TEST(McpTools, ConcurrentAuthoringLosesNoUpdate) {
  // Sixteen threads each set a distinct key on one environment, then sixteen create a request
  // named "Same" in the root. Every key must survive, and each request must get its own path and
  // file.
  Fixture f;
  f.write(".env/dev.env.yaml", "id: e1\nname: dev\n");
  constexpr int kCalls = 16;
  std::vector<std::thread> threads;
  std::vector<Json> created(kCalls);
  for (int i = 0; i < kCalls; ++i) {
    threads.emplace_back([&, i] {
      Json set =
          answer(set_environment_value(f.server, SetEnvValueArgs{"dev", "k" + std::to_string(i), std::to_string(i)}));
      EXPECT_EQ(set["key"], "k" + std::to_string(i)) << set;
    });
  }
  for (auto& t : threads) t.join();
  threads.clear();
  for (int i = 0; i < kCalls; ++i)
    threads.emplace_back(
        [&, i] { created[i] = answer(create_request(f.server, CreateRequestArgs{"", "Same", std::nullopt, std::nullopt})); });
  for (auto& t : threads) t.join();
  Json vars = answer(list_environments(f.server))["environments"][0]["variables"];
  EXPECT_EQ(vars.size(), static_cast<size_t>(kCalls)) << vars;
  std::set<std::string> paths;
  for (const auto& c : created) paths.insert(c["path"].get<std::string>());
  EXPECT_EQ(paths.size(), static_cast<size_t>(kCalls));
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(f.root))
    if (e.path().native().ends_with(".request.yaml")) ++files;
  EXPECT_EQ(files, static_cast<size_t>(kCalls));
}

}  // namespace
}  // namespace orvanel::mcp_server

namespace orvanel::mcp_server {
namespace {

TEST(McpRunRequest, BodyLimitAndCut) {
  // The default limit is 65536, larger requests are capped at 1048576, and 0 stays 0.
  EXPECT_EQ(body_limit(std::nullopt), 65536u);
  EXPECT_EQ(body_limit(5000000), 1048576u);
  EXPECT_EQ(body_limit(0), 0u);
  struct Case {
    std::string text;
    std::uint64_t limit;
    std::string body;
    bool truncated;
  };
  const std::string abc_euro = "abc\xE2\x82\xAC";
  // The cut never splits a UTF-8 character. "abc€" is 6 bytes, so limits 4 and 5 land inside the
  // 3-byte character and keep "abc". Empty text under limit 0 is not truncated.
  for (const auto& c : std::vector<Case>{{abc_euro, 4, "abc", true},
                                         {abc_euro, 6, abc_euro, false},
                                         {abc_euro, 5, "abc", true},
                                         {"\xE2\x82\xAC", 2, "", true},
                                         {"x", 0, "", true},
                                         {"", 0, "", false}}) {
    CutBody cut = cut_body(c.text, c.limit);
    EXPECT_EQ(cut.text, c.body) << c.limit;
    EXPECT_EQ(cut.truncated, c.truncated) << c.limit;
  }
}

// What a run used of its credentials is found in whatever the server echoes.
TEST(McpRunRequest, SecretValuesOfARun) {
  // Only secret_vars count, so "short" is collected and "plain" is not. The expected list holds
  // the sent Authorization value and its part after the scheme, the secret variable, the basic
  // password and the TLS client key, in that order. The X-Other header is left out.
  workspace::HttpRequestSpec spec;
  spec.vars = {{"s", "short"}, {"p", "plain"}};
  spec.secret_vars = {"s"};
  spec.auth = workspace::Auth{workspace::Auth::Basic{"ann", "pw-1", "ref", true}};
  spec.tls.client_key_pem = "PEM";
  workspace::HttpResponseData response;
  response.sent_request = workspace::SentRequest{
      "GET", "http://h/", {{"Authorization", "Basic YW5uOnB3LTE=", true}, {"X-Other", "not a secret", true}}, ""};
  EXPECT_EQ(run_secret_values(spec, response),
            (std::vector<std::string>{"Basic YW5uOnB3LTE=", "YW5uOnB3LTE=", "short", "pw-1", "PEM"}));
}

}  // namespace
}  // namespace orvanel::mcp_server
