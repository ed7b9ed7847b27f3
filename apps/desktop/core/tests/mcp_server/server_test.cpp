/*
 * Tests serve_mcp_workspace in-process over pipes and the `orvanel mcp` command as a child
 * process. Client runs the server on a background thread that reads in_ and writes out_. It sends
 * one JSON-RPC request per line and reads exactly one line back, checking the id. Closing in_
 * makes the server return, and end() hands back that result. FixedLocator answers the
 * active-workspace lookup when no path is given, and make_workspace builds a one-request workspace
 * with a file just outside it.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include <csignal>
#include <fcntl.h>
#include <future>
#include <unistd.h>

#include "mcp/framing.hpp"
#include "mcp_server/server.hpp"
#include "support/support.hpp"

namespace orvanel::mcp_server {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

using orvanel::test::Pipe;

// Returns the same stored answer on every call.
class FixedLocator : public WorkspaceLocator {
 public:
  explicit FixedLocator(std::optional<ActiveWorkspace> a) : active_(std::move(a)) {}
  std::optional<ActiveWorkspace> read_active_workspace() override { return active_; }

 private:
  std::optional<ActiveWorkspace> active_;
};

// One server on pipes, spoken to line by line.
class Client {
 public:
  // SIGPIPE is ignored so a write to a closed pipe fails with an error instead of killing the test
  // process. The server closes its output when serve returns, so the reader sees end of stream.
  Client(std::optional<fs::path> workspace, bool read_only, WorkspaceLocator* locator = nullptr) {
    ::signal(SIGPIPE, SIG_IGN);
    done_ = std::async(std::launch::async, [=, this] {
      auto r = serve_mcp_workspace(workspace, read_only, ServeOptions{locator, in_.r, out_.w, 2});
      out_.close_write();
      return r;
    });
    reader_ = std::make_unique<mcp::LineReader>(out_.r);
  }
  // Closing input stops the server, and waiting keeps the thread from outliving the pipes it uses.
  // A future already consumed by end() is no longer valid and is skipped.
  ~Client() {
    in_.close_write();
    if (done_.valid()) done_.wait();
  }
  // Ids count up from 1 per Client, so the first request is id 1. The test never sends a
  // notification, so every write gets exactly one answer line.
  Json request(const std::string& method, const Json& params = Json::object()) {
    Json m{{"jsonrpc", "2.0"}, {"id", ++id_}, {"method", method}, {"params", params}};
    std::string line = m.dump() + "\n";
    EXPECT_EQ(::write(in_.w, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    auto l = reader_->next_line();
    // Either empty layer of next_line's result is taken as the stream having ended, and the caller
    // gets the string "<closed>".
    if (!l || !*l) return Json("<closed>");
    Json answer = Json::parse(**l);
    EXPECT_EQ(answer["id"], id_);
    return answer;
  }
  Json initialize() {
    return request("initialize", {{"protocolVersion", "2025-06-18"},
                                  {"capabilities", Json::object()},
                                  {"clientInfo", {{"name", "test"}, {"version", "1"}}}});
  }
  // nullopt leaves "arguments" out of params entirely, which differs from sending an empty object.
  Json call(const std::string& tool, std::optional<Json> arguments) {
    Json params{{"name", tool}};
    if (arguments) params["arguments"] = *arguments;
    return request("tools/call", params);
  }
  // This can be called only once, since get() consumes the future.
  std::expected<void, std::string> end() {
    in_.close_write();
    return done_.get();
  }

 private:
  Pipe in_, out_;
  std::future<std::expected<void, std::string>> done_;
  std::unique_ptr<mcp::LineReader> reader_;
  int id_ = 0;
};

// The outside file is written at the temp root, one level above the workspace. That is why
// "../outside.request.yaml" from the workspace names it.
fs::path make_workspace(const TempDir& dir, const std::string& sub = "ws") {
  dir.write(sub + "/orvanel.workspace.yaml", "name: Demo\n");
  fs::create_directories(dir.path() / sub / "Auth");
  dir.write(sub + "/Auth/login.request.yaml", "id: r1\nname: Login\nmethod: GET\nurl: http://127.0.0.1:1/\n");
  dir.write("outside.request.yaml", "name: Outside\n");
  return dir.path() / sub;
}

std::vector<std::string> tool_names(const Json& list) {
  std::vector<std::string> names;
  for (const auto& t : list["result"]["tools"]) {
    // A tool entry must carry exactly its name, description and inputSchema.
    EXPECT_EQ(t.size(), 3u) << t.dump();  // name, description, inputSchema and nothing else
    names.push_back(t["name"]);
  }
  return names;
}

TEST(McpServer, StartFailures) {
  TempDir dir;
  auto ws = make_workspace(dir);
  FixedLocator none(std::nullopt);
  // A locator that finds nothing and no path given gives the "no workspace" error.
  auto r = serve_mcp_workspace(std::nullopt, true, ServeOptions{&none});
  EXPECT_EQ(r.error(), "no workspace \u2014 open one in Orvanel, or pass --workspace <dir>");
  {
    // The default locator reads the pointer of the per-user folder: point it at an empty one.
    {
      // The appdata folder is never created, so the default locator finds no pointer. The variable
      // is restored when the block ends.
      orvanel::test::ScopedEnv env{{"LOCALAPPDATA", (dir.path() / "appdata").c_str()}};
      r = serve_mcp_workspace(std::nullopt, true);
    }
    EXPECT_EQ(r.error(), "no workspace \u2014 open one in Orvanel, or pass --workspace <dir>");
  }

  // A missing folder, a file, and a locator pointing at a folder without the workspace file all
  // give "not an Orvanel workspace" with that path.
  r = serve_mcp_workspace(dir.path() / "Auth-missing", true);
  EXPECT_EQ(r.error(), "not an Orvanel workspace: " + (dir.path() / "Auth-missing").string());
  r = serve_mcp_workspace(ws / "Auth" / "login.request.yaml", true);  // a file, not a folder
  EXPECT_EQ(r.error(), "not an Orvanel workspace: " + (ws / "Auth" / "login.request.yaml").string());
  FixedLocator pointing_elsewhere(ActiveWorkspace{ws / "Auth", "dev"});
  r = serve_mcp_workspace(std::nullopt, true, ServeOptions{&pointing_elsewhere});
  EXPECT_EQ(r.error(), "not an Orvanel workspace: " + (ws / "Auth").string());
}

TEST(McpServer, HandshakeAndToolLists) {
  TempDir dir;
  auto ws = make_workspace(dir);
  {
    Client c(ws, true);
    auto init = c.initialize();
    EXPECT_EQ(init["result"]["protocolVersion"], "2025-06-18");
    EXPECT_EQ(init["result"]["serverInfo"].dump(), R"({"name":"orvanel","version":"0.3.0"})");
    EXPECT_EQ(init["result"]["capabilities"].dump(), R"({"tools":{}})");
    EXPECT_EQ(init["result"]["instructions"], server_instructions(true));
    // The cursor is ignored, and the absence of nextCursor means the list is a single page.
    auto list = c.request("tools/list", {{"cursor", "ignored"}});
    EXPECT_EQ(tool_names(list), (std::vector<std::string>{"get_history", "get_request", "list_environments",
                                                          "list_workspace", "run_request"}));
    EXPECT_FALSE(list["result"].contains("nextCursor"));
    // Index 3 is list_workspace in sorted order, which takes no arguments.
    EXPECT_EQ(list["result"]["tools"][3]["inputSchema"].dump(), R"({"properties":{},"type":"object"})");
    // Read-only servers do not list authoring tools and reject calls to them as protocol errors.
    // The id is 3 after initialize (1) and tools/list (2).
    EXPECT_EQ(c.call("create_request", Json{{"name", "x"}}).dump(),
              R"({"error":{"code":-32602,"message":"tool not found"},"id":3,"jsonrpc":"2.0"})");
    EXPECT_TRUE(c.end());
  }
  {
    Client c(ws, false);
    auto init = c.initialize();
    EXPECT_TRUE(init["result"]["instructions"].get<std::string>().ends_with(
        "not run. Authoring tools (create_request/create_folder/create_environment/set_environment_value) are "
        "enabled."));
    // A writable server adds the four authoring tools, and the list stays sorted by name.
    EXPECT_EQ(tool_names(c.request("tools/list")),
              (std::vector<std::string>{"create_environment", "create_folder", "create_request", "get_history",
                                        "get_request", "list_environments", "list_workspace", "run_request",
                                        "set_environment_value"}));
    EXPECT_TRUE(c.end());
  }
}

TEST(McpServer, ToolCallAnswers) {
  TempDir dir;
  auto ws = make_workspace(dir);
  Client c(ws, false);
  c.initialize();
  // error_of returns the error object, or the whole answer when there is none, so a mismatch shows
  // what came back.
  auto error_of = [](const Json& answer) { return answer.contains("error") ? answer["error"].dump() : answer.dump(); };
  // tool_text expects a tool-level failure: a result with isError true, no structuredContent, and
  // the text in the first item.
  auto tool_text = [](const Json& answer) {
    EXPECT_EQ(answer["result"]["isError"], true) << answer.dump();
    EXPECT_FALSE(answer["result"].contains("structuredContent"));
    return answer["result"]["content"][0]["text"].get<std::string>();
  };

  // Argument faults come back as tool results with isError, not as protocol errors.
  EXPECT_EQ(tool_text(c.call("get_request", std::nullopt)),
            "failed to deserialize parameters: missing field `path`");
  EXPECT_EQ(tool_text(c.call("run_request", Json{{"path", "x"}, {"max_body_bytes", -1}})),
            "failed to deserialize parameters: invalid value: integer `-1`, expected usize");
  EXPECT_EQ(tool_text(c.call("set_environment_value", Json{{"environment", "dev"}})),
            "failed to deserialize parameters: missing field `key`");
  // An unknown tool, a path leaving the workspace and a parent that is no folder are protocol
  // errors with code -32602.
  EXPECT_EQ(error_of(c.call("nope", Json::object())), R"({"code":-32602,"message":"tool not found"})");
  EXPECT_EQ(error_of(c.call("get_request", Json{{"path", "../outside.request.yaml"}})),
            R"({"code":-32602,"message":"path escapes the workspace: ../outside.request.yaml"})");
  EXPECT_EQ(error_of(c.call("get_request", Json{{"path", (dir.path() / "outside.request.yaml").string()}})),
            R"({"code":-32602,"message":"path escapes the workspace: )" + (dir.path() / "outside.request.yaml").string() +
                R"("})");
  EXPECT_EQ(error_of(c.call("create_folder", Json{{"parent", "Auth/login.request.yaml"}, {"name", "x"}})),
            R"({"code":-32602,"message":"not a folder: Auth/login.request.yaml"})");

  // Inside the workspace the path passes, also absolute or through "sub/..".
  for (std::string inside : {std::string("Auth/login.request.yaml"), std::string("Auth/../Auth/login.request.yaml"),
                             (ws / "Auth/login.request.yaml").string()}) {
    // The returned path is echoed exactly as given, not normalized.
    auto answer = c.call("get_request", Json{{"path", inside}});
    ASSERT_TRUE(answer.contains("result")) << answer.dump();
    EXPECT_EQ(Json::parse(answer["result"]["content"][0]["text"].get<std::string>())["path"], inside);
  }
  // Tools without arguments ignore whatever they are given.
  EXPECT_EQ(c.call("list_workspace", Json{{"x", 1}})["result"]["isError"], false);

  // Task requests, and shapes that are not a call at all.
  EXPECT_EQ(error_of(c.request("tools/call", {{"name", "get_request"}, {"task", {{"ttl", 1000}}}})),
            R"({"code":-32602,"message":"Tool does not support task-based invocation"})");
  EXPECT_EQ(error_of(c.request("tools/call", {{"name", "nope"}, {"task", Json::object()}})),
            R"({"code":-32603,"message":"Task processing not implemented"})");
  // A call without a name, or with arguments that are not an object, is an invalid-params error.
  EXPECT_EQ(c.request("tools/call", {{"arguments", Json::object()}})["error"]["code"], -32602);
  EXPECT_EQ(c.request("tools/call", {{"name", "get_request"}, {"arguments", Json::array()}})["error"]["code"], -32602);

  // What the server does not offer.
  EXPECT_EQ(c.request("prompts/list")["result"].dump(), R"({"prompts":[]})");
  EXPECT_EQ(c.request("resources/list")["result"].dump(), R"({"resources":[]})");
  EXPECT_EQ(error_of(c.request("resources/read", {{"uri", "x"}})), R"({"code":-32601,"message":"resources/read"})");
  EXPECT_EQ(error_of(c.request("logging/setLevel", {{"level", "info"}})),
            R"({"code":-32601,"message":"logging/setLevel"})");
  EXPECT_EQ(c.request("ping")["result"].dump(), "{}");
  EXPECT_TRUE(c.end());
}

// The relative "ws" is resolved against the directory current at start. Changing the directory
// back afterwards must not change how paths resolve.
TEST(McpServer, RelativeWorkspaceIsMadeAbsolute) {
  TempDir dir;
  make_workspace(dir);
  auto cwd = fs::current_path();
  fs::current_path(dir.path());
  {
    Client c(fs::path("ws"), true);
    c.initialize();
    fs::current_path(cwd);  // the root was fixed at start
    EXPECT_EQ(c.call("get_request", Json{{"path", "Auth/login.request.yaml"}})["result"]["isError"], false);
    EXPECT_EQ(c.call("get_request", Json{{"path", "../outside.request.yaml"}})["error"]["message"],
              "path escapes the workspace: ../outside.request.yaml");
    EXPECT_TRUE(c.end());
  }
  // Restores the directory even if an assertion inside the block returned early.
  fs::current_path(cwd);
}

TEST(McpServer, ActiveWorkspaceFromThePointer) {
  TempDir dir;
  auto ws = make_workspace(dir);
  // The locator supplies both the workspace and the active environment "dev".
  FixedLocator locator(ActiveWorkspace{ws, "dev"});
  Client c(std::nullopt, true, &locator);
  EXPECT_EQ(c.initialize()["result"]["serverInfo"]["name"], "orvanel");
  // The pointer's environment is the server's active one.
  auto text = [](const Json& answer) { return Json::parse(answer["result"]["content"][0]["text"].get<std::string>()); };
  EXPECT_EQ(text(c.call("list_workspace", std::nullopt))["activeEnvironment"], "dev");
  EXPECT_EQ(text(c.call("list_environments", std::nullopt))["active"], "dev");
  EXPECT_TRUE(c.end());
}

// A missing workspace exits with code 2 and writes only the error line to stderr.
TEST(McpCommand, ExitCodesAndStreams) {
  TempDir dir;
  auto ws = make_workspace(dir);
  auto r = test::run_orvanel({"mcp", "--workspace", (dir.path() / "nowhere").string()});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: not an Orvanel workspace: " + (dir.path() / "nowhere").string() + "\n");

  r = test::run_orvanel({"mcp", "-w", ws.string()});  // standard input ends at once
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: failed to start MCP server: connection closed before initialize\n");

  // Sends the older protocol version, which the server must echo back.
  const std::string session =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
      "\n";
  test::ProcOptions in;
  in.input = session;
  // Extra flags and a stray argument do not stop a clean session that exits with 0.
  r = test::run_orvanel({"mcp", "--allow-write", "--json", "--env", "x", "stray", "-w", ws.string()}, in);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<Json> lines;
  std::string rest = r.out;
  // Splits stdout into complete lines. No partial line may remain, and only the two requests are
  // answered, not the notification.
  for (size_t nl; (nl = rest.find('\n')) != std::string::npos; rest.erase(0, nl + 1))
    lines.push_back(Json::parse(rest.substr(0, nl)));
  EXPECT_EQ(rest, "");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["result"]["protocolVersion"], "2024-11-05");
  // With --allow-write all nine tools are listed.
  EXPECT_EQ(lines[1]["result"]["tools"].size(), 9u);

  // A flag missing its value fails with code 2 and a usage hint.
  r = test::run_orvanel({"mcp", "--workspace"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "error: --workspace needs a value\n\nrun `orvanel --help` for usage\n");
}

}  // namespace
}  // namespace orvanel::mcp_server
