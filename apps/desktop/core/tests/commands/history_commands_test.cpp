// Examples, history and the file dialog commands through the real bridge.
#include <gtest/gtest.h>

#include <fstream>

#include "fixture.hpp"
#include "test_server.hpp"

namespace orvanel::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Builds a history entry where only the time, URL and spec vary; name, method, status and timing
// are fixed, because deletion and ordering below depend only on `ts` and `url`.
Json entry(std::uint64_t ts, const std::string& url, Json spec) {
  return {{"ts", ts}, {"name", "r"}, {"method", "GET"}, {"url", url}, {"status", 200}, {"timingMs", 1},
          {"spec", std::move(spec)}};
}

TEST_F(OpenWorkspace, HistoryIsAppendedNewestFirstAndDeletedByTimeAndUrl) {
  auto request = ok("create_request", {{"dir", root_}, {"name", "r"}}).value.get<std::string>();
  Json spec = ok("build_spec", {{"root", root_}, {"path", request}, {"request", ok("load_request", {{"path", request}}).value},
                                {"globals", Json::array()}, {"extra", Json::array()}}).value;
  // Before anything is appended, loading answers an empty array.
  EXPECT_EQ(ok("load_history", {{"workspaceRoot", root_}, {"limit", 100}}).value, Json::array());
  ok("append_history", {{"workspaceRoot", root_}, {"entry", entry(1, "http://a/1", spec)}});
  ok("append_history", {{"workspaceRoot", root_}, {"entry", entry(2, "http://a/2", spec)}});
  EXPECT_TRUE(fs::exists(path(".orvanel/history.jsonl")));
  // The entry with `ts` 2 was appended last yet is listed first: the listing runs newest first.
  auto listed = ok("load_history", {{"workspaceRoot", root_}, {"limit", 100}}).value;
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["ts"], 2);
  // A limit of 0 answers no entries, not all of them.
  EXPECT_EQ(ok("load_history", {{"workspaceRoot", root_}, {"limit", 0}}).value, Json::array());
  // `ts` must be a non-negative integer. A negative number, a fraction and a numeric string each
  // fail argument parsing, with a message that names both the argument and the command.
  for (Json bad : {Json(-1), Json(1.5), Json("1")}) {
    auto r = bridge_.invoke("delete_history_entry", {{"workspaceRoot", root_}, {"ts", bad}, {"url", "x"}});
    EXPECT_TRUE(r.error().starts_with("invalid args `ts` for command `delete_history_entry`: ")) << bad;
  }
  // Deletion matches on both `ts` and `url`; afterwards one entry is left.
  ok("delete_history_entry", {{"workspaceRoot", root_}, {"ts", 2}, {"url", "http://a/2"}});
  EXPECT_EQ(ok("load_history", {{"workspaceRoot", root_}, {"limit", 100}}).value.size(), 1u);
  ok("delete_history_entry", {{"workspaceRoot", root_}, {"ts", 1}, {"url", "http://a/1"}});
  // Deleting the last entry removes the history file itself, not just its lines.
  EXPECT_FALSE(fs::exists(path(".orvanel/history.jsonl")));
  // Clearing succeeds even though the history file is already gone.
  ok("clear_history", {{"workspaceRoot", root_}});
  // A relative root does not resolve into the open workspace, so it is refused.
  EXPECT_EQ(bridge_.invoke("clear_history", {{"workspaceRoot", "rel"}}).error(), "path is outside the open workspace");
}

TEST_F(OpenWorkspace, AHistoryLinkedToAFileElsewhereIsWrittenAnewNotThrough) {
  const fs::path outside = bridge_.scratch() / "outside";
  fs::create_directories(outside);
  fs::create_directories(path(".orvanel"));
  const std::string old_line = "{\"kept\": true}\n";
  std::ofstream(outside / "victim.log", std::ios::binary) << old_line;
  // The history path becomes a second hard link to a file outside the workspace, so writing in
  // place through it would also change `victim.log`.
  fs::create_hard_link(outside / "victim.log", path(".orvanel/history.jsonl"));
  auto request = ok("create_request", {{"dir", root_}, {"name", "r"}}).value.get<std::string>();
  Json spec = ok("build_spec", {{"root", root_}, {"path", request}, {"request", ok("load_request", {{"path", request}}).value},
                                {"globals", Json::array()}, {"extra", Json::array()}}).value;

  // The first append after the link was made must leave `victim.log` untouched.
  ok("append_history", {{"workspaceRoot", root_}, {"entry", entry(1, "http://a/1", spec)}});
  EXPECT_EQ(read_text(outside / "victim.log"), old_line);
  // A link count of 1 shows the history path is now a separate file, not the shared one.
  EXPECT_EQ(fs::hard_link_count(path(".orvanel/history.jsonl")), 1u);
  const std::string written = read_text(path(".orvanel/history.jsonl"));
  EXPECT_TRUE(written.starts_with(old_line)) << written;  // the old lines are copied

  // The file is the history's own now: later entries are appended to it.
  ok("append_history", {{"workspaceRoot", root_}, {"entry", entry(2, "http://a/2", spec)}});
  // The second append also reaches only the workspace copy.
  EXPECT_EQ(read_text(outside / "victim.log"), old_line);
  // Only the two appended entries are listed, newest first; the copied `{"kept": true}` line is
  // not counted among them.
  auto listed = ok("load_history", {{"workspaceRoot", root_}, {"limit", 100}}).value;
  ASSERT_EQ(listed.size(), 2u) << listed.dump();
  EXPECT_EQ(listed[0]["url"], "http://a/2");
  EXPECT_EQ(listed[1]["url"], "http://a/1");
}

TEST_F(OpenWorkspace, ExamplesKeepDuplicatesAndVanishWhenEmpty) {
  auto request = ok("create_request", {{"dir", root_}, {"name", "r"}}).value.get<std::string>();
  Json spec = ok("build_spec", {{"root", root_}, {"path", request}, {"request", ok("load_request", {{"path", request}}).value},
                                {"globals", Json::array()}, {"extra", Json::array()}}).value;
  EXPECT_EQ(ok("load_examples", {{"path", request}}).value, Json::array());
  // The same example id `e1` is saved twice, with different names, and both copies are kept.
  Json example = {{"id", "e1"}, {"name", "one"}, {"ts", 5}, {"status", 200}, {"spec", spec}};
  ok("save_example", {{"path", request}, {"example", example}});
  example["name"] = "two";
  ok("save_example", {{"path", request}, {"example", example}});
  // With two examples sharing id `e1`, the rename changes only the first one: the second keeps the
  // name "two".
  ok("rename_example", {{"path", request}, {"id", "e1"}, {"newName", "first"}});
  // Renaming an id that matches nothing still succeeds and changes nothing.
  ok("rename_example", {{"path", request}, {"id", "none"}, {"newName", "x"}});
  auto metas = ok("load_example_metas", {{"path", request}}).value;
  ASSERT_EQ(metas.size(), 2u);
  EXPECT_EQ(metas[0]["name"], "first");
  EXPECT_EQ(metas[1]["name"], "two");
  // Deleting id `e1` removes both copies. The list ends up empty and the examples file goes away.
  ok("delete_example", {{"path", request}, {"id", "e1"}});
  EXPECT_EQ(ok("load_examples", {{"path", request}}).value, Json::array());
  EXPECT_FALSE(fs::exists(path("r.examples.yaml")));

  // A file that does not parse fails both reads alike, naming the file.
  std::ofstream(path("r.examples.yaml")) << "examples: [\n";
  // The expected prefix names the examples file, not the request file, so a caller can tell which
  // file is broken.
  const std::string named = "failed to parse YAML at '" + path("r.examples.yaml") + "': ";
  for (const char* command : {"load_examples", "load_example_metas"}) {
    auto r = bridge_.invoke(command, {{"path", request}});
    EXPECT_TRUE(r.error().starts_with(named)) << command << ": " << r.error();
  }
}

// A server that echoes every request header, and the target, in its body, and
// the Authorization header in its own.
Reply echo_everything(const Received& r) {
  // The body starts with the method and target, so a secret carried in the query string is echoed
  // too.
  Reply reply;
  reply.body = r.method + " " + r.target + "\n";
  for (const auto& [k, v] : r.headers) {
    reply.body += k + ": " + v + "\n";
    // Copying Authorization into the reply headers puts the credential in the stored response
    // headers as well as its body.
    if (k == "Authorization") reply.headers.emplace_back("Authorization", v);
  }
  return reply;
}

// JSON text with every "/" written "\/", as many servers write it.
std::string slash_escaped(std::string_view json) {
  // Puts a backslash before each slash and leaves every other character as it is. For example,
  // `a/b` becomes `a\/b`, which is still valid JSON because `\/` is a legal escape.
  std::string out;
  for (char c : json) {
    if (c == '/') out += '\\';
    out += c;
  }
  return out;
}

// A server that answers the request headers as a JSON object, with "/" escaped.
Reply echo_headers_as_json(const Received& r) {
  Json headers = Json::object();
  // Assigning by key means a repeated header name keeps only its last value.
  for (const auto& [k, v] : r.headers) headers[k] = v;
  // The dumped JSON is escaped afterwards, so every slash inside a header value reaches the client
  // as `\/`.
  return Reply{200, "OK", {{"Content-Type", "application/json"}}, slash_escaped(headers.dump())};
}

// A request whose credentials a server echoes back.
struct EchoCase {
  const char* name;
  Json auth;
  // Only the first entry is required to appear in the response body; every entry is required to be
  // absent from the stored copies.
  std::vector<std::string> secrets;  // the form on the wire first, then the others
  bool from_folder = false;          // the request inherits `auth` from its folder
  Json headers = Json::array();      // rows besides X-Var
};

// Shares one counter across a test's cases so that each history entry gets a distinct, increasing
// `ts`.
class EchoedCredentials : public OpenWorkspace {
 protected:
  // Sends the case's request to `url` (with a secret variable in a header row), checks
  // that the answer holds `echoed`, appends the exchange to the history and saves it
  // as an example. Answers the examples file's text.
  std::string send_and_store(const EchoCase& c, const std::string& url, const std::string& echoed) {
    std::string dir = root_;
    // For an inherited case, a subfolder named after the case holds the auth in its settings, and
    // the request itself is set to `inherit`.
    if (c.from_folder) {
      dir = ok("create_folder", {{"parent", root_}, {"name", c.name}}).value.get<std::string>();
      ok("save_folder_settings", {{"path", dir}, {"settings", {{"auth", c.auth}}}});
    }
    auto path = ok("create_request", {{"dir", dir}, {"name", c.name}}).value.get<std::string>();
    Json request = ok("load_request", {{"path", path}}).value;
    request["url"] = url;
    request["auth"] = c.from_folder ? Json{{"type", "inherit"}} : c.auth;
    // The secret variable `pw` reaches the wire only through the X-Var header template. The stored
    // copies must therefore mask a secret variable as well as the auth.
    request["variables"] = Json::array({{{"key", "pw"}, {"value", "VarS3cr3t"}, {"secret", true}}});
    request["headers"] = Json::array({{{"key", "X-Var"}, {"value", "{{pw}}"}, {"enabled", true}}});
    for (const auto& row : c.headers) request["headers"].push_back(row);
    ok("save_request", {{"path", path}, {"request", request}});
    // A stored access token never stays in the file: the interface hands it over as it has it.
    if (c.auth.value("accessToken", "").empty()) request = ok("load_request", {{"path", path}}).value;
    Json spec = ok("build_spec", {{"root", root_}, {"path", path}, {"request", request}, {"globals", Json::array()},
                                  {"extra", Json::array()}}).value;
    Json response = ok("execute_request", {{"spec", spec}, {"requestId", c.name}}).value;
    EXPECT_EQ(response["status"], 200) << c.name << response.dump();
    // Checking the echo first means the later absence checks test masking, not a server that never
    // repeated the secret.
    EXPECT_NE(response.value("body", "").find(echoed), std::string::npos) << c.name << ": not echoed";
    Json entry = {{"ts", ts_++}, {"name", c.name}, {"method", "GET"}, {"url", spec["url"]}, {"status", 200},
                  {"timingMs", 1}, {"spec", spec}, {"response", response}};
    ok("append_history", {{"workspaceRoot", root_}, {"entry", entry}});
    ok("save_example", {{"path", path}, {"example", {{"id", "e"}, {"name", "echo"}, {"ts", 5}, {"status", 200},
                                                      {"spec", spec}, {"response", response}}}});
    // The examples path is derived by swapping the suffix, for example `d/bearer.request.yaml`
    // becomes `d/bearer.examples.yaml`; this relies on the created path ending in `.request.yaml`.
    return read_text(path.substr(0, path.size() - std::string(".request.yaml").size()) + ".examples.yaml");
  }

  // Starts at 1 and grows by one per stored exchange within a single test.
  std::uint64_t ts_ = 1;
};

TEST_F(EchoedCredentials, CredentialsAServerEchoesAreMaskedInHistoryAndExamples) {
  TestServer server(echo_everything);
  // For basic auth, the encoded header value is the wire form and the plain password is checked as
  // a second spelling. The inherited case takes its bearer token from the folder.
  const EchoCase cases[] = {
      {"bearer", {{"type", "bearer"}, {"token", "BearerS3cr3tEcho7"}, {"secret", true}}, {"BearerS3cr3tEcho7"}},
      {"basic",
       {{"type", "basic"}, {"username", "user"}, {"password", "Pa55wordS3cr3t"}, {"secret", true}},
       {"dXNlcjpQYTU1d29yZFMzY3IzdA==", "Pa55wordS3cr3t"}},
      {"key",
       {{"type", "apiKey"}, {"key", "api_key"}, {"value", "KeyS3cr3tQuery9"}, {"secret", true}, {"location", "query"}},
       {"KeyS3cr3tQuery9"}},
      {"oauth",
       {{"type", "oauth2"}, {"grant", "clientCredentials"}, {"tokenUrl", server.url("/token")}, {"clientId", "c"},
        {"accessToken", "OAuthS3cr3tToken5"}},
       {"OAuthS3cr3tToken5"}},
      {"inherited", {{"type", "bearer"}, {"token", "FolderS3cr3tToken3"}, {"secret", true}}, {"FolderS3cr3tToken3"}, true},
  };
  for (const auto& c : cases) {
    // Each case writes the examples file again, and that file is read and searched right after its
    // own exchange.
    const std::string examples = send_and_store(c, server.url("/echo"), c.secrets[0]);
    for (const auto& secret : c.secrets) EXPECT_EQ(examples.find(secret), std::string::npos) << c.name << "\n" << examples;
    EXPECT_EQ(examples.find("VarS3cr3t"), std::string::npos) << examples;
    // Requiring `***` shows the secrets were replaced by a mask rather than the response being
    // dropped.
    EXPECT_NE(examples.find("***"), std::string::npos) << examples;
  }
  // The history is checked once at the end, when it holds every case's entry.
  const std::string history = read_text(path(".orvanel/history.jsonl"));
  for (const auto& c : cases)
    for (const auto& secret : c.secrets) EXPECT_EQ(history.find(secret), std::string::npos) << c.name << "\n" << history;
  EXPECT_EQ(history.find("VarS3cr3t"), std::string::npos);
}

// The JSON answer spells each credential with "\/"; the stored copies are JSON or
// YAML again, which may escape that backslash once more. No spelling may survive,
// so each piece between the slashes is looked for on its own.
TEST_F(EchoedCredentials, CredentialsEchoedInJsonWithEscapedSlashesAreMasked) {
  // `/token` serves an OAuth token answer with escaped slashes; every other target answers the
  // request headers as slash-escaped JSON.
  TestServer server([](const Received& r) {
    if (r.target == "/token")
      return Reply{200, "OK", {{"Content-Type", "application/json"}},
                   slash_escaped(R"({"access_token":"OAuth/Acc3ss+T0k=","token_type":"Bearer"})")};
    return echo_headers_as_json(r);
  });
  // The token is fetched before the cases. The oauth case then refers to it only by `tokenRef`,
  // with an empty `accessToken`, so the credential never appears in the request itself.
  auto token = ok("oauth_get_token", {{"config", {{"grant", "clientCredentials"}, {"tokenUrl", server.url("/token")},
                                                   {"clientId", "c"}}},
                                      {"tokenRef", nullptr}, {"vars", Json::object()}});
  ASSERT_TRUE(token.ok);
  // Every secret contains a slash, so its escaped spelling differs from its plain one. The `row`
  // case uses no auth at all and carries its secret in an ordinary header row.
  const EchoCase cases[] = {
      {"bearer", {{"type", "bearer"}, {"token", "BearerT0k/Probe+Q7="}, {"secret", true}}, {"BearerT0k/Probe+Q7="}},
      {"key",
       {{"type", "apiKey"}, {"key", "X-Key"}, {"value", "K3y/Header+Z9="}, {"secret", true}, {"location", "header"}},
       {"K3y/Header+Z9="}},
      {"oauth",
       {{"type", "oauth2"}, {"grant", "clientCredentials"}, {"tokenUrl", server.url("/token")}, {"clientId", "c"},
        {"accessToken", ""}, {"tokenRef", token.value["tokenRef"]}},
       {"OAuth/Acc3ss+T0k="}},
      {"row", {{"type", "none"}}, {"Hdr/R0w+S3cr3t="}, false,
       Json::array({{{"key", "X-Auth-Token"}, {"value", "Hdr/R0w+S3cr3t="}, {"enabled", true}}})},
      {"sigv4",
       {{"type", "sigv4"}, {"accessKey", "AKIDEXAMPLE"}, {"secretKey", "Sk/Secr3t+Key="},
        {"sessionToken", "FwoG/Sess+T0k3n="}, {"region", "us-east-1"}, {"service", "execute-api"}},
       {"FwoG/Sess+T0k3n="}},
  };
  // Splits a secret at each slash, for example `BearerT0k/Probe+Q7=` into `BearerT0k` and
  // `Probe+Q7=`. A secret without a slash yields itself, and the last piece runs to the end
  // because `substr` clamps the `npos` count.
  auto pieces = [](const std::string& secret) {
    std::vector<std::string> out;
    for (std::size_t from = 0;;) {
      auto slash = secret.find('/', from);
      out.push_back(secret.substr(from, slash - from));
      if (slash == std::string::npos) return out;
      from = slash + 1;
    }
  };
  for (const auto& c : cases) {
    // The body is expected to hold the escaped spelling, since the server answers JSON with `\/`.
    const std::string examples = send_and_store(c, server.url("/echo"), slash_escaped(c.secrets[0]));
    // Looking for each piece covers the plain, the `\/` and the doubly escaped spellings at once.
    for (const auto& piece : pieces(c.secrets[0]))
      EXPECT_EQ(examples.find(piece), std::string::npos) << c.name << ": " << piece << "\n" << examples;
  }
  const std::string history = read_text(path(".orvanel/history.jsonl"));
  for (const auto& c : cases)
    for (const auto& piece : pieces(c.secrets[0]))
      EXPECT_EQ(history.find(piece), std::string::npos) << c.name << ": " << piece << "\n" << history;
}

TEST(FileCommands, PickTextFileShowsTheDialogAndReadsUtf8Only) {
  Bridge bridge;
  TempDir files;
  auto empty = files.write("empty.csv", "");
  auto text = files.write("data.json", "{\"a\": \"\xc3\xa9\"}");
  auto legacy = files.write("legacy.txt", "caf\xe9");
  // The queue answers the dialogs in order: first a cancel (null), then the empty file, the UTF-8
  // file and the Latin-1 file.
  bridge.queue_dialogs({nullptr, empty.string(), text.string(), legacy.string()});
  // A cancelled dialog answers null rather than an error.
  EXPECT_TRUE(bridge.invoke("pick_text_file", {{"extensions", Json::array()}, {"name", "All"}}).value.is_null());
  // An empty file is read as empty content, not as a failure.
  EXPECT_EQ(bridge.invoke("pick_text_file", {{"extensions", {"csv", "json"}}, {"name", "Data"}}).value,
            Json({{"path", empty.string()}, {"content", ""}}));
  EXPECT_EQ(bridge.invoke("pick_text_file", {{"extensions", {"json"}}, {"name", "Data"}}).value["content"],
            "{\"a\": \"\xc3\xa9\"}");
  // The lone byte `\xe9` is not valid UTF-8, so reading fails with the file's path in front of the
  // message.
  EXPECT_EQ(bridge.invoke("pick_text_file", {{"extensions", Json::array()}, {"name", "x"}}).error(),
            legacy.string() + ": stream did not contain valid UTF-8");
  // An empty queue cancels.
  EXPECT_TRUE(bridge.invoke("pick_text_file", {{"extensions", Json::array()}, {"name", "x"}}).value.is_null());
  // Five dialogs are logged because the call made on an empty queue also showed one.
  auto dialogs = bridge.log()["dialogs"];
  ASSERT_EQ(dialogs.size(), 5u);
  // An empty extension list adds no `filters` key; a non-empty list adds a single filter carrying
  // the given name.
  EXPECT_EQ(dialogs[0], Json({{"kind", "file"}}));
  EXPECT_EQ(dialogs[1], Json({{"kind", "file"}, {"filters", {{{"name", "Data"}, {"extensions", {"csv", "json"}}}}}}));
}

TEST(FileCommands, SaveResponseDecodesFirstAndReplacesTheChosenFile) {
  Bridge bridge;
  TempDir out;
  struct Bad {
    const char* base64;
    const char* text;
  } bad[] = {
      {"ab$d", "Invalid symbol 36, offset 2."},
      {"abcde", "Invalid input length: 5"},
      {"abc", "Invalid padding"},
      {"ab==x", "Invalid symbol 61, offset 2."},
      {"YR==", "Invalid last symbol 82, offset 1."},
  };
  // Each malformed base64 body fails with its exact decoder message.
  for (const auto& b : bad) {
    auto r = bridge.invoke("save_response", {{"defaultName", "x"}, {"body", ""}, {"bodyBase64", b.base64}});
    EXPECT_EQ(r.error(), b.text) << b.base64;
  }
  // Decoding happens before any dialog is shown, so a bad body never opens one.
  EXPECT_TRUE(bridge.log()["dialogs"].empty()) << "no dialog for a body that does not decode";

  auto target = out.write("saved.bin", "old content that is longer");
  // The queue answers with a cancel, then the same target twice, then a file that does not exist
  // yet.
  bridge.queue_dialogs({nullptr, target.string(), target.string(), (out.path() / "empty").string()});
  // A cancelled save answers false.
  EXPECT_EQ(bridge.invoke("save_response", {{"defaultName", "a/b\\c"}, {"body", "x"}}).value, false);
  // A null `bodyBase64` falls back to writing `body` as text.
  EXPECT_EQ(bridge.invoke("save_response", {{"defaultName", "n"}, {"body", "text \xc3\xa9"}, {"bodyBase64", nullptr}}).value,
            true);
  // The longer old content is replaced completely, leaving no tail behind.
  EXPECT_EQ(read_text(target), "text \xc3\xa9");
  // When `bodyBase64` is given, it wins over `body`, and its decoded bytes are written as they
  // are, including NUL.
  EXPECT_EQ(bridge.invoke("save_response", {{"defaultName", "n"}, {"body", "ignored"}, {"bodyBase64", "AAEC/w=="}}).value,
            true);
  EXPECT_EQ(read_text(target), std::string("\x00\x01\x02\xff", 4));
  // An empty base64 string decodes to zero bytes and creates an empty file; `body` is not used in
  // its place.
  EXPECT_EQ(bridge.invoke("save_response", {{"defaultName", "n"}, {"body", "x"}, {"bodyBase64", ""}}).value, true);
  EXPECT_EQ(fs::file_size(out.path() / "empty"), 0u);
  // The first save dialog shows the default name with each slash and backslash replaced by an
  // underscore.
  EXPECT_EQ(bridge.log()["dialogs"][0], Json({{"kind", "save"}, {"defaultName", "a_b_c"}}));
  // Nothing but the chosen files: no temporary sibling is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), 2);
}

}  // namespace
}  // namespace orvanel::test
