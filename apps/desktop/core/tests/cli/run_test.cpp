/*
 * Tests the headless `run` command at three levels: the response_text and response_json formatters
 * on hand-built responses, match_request on a fixed list of entries, and then the executable end
 * to end. The end-to-end tests start a LoopbackServer whose handler, usually route, chooses a
 * reply by request target. They write request YAML into a Fixture's temporary workspace and launch
 * the executable with home, data, config and per-user folders all inside the temp dir. The server
 * records each parsed request under a mutex, so a test can count what was sent. Standard error is
 * compared through notes, which drops credential-store announcement lines, and bodies are cut out
 * of the text form with body_of.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/run.hpp"
#include "secrets/secrets.hpp"
#include "support/support.hpp"

using orvanel::test::ProcOptions;
using orvanel::test::ProcResult;
using orvanel::test::run_orvanel;
using orvanel::test::TempDir;
namespace ws = orvanel::workspace;
namespace fs = std::filesystem;

namespace {

// One request as the loopback server read it.
struct Seen {
  // Both come from the request line split on white space, e.g. "GET /ok HTTP/1.1" gives "GET" and
  // "/ok"; the protocol word is not kept.
  std::string method, target;
  // Kept in arrival order, duplicates included.
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  // Linear search for the first header whose name equals `name` exactly, so callers pass a
  // lower-case name; an absent header gives an empty string, which route then echoes as nothing
  // between its bars.
  std::string header(const std::string& name) const {
    for (const auto& [k, v] : headers)
      if (k == name) return v;
    return "";
  }
};

// A plain HTTP/1.1 server on 127.0.0.1: one connection at a time, one request
// per connection, answered with the raw bytes the handler gives.
class LoopbackServer {
 public:
  using Handler = std::function<std::string(const Seen&)>;
  // Binds port 0 so the kernel picks a free loopback port, reads it back with getsockname, and
  // only then starts the accept thread, so url() is usable as soon as the constructor returns; a
  // failed bind or listen throws before any thread exists.
  explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0)
      throw std::runtime_error("listen failed");
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { loop(); });
  }
  // stop_ is set first; shutting down and closing the listening socket makes the blocked accept
  // fail, so loop() returns and join finishes after any connection being served is done.
  ~LoopbackServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  // The path is appended as given, so url("") is the origin with no trailing slash, which the
  // precedence test uses as {{base}}.
  std::string url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Returns a copy taken under the lock, since the server thread may append while a test reads.
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  // Serves connections strictly one after another: read the head, parse it, drain the body, record
  // the request, write the handler's reply, half-close, then wait for the client to close. A
  // handler that sleeps, as /slow does, delays every later connection.
  void loop() {
    while (!stop_) {
      // Fails once the destructor shuts the listening socket; that is the loop's way out.
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string in;
      char buf[4096];
      size_t head_end = std::string::npos;
      // Reads 4096-byte chunks until the blank line that ends the head appears; the start of the
      // body may come in the same chunk.
      while (head_end == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<size_t>(n));
        head_end = in.find("\r\n\r\n");
      }
      // A peer that closes before a full head is dropped without a reply and is not recorded in
      // seen_.
      if (head_end == std::string::npos) {
        ::close(c);
        continue;
      }
      Seen s;
      std::istringstream lines(in.substr(0, head_end));
      std::string line;
      std::getline(lines, line);
      std::istringstream first(line);
      first >> s.method >> s.target;
      size_t content_length = 0;
      // Each header splits at its first colon, so a value holding colons stays whole; the name is
      // lower-cased, leading spaces of the value are dropped, and lines with no colon are skipped.
      while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string k = line.substr(0, colon), v = line.substr(colon + 1);
        for (auto& ch : k) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        while (!v.empty() && v.front() == ' ') v.erase(0, 1);
        if (k == "content-length") content_length = std::stoul(v);
        s.headers.emplace_back(k, v);
      }
      // Body bytes that arrived with the head: all after the four-byte blank line. E.g. 100 bytes
      // read with the head ending at offset 90 leaves 100 - 90 - 4 = 6.
      size_t have = in.size() - head_end - 4;
      // The body is only counted, never stored, until Content-Length bytes are seen or the peer
      // stops sending.
      while (have < content_length) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        have += static_cast<size_t>(n);
      }
      {
        // Recorded before the handler runs, so a slow or failing reply still counts in seen().
        std::lock_guard lock(mutex_);
        seen_.push_back(s);
      }
      std::string out = handler_(s);
      size_t off = 0;
      while (off < out.size()) {
        // MSG_NOSIGNAL keeps a client that already hung up from raising SIGPIPE in the test
        // process; a failed send just ends the write.
        ssize_t n = ::send(c, out.data() + off, out.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
      ::shutdown(c, SHUT_WR);
      // Draining until the client closes means close() runs with no unread input, which would
      // otherwise turn it into a reset that can cut off the reply.
      while (::recv(c, buf, sizeof buf, 0) > 0) {
      }
      ::close(c);
    }
  }

  Handler handler_;
  int fd_ = -1;
  uint16_t port_ = 0;
  // Written by the destructor and read by the server thread, hence atomic.
  std::atomic<bool> stop_{false};
  // Mutable so the const seen() can lock it.
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
  std::thread thread_;
};

// Builds a complete HTTP/1.1 response ending with its own Content-Length and Connection: close, so
// callers pass neither. An empty reason gives a status line such as "HTTP/1.1 204 " with one
// trailing space.
std::string reply(int status, const std::string& reason, const std::vector<std::string>& headers,
                  const std::string& body) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + (reason.empty() ? " " : " " + reason) + "\r\n";
  for (const auto& h : headers) out += h + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  return out;
}

// A workspace and a per-user folder of its own for each test.
struct Fixture {
  TempDir dir;
  // root and user depend on dir.path(); members are initialised in declaration order, so dir must
  // stay declared first.
  fs::path root = dir.path() / "ws";
  fs::path user = dir.path() / "local";

  // The marker file is what makes root a workspace (RunSearch removes it to test the opposite);
  // the per-user folder starts empty.
  Fixture() {
    dir.write("ws/orvanel.workspace.yaml", "name: WS\n");
    fs::create_directories(user);
  }
  // Paths are relative to the workspace, not to the temp dir.
  void write(const std::string& relative, const std::string& content) const { dir.write("ws/" + relative, content); }
  // Puts `value` into the per-user vault under "tok-ref" and writes an environment
  // "Prod" whose secret variable tok refers to it.
  bool seed_prod_secret_tok(const std::string& value) const {
    // Vault and key files are made through the library under com.orvanel.app inside the per-user
    // folder, the same folder the executable is pointed at by LOCALAPPDATA in opts().
    auto folder = user / "com.orvanel.app";
    fs::create_directories(folder);
    orvanel::secrets::Secrets store(folder / orvanel::secrets::kVaultFile,
                                    orvanel::secrets::open_file_credential_store(folder / orvanel::secrets::kCredentialFile));
    // Returns false on a failed store so callers can ASSERT rather than run against a vault
    // without the secret.
    if (!store.set_secret("tok-ref", value).has_value()) return false;
    write(".env/prod.env.yaml",
          "id: e1\nname: Prod\nvariables:\n  - key: tok\n    value: \"\"\n    secret: true\n    reference: tok-ref\n");
    return true;
  }
  // Every run gets home, data and config folders inside the temp dir, and the session-bus and
  // proxy variables are listed with no value, so settings of the machine running the tests stay
  // out of the child.
  ProcOptions opts() const {
    ProcOptions o;
    o.env = {
        {"LOCALAPPDATA", user.string()},
        {"HOME", (dir.path() / "home").string()},
        {"XDG_DATA_HOME", (dir.path() / "data").string()},
        {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
        {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
        {"http_proxy", std::nullopt},
        {"HTTP_PROXY", std::nullopt},
        {"all_proxy", std::nullopt},
        {"ALL_PROXY", std::nullopt},
    };
    // The working folder is the temp dir, one level above root, so an argument like "ws/sub/..."
    // resolves from there.
    o.cwd = dir.path();
    o.timeout_seconds = 30;
    return o;
  }
  // Prepends the subcommand, so callers' args start with the request argument.
  ProcResult run(std::vector<std::string> args) const {
    args.insert(args.begin(), "run");
    return run_orvanel(args, opts());
  }
  // Inserts --workspace right after the first argument; e.g. {"echo", "--env", "Dev"} becomes run
  // echo --workspace <root> --env Dev. args must not be empty, since begin() + 1 is used.
  ProcResult run_ws(std::vector<std::string> args) const {
    args.insert(args.begin() + 1, {"--workspace", root.string()});
    return run(std::move(args));
  }
};

// url is placed verbatim, so callers putting {{...}} or brackets in it quote it themselves; extra
// is appended after the url line and must carry its own line feeds.
std::string request_yaml(const std::string& id, const std::string& name, const std::string& url,
                         const std::string& extra = "") {
  return "id: " + id + "\nname: " + name + "\nmethod: GET\nurl: " + url + "\n" + extra;
}

// Standard error without the credential-store announcement (a line starting "[orvanel]").
std::string notes(const std::string& err) {
  std::string out;
  std::istringstream in(err);
  std::string line;
  // rfind from position 0 is a starts-with test; each kept line gets a line feed, so "[orvanel]
  // x\nerror: y" gives "error: y\n".
  while (std::getline(in, line))
    if (line.rfind("[orvanel]", 0) != 0) out += line + "\n";
  return out;
}

// Every field has a non-default value so each part of the text and JSON forms shows; size_bytes 9
// matches the nine-byte body.
ws::HttpResponseData sample_response() {
  ws::HttpResponseData r;
  r.status = 201;
  r.status_text = "Created";
  r.timing_ms = 12;
  r.final_url = "http://127.0.0.1:9/x";
  r.http_version = "HTTP/1.1";
  r.headers = {{"content-type", "application/json", true}, {"x-a", "1", true}};
  r.content_type = "application/json";
  r.size_bytes = 9;
  r.body = "{\"a\": 1}\n";
  return r;
}

}  // namespace

// ---------------------------------------------------------------------------
// Output forms

TEST(RunOutput, TextForms) {
  // The text form is status, reason, time and final URL joined by "  ·  ", a blank line, one
  // "name: value" line per header, a blank line, then the body and a line feed.
  auto r = sample_response();
  EXPECT_EQ(orvanel::cli::response_text(r),
            "201 Created  \u00b7  12 ms  \u00b7  http://127.0.0.1:9/x\n"
            "\n"
            "content-type: application/json\n"
            "x-a: 1\n"
            "\n"
            "{\"a\": 1}\n"
            "\n");

  // An empty status text leaves three spaces before the dot; no headers, no body.
  ws::HttpResponseData empty;
  empty.status = 204;
  empty.final_url = "http://h/";
  // With no headers and no body each part still gives its line feed, so four follow the URL.
  EXPECT_EQ(orvanel::cli::response_text(empty), "204   \u00b7  0 ms  \u00b7  http://h/\n\n\n\n");

  // A body that only came as base64.
  ws::HttpResponseData bin = empty;
  // Copied from empty, so only status, reason, base64 and size differ.
  bin.status = 200;
  bin.status_text = "OK";
  bin.body_base64 = "AAEC";
  bin.size_bytes = 3;
  // The byte count printed is size_bytes, not the length of the base64 text.
  EXPECT_EQ(orvanel::cli::response_text(bin),
            "200 OK  \u00b7  0 ms  \u00b7  http://h/\n\n\n[binary body \u2014 3 bytes \u2014 use --json for base64]\n");
  // A text body next to base64 is printed as text.
  bin.body = "t";
  EXPECT_EQ(orvanel::cli::response_text(bin), "200 OK  \u00b7  0 ms  \u00b7  http://h/\n\n\nt\n");
}

TEST(RunOutput, JsonKeyOrderAndEscapes) {
  auto r = sample_response();
  r.status_text = "\"q\" \\ \b\f\n\r\t \x01\x1b\x1f \x7f \u00e9\u2014\U0001F600";
  r.headers = {{"x-b", "v", true}};
  // An unset content type is written as null, not left out.
  r.content_type.reset();
  r.body = "";
  r.body_base64 = "AAEC";
  // The second argument becomes redactedVars, in the order given.
  auto j = orvanel::cli::response_json(r, {"tok", "pass"});
  ASSERT_TRUE(j.has_value()) << j.error();
  EXPECT_EQ(*j,
            "{\n"
            "  \"status\": 201,\n"
            "  \"statusText\": \"\\\"q\\\" \\\\ \\b\\f\\n\\r\\t \\u0001\\u001b\\u001f \x7f \u00e9\u2014\U0001F600\",\n"
            "  \"timingMs\": 12,\n"
            "  \"finalUrl\": \"http://127.0.0.1:9/x\",\n"
            "  \"httpVersion\": \"HTTP/1.1\",\n"
            "  \"headers\": [\n"
            "    {\n"
            "      \"key\": \"x-b\",\n"
            "      \"value\": \"v\",\n"
            "      \"enabled\": true\n"
            "    }\n"
            "  ],\n"
            "  \"contentType\": null,\n"
            "  \"sizeBytes\": 9,\n"
            "  \"body\": \"\",\n"
            "  \"bodyBase64\": \"AAEC\",\n"
            "  \"redactedVars\": [\n"
            "    \"tok\",\n"
            "    \"pass\"\n"
            "  ]\n"
            "}\n");

  // A default-constructed response still writes both arrays, as an empty [] on one line.
  ws::HttpResponseData bare;
  auto b = orvanel::cli::response_json(bare, {});
  ASSERT_TRUE(b.has_value());
  EXPECT_NE(b->find("\"headers\": [],\n"), std::string::npos) << *b;
  EXPECT_NE(b->find("\"redactedVars\": []\n}\n"), std::string::npos) << *b;

  // Text that is not UTF-8 cannot be written as JSON: an error, not altered output.
  bare.body = "\xff";
  EXPECT_FALSE(orvanel::cli::response_json(bare, {}).has_value());
}

// ---------------------------------------------------------------------------
// Finding the request

TEST(RunSearch, MatchRules) {
  using orvanel::cli::match_request;
  // root appears only in the error text; a match returns the entry's path unchanged.
  const fs::path root = "/w";
  const std::vector<orvanel::cli::RequestEntry> entries = {
      {"Get User", "/w/get-user.request.yaml"},
      {"Other", "/w/a/xyz-stem.request.yaml"},
      {"Named", "/w/Upper.request.yaml"},
      {"", "/w/blank.request.yaml"},
      {"Twin", "/w/a/twin.request.yaml"},
      {"Twin", "/w/b/twin.request.yaml"},
      {"\u00c9t\u00e9", "/w/ete.request.yaml"},
  };
  struct Case {
    std::string arg;
    std::string want;  // a path, or the error text
    bool ok;
  };
  // An argument matches an entry by its name without regard to ASCII case, by the slug of its
  // name, or by its file stem compared exactly with the argument's slug; two matching entries give
  // the ambiguity error listing their names.
  const Case cases[] = {
      {"get user", "/w/get-user.request.yaml", true},  // names without regard to ASCII case
      {"GET USER", "/w/get-user.request.yaml", true},
      {"get-user", "/w/get-user.request.yaml", true},  // the slug of the name
      {"GET_USER", "/w/get-user.request.yaml", true},
      {"xyz-stem", "/w/a/xyz-stem.request.yaml", true},  // the file stem, whatever the name
      {"XYZ Stem", "/w/a/xyz-stem.request.yaml", true},  // ... compared with the argument's slug
      {"", "/w/blank.request.yaml", true},                       // "untitled" is the slug of both
      {"\u00e9t\u00e9", "/w/ete.request.yaml", true},            // non-ASCII: the slug lower-cases it
      {"Upper", "no request matching `Upper` in /w", false},  // the stem is compared exactly with "upper"
      {"nothing", "no request matching `nothing` in /w", false},
      {"twin", "`twin` is ambiguous \u2014 matches: Twin, Twin", false},
  };
  for (const auto& c : cases) {
    auto got = match_request(entries, c.arg, root);
    if (c.ok) {
      ASSERT_TRUE(got.has_value()) << c.arg << ": " << got.error();
      EXPECT_EQ(*got, c.want) << c.arg;
    } else {
      ASSERT_FALSE(got.has_value()) << c.arg;
      EXPECT_EQ(got.error(), c.want) << c.arg;
    }
  }
}

// The executable turns search errors into an "error: " line on standard error, exit 2 and nothing
// on standard output.
TEST(RunSearch, ExecutableReportsAmbiguityAndMissingNames) {
  Fixture f;
  f.write("a/twin.request.yaml", request_yaml("1", "Twin", "http://127.0.0.1:1/"));
  f.write("b/twin.request.yaml", request_yaml("2", "Twin", "http://127.0.0.1:1/"));
  f.write("Zed.request.yaml", request_yaml("3", "Zed", "http://127.0.0.1:1/"));

  auto amb = f.run_ws({"twin"});
  EXPECT_EQ(amb.code, 2);
  EXPECT_EQ(amb.out, "");
  EXPECT_EQ(notes(amb.err), "error: `twin` is ambiguous \u2014 matches: Twin, Twin\n");

  auto none = f.run_ws({"ghost"});
  EXPECT_EQ(none.code, 2);
  EXPECT_EQ(notes(none.err), "error: no request matching `ghost` in " + f.root.string() + "\n");

  // Not a workspace: the store's own text.
  Fixture g;
  fs::remove(g.root / "orvanel.workspace.yaml");
  auto bad = g.run_ws({"ghost"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(notes(bad.err), "error: not a Orvanel workspace (no orvanel.workspace.yaml): " + g.root.string() + "\n");
}

// Without --workspace, run falls back to the active-workspace.json pointer in the per-user folder;
// the error text shows which happened: a search in root means the pointer was used, the "no
// workspace" text means it was not.
TEST(RunSearch, PointerIsUsedWhileFreshAndItsFolderExists) {
  Fixture f;
  const auto now = static_cast<long long>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  auto pointer = [&](const std::string& root, long long written_at) {
    f.dir.write("local/com.orvanel.app/active-workspace.json",
                "{\"root\":\"" + root + "\",\"environment\":null,\"gui_pid\":1,\"written_at\":" +
                    std::to_string(written_at) + "}");
  };
  const std::string used = "error: no request matching `ghost` in " + f.root.string() + "\n";
  const std::string none = "error: no workspace \u2014 open one in Orvanel, or pass --workspace <dir>\n";
  struct Case {
    std::string root;
    long long age;
    std::string err;
  };
  // Ages are in seconds: 604800 is seven days, so ±60 straddles the limit; a negative age puts
  // written_at in the future, which still counts as fresh.
  const Case cases[] = {
      {f.root.string(), 3 * 86400, used},       // left by an ended process, 3 days old
      {f.root.string(), 604800 - 60, used},     // just inside the week
      {f.root.string(), 604800 + 60, none},     // just outside it
      {f.root.string(), -3600, used},           // written in the future
      {(f.dir.path() / "gone").string(), 0, none},  // its folder is gone
  };
  for (const auto& c : cases) {
    // Each case overwrites the single pointer file, so cases do not carry over.
    pointer(c.root, now - c.age);
    auto r = f.run({"ghost"});
    EXPECT_EQ(r.code, 2) << c.age;
    EXPECT_EQ(notes(r.err), c.err) << c.age;
  }
  fs::remove(f.user / "com.orvanel.app" / "active-workspace.json");
  EXPECT_EQ(notes(f.run({"ghost"}).err), none);
  // A --workspace option wins over the pointer.
  fs::create_directories(f.dir.path() / "elsewhere");
  // A fresh pointer to an existing folder, which the explicit --workspace must outrank.
  pointer((f.dir.path() / "elsewhere").string(), now);
  EXPECT_EQ(notes(f.run_ws({"ghost"}).err), used);
}

// ---------------------------------------------------------------------------
// End to end against a loopback server

namespace {

// The loopback server's answers, by request target.
std::string route(const Seen& s) {
  // Fixed targets give fixed replies; /slow sleeps 1.5 s on the server thread, longer than the 200
  // ms time-out PreferencesFileGivesTheDefaults sets, and /redirect points to /ok relatively.
  const std::string& t = s.target;
  if (t == "/ok") return reply(200, "OK", {"X-Trace: abc", "Content-Type: text/plain"}, "hello\n");
  if (t == "/missing") return reply(404, "Not Found", {"Content-Type: text/plain"}, "nope");
  if (t == "/empty") return reply(204, "No Content", {}, "");
  // The explicit length of 4 keeps the embedded zero byte, which a plain literal would end at.
  if (t == "/bin") return reply(200, "OK", {"Content-Type: application/octet-stream"}, std::string("\0\1\2\xff", 4));
  if (t == "/redirect") return reply(302, "Found", {"Location: /ok"}, "");
  if (t == "/slow") {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return reply(200, "OK", {}, "late");
  }
  // Anything else: the target and two headers echoed back.
  return reply(200, "OK", {"Content-Type: text/plain"},
               t + "|" + s.header("x-who") + "|" + s.header("authorization"));
}

// A port on 127.0.0.1 where nothing listens.
uint16_t closed_port() {
  // Binds port 0 for a free port from the kernel, then closes it without ever listening, so a
  // connection there is refused.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// The text form holds "\n\n" after the status line and again after the headers, so the body starts
// after the second. E.g. "...url\n\nx: 1\n\nhello\n\n" gives "hello\n\n"; with no second match the
// result is empty.
std::string body_of(const std::string& out) {
  auto at = out.find("\n\n");
  at = out.find("\n\n", at + 2);  // after the headers
  return at == std::string::npos ? "" : out.substr(at + 2);
}

}  // namespace

// The exit code follows the response: 0 for the 200, the 204 and the redirect ending at /ok, 1 for
// the 404, and 2 when nothing answered.
TEST(RunEndToEnd, TextOutputAndExitCodes) {
  LoopbackServer server(route);
  Fixture f;
  // Stem and name are the same word, so run_ws finds each request by name.
  auto add = [&](const std::string& stem, const std::string& path) {
    f.write(stem + ".request.yaml", request_yaml(stem, stem, server.url(path)));
  };
  add("ok", "/ok");
  add("missing", "/missing");
  add("empty", "/empty");
  add("bin", "/bin");
  add("redirect", "/redirect");
  f.write("refused.request.yaml", request_yaml("r", "refused", "http://127.0.0.1:" + std::to_string(closed_port()) + "/"));

  auto ok = f.run_ws({"ok"});
  EXPECT_EQ(ok.code, 0) << ok.err;
  EXPECT_EQ(notes(ok.err), "");
  const std::string head = "200 OK  \u00b7  ";
  // rfind from 0 checks the output starts with head.
  ASSERT_EQ(ok.out.rfind(head, 0), 0u) << ok.out;
  const std::string rest = " ms  \u00b7  " + server.url("/ok") + "\n\n";
  // The time sits between head and rest; it is measured, so only that it is all digits is checked.
  auto ms = ok.out.substr(head.size(), ok.out.find(rest) - head.size());
  EXPECT_FALSE(ms.empty());
  EXPECT_EQ(ms.find_first_not_of("0123456789"), std::string::npos) << ms;
  // Header names come out lower-cased, although the server sent X-Trace and Content-Type.
  EXPECT_NE(ok.out.find("\nx-trace: abc\n"), std::string::npos) << ok.out;
  EXPECT_NE(ok.out.find("\ncontent-type: text/plain\n"), std::string::npos) << ok.out;
  EXPECT_EQ(body_of(ok.out), "hello\n\n");  // a body ending in a line feed leaves an empty line

  auto missing = f.run_ws({"missing"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.out.rfind("404 Not Found  \u00b7  ", 0), 0u) << missing.out;
  EXPECT_EQ(body_of(missing.out), "nope\n");

  auto empty = f.run_ws({"empty"});
  EXPECT_EQ(empty.code, 0);
  EXPECT_EQ(empty.out.rfind("204 No Content  \u00b7  ", 0), 0u) << empty.out;
  EXPECT_EQ(empty.out.substr(empty.out.size() - 2), "\n\n");
  EXPECT_EQ(body_of(empty.out), "\n");

  auto bin = f.run_ws({"bin"});
  EXPECT_EQ(bin.code, 0);
  EXPECT_EQ(body_of(bin.out), "[binary body \u2014 4 bytes \u2014 use --json for base64]\n");
  auto bin_json = f.run_ws({"bin", "--json"});
  EXPECT_EQ(bin_json.code, 0);
  // The body is empty and bodyBase64 carries all four bytes, the zero byte and the non-UTF-8 byte
  // included.
  EXPECT_NE(bin_json.out.find("\"body\": \"\",\n  \"bodyBase64\": \"AAEC/w==\",\n"), std::string::npos) << bin_json.out;

  // Redirects are followed by default.
  auto redirect = f.run_ws({"redirect"});
  EXPECT_EQ(redirect.code, 0);
  // The status line quotes the final URL after the hop, not the one in the request file.
  EXPECT_NE(redirect.out.find("  \u00b7  " + server.url("/ok") + "\n"), std::string::npos) << redirect.out;

  // Nothing answered: the engine's text, exit 2, nothing on standard output.
  auto refused = f.run_ws({"refused"});
  EXPECT_EQ(refused.code, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(notes(refused.err).rfind("error: request failed: ", 0), 0u) << refused.err;
}

// A non-blank script gives one note on standard error in text mode and none under --json; scripts
// are reported, never run.
TEST(RunEndToEnd, JsonOutputKeysAndScriptNotes) {
  LoopbackServer server(route);
  Fixture f;
  f.write("scripted.request.yaml",
          request_yaml("s", "scripted", server.url("/ok"), "preScript: \"console.log(1)\"\npostScript: \"\"\n"));
  // The YAML escapes give a script of a space, a line feed and a tab only.
  f.write("blank.request.yaml", request_yaml("b", "blank", server.url("/ok"), "preScript: \" \\n\\t\"\n"));

  auto text = f.run_ws({"scripted"});
  EXPECT_EQ(text.code, 0);
  EXPECT_EQ(notes(text.err), "note: pre/post request scripts are not run headless\n");
  EXPECT_EQ(notes(f.run_ws({"blank"}).err), "");  // white space is no script

  auto j = f.run_ws({"scripted", "--json"});
  EXPECT_EQ(j.code, 0);
  EXPECT_EQ(notes(j.err), "");
  // parse throws if standard output holds anything besides the object; ordered_json keeps keys in
  // document order for the check below.
  auto doc = nlohmann::ordered_json::parse(j.out);  // standard output holds only the object
  std::vector<std::string> keys;
  for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "statusText", "timingMs", "finalUrl", "httpVersion", "headers",
                                            "contentType", "sizeBytes", "body", "bodyBase64", "redactedVars"}));
  EXPECT_EQ(doc["status"], 200);
  EXPECT_EQ(doc["finalUrl"], server.url("/ok"));
  EXPECT_EQ(doc["httpVersion"], "HTTP/1.1");
  EXPECT_EQ(doc["contentType"], "text/plain");
  EXPECT_EQ(doc["body"], "hello\n");
  EXPECT_TRUE(doc["bodyBase64"].is_null());
  // Six bytes of "hello\n".
  EXPECT_EQ(doc["sizeBytes"], 6);
  EXPECT_EQ(doc["redactedVars"], nlohmann::ordered_json::array());
  ASSERT_FALSE(doc["headers"].empty());
  std::vector<std::string> row;
  for (auto it = doc["headers"][0].begin(); it != doc["headers"][0].end(); ++it) row.push_back(it.key());
  EXPECT_EQ(row, (std::vector<std::string>{"key", "value", "enabled"}));
  EXPECT_EQ(j.out.rfind("{\n  \"status\": 200,\n  \"statusText\": \"OK\",\n", 0), 0u) << j.out;
  EXPECT_EQ(j.out.back(), '\n');
  // Scripts never ran: the request went out once, and nothing was written into the workspace.
  EXPECT_EQ(server.seen().size(), 3u);
  EXPECT_FALSE(fs::exists(f.root / ".orvanel" / "history.jsonl"));
}

// Each variable is defined at more than one scope and placed in the echoed path so the winner
// shows: folder settings over globals, the environment over folder settings, request variables
// over the environment, and --var over all, where the last of repeated --var wins.
TEST(RunEndToEnd, VariablePrecedenceAcrossScopes) {
  LoopbackServer server(route);
  Fixture f;
  auto var = [](const std::string& k, const std::string& v) { return "  - key: " + k + "\n    value: " + v + "\n"; };
  // base is the server origin without a trailing slash, from url(""), so "{{base}}/v" has one
  // slash.
  f.write("orvanel.workspace.yaml", "name: WS\nglobals:\n" + var("base", server.url("")) + var("g", "G") +
                                        var("f", "G") + var("who", "G"));
  f.write("dir/settings.yaml", "variables:\n" + var("f", "F") + var("e", "F"));
  f.write(".env/dev.env.yaml", "id: e1\nname: Dev\nvariables:\n" + var("e", "E") + var("r", "E"));
  f.write("dir/echo.request.yaml",
          "id: q\nname: Echo\nmethod: GET\nurl: \"{{base}}/v/{{g}}/{{f}}/{{e}}/{{r}}/{{v}}\"\n"
          "headers:\n  - key: X-Who\n    value: \"{{who}}\"\nvariables:\n" +
              var("r", "R") + var("v", "R"));
  struct Case {
    std::vector<std::string> extra;
    std::string body;
  };
  // First case traced: g only in globals gives G, f from dir/settings.yaml gives F, e with no
  // environment also F, r and v from the request give R, and who is G in the header.
  const Case cases[] = {
      {{}, "/v/G/F/F/R/R|G|\n"},
      {{"--env", "Dev"}, "/v/G/F/E/R/R|G|\n"},
      {{"-e", "Dev", "--var", "v=V1", "--var", "who=W", "--var", "v=V2"}, "/v/G/F/E/R/V2|W|\n"},
      {{"--var", "r=X", "--var", "g=Y"}, "/v/Y/F/F/X/R|G|\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"echo"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = f.run_ws(args);
    EXPECT_EQ(r.code, 0) << r.err;
    // body_of keeps the line feed the text form adds after the body.
    EXPECT_EQ(body_of(r.out), c.body) << c.extra.size();
  }
  // Environment names are exact.
  auto wrong = f.run_ws({"echo", "--env", "dev"});
  EXPECT_EQ(wrong.code, 2);
  EXPECT_EQ(wrong.out, "");
  EXPECT_EQ(notes(wrong.err), "error: environment not found: dev\n");
}

TEST(RunEndToEnd, SecretsComeFromThePerUserVaultOrAreBlanked) {
  LoopbackServer server(route);
  Fixture f;
  ASSERT_TRUE(f.seed_prod_secret_tok("s3cret"));
  f.write("auth.request.yaml", request_yaml("a", "auth", server.url("/echo"),
                                            "headers:\n  - key: Authorization\n    value: \"Bearer {{tok}}\"\n"));
  // No vault file in the working folder is ever used.
  f.dir.write("secrets.vault", "not a vault");

  // tok resolves through its reference to the vault value and reaches the Authorization header,
  // which route echoes after the second bar.
  auto plain = f.run_ws({"auth", "-e", "Prod"});
  EXPECT_EQ(plain.code, 0) << plain.err;
  EXPECT_EQ(body_of(plain.out), "/echo||Bearer s3cret\n");
  EXPECT_EQ(notes(plain.err), "");

  // Secret variables resolve to empty; their names go into a note in text mode and into
  // redactedVars under --json.
  auto blanked = f.run_ws({"auth", "-e", "Prod", "--no-secrets"});
  EXPECT_EQ(blanked.code, 0);
  EXPECT_EQ(body_of(blanked.out), "/echo||Bearer \n");
  EXPECT_EQ(notes(blanked.err), "note: secret vars blanked (--no-secrets): tok\n");

  auto json = f.run_ws({"auth", "-e", "Prod", "--no-secrets", "--json"});
  EXPECT_EQ(json.code, 0);
  EXPECT_EQ(notes(json.err), "");
  EXPECT_NE(json.out.find("\"redactedVars\": [\n    \"tok\"\n  ]\n}\n"), std::string::npos) << json.out;

  // --no-secrets without secret variables: no note, an empty list.
  f.write("plain.request.yaml", request_yaml("p", "plain", server.url("/ok")));
  auto none = f.run_ws({"plain", "--no-secrets", "--json"});
  EXPECT_NE(none.out.find("\"redactedVars\": []\n"), std::string::npos) << none.out;
  EXPECT_EQ(notes(f.run_ws({"plain", "--no-secrets"}).err), "");
}

// Makes `folder` and everything in it owned by `user` (when running as root).
void give_to(const fs::path& folder, unsigned uid, unsigned gid) {
  // Does nothing unless the effective user is root; lchown changes a symbolic link itself, not its
  // target, and the recursive walk covers everything below folder.
  if (::geteuid() != 0) return;
  ASSERT_EQ(::lchown(folder.c_str(), uid, gid), 0);
  for (const auto& e : fs::recursive_directory_iterator(folder)) ASSERT_EQ(::lchown(e.path().c_str(), uid, gid), 0);
}

// Reading the vault needs no write access: with the per-user folder and its
// files read-only (the lock files there or not), run and the MCP server's
// run_request still read the vault and key; a run never writes to the vault.
TEST(RunEndToEnd, AReadOnlyPerUserFolderStillGivesItsSecrets) {
  LoopbackServer server(route);
  // Twice, with and without the lock files, both under a read-only per-user folder.
  for (bool keep_locks : {true, false}) {
    Fixture f;
    ASSERT_TRUE(f.seed_prod_secret_tok("r0-secret"));
    f.write("auth.request.yaml", request_yaml("a", "auth", server.url("/echo"),
                                              "headers:\n  - key: Authorization\n    value: \"Bearer {{tok}}\"\n"));
    const fs::path app = f.user / "com.orvanel.app";
    // Warm everything a run keeps there (the scan cache) while it can still be written.
    ASSERT_EQ(f.run_ws({"auth", "-e", "Prod"}).code, 0);
    if (!keep_locks)
      for (const auto& e : fs::directory_iterator(app))
        if (e.path().extension() == ".lock") fs::remove(e.path());
    // As root, permissions bind only another user: the run drops to "nobody".
    ProcOptions o = f.opts();
    if (::geteuid() == 0) {
      o.user = std::make_pair(65534u, 65534u);
      // Ownership moves to that user too, so the permission bits set below are the ones that bind
      // the child.
      give_to(f.dir.path(), 65534, 65534);
    }
    // Files become 0400 and folders 0500: readable and traversable by the owner, writable by no
    // one.
    for (const auto& e : fs::recursive_directory_iterator(app))
      fs::permissions(e.path(), e.is_directory() ? fs::perms(0500) : fs::perms(0400));
    fs::permissions(app, fs::perms(0500));
    fs::permissions(f.user, fs::perms(0500));

    auto plain = run_orvanel({"run", "auth", "--workspace", f.root.string(), "-e", "Prod"}, o);
    EXPECT_EQ(plain.code, 0) << keep_locks << plain.err;
    EXPECT_EQ(body_of(plain.out), "/echo||Bearer r0-secret\n") << keep_locks;
    EXPECT_EQ(plain.err.find("secrets unavailable"), std::string::npos) << plain.err;

    ProcOptions m = o;
    // Newline-delimited JSON-RPC: initialize, the initialized notification, then a tools/call of
    // run_request by workspace-relative path with the Prod environment.
    m.input = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
              R"("capabilities":{},"clientInfo":{"name":"t","version":"1"}}})" "\n"
              R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n"
              R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"run_request",)"
              R"("arguments":{"path":"auth.request.yaml","environment":"Prod"}}})" "\n";
    auto mcp = run_orvanel({"mcp", "--workspace", f.root.string()}, m);
    EXPECT_EQ(mcp.code, 0) << mcp.err;
    // The reply to id 2 must exist; the tool result carries the response JSON as an escaped
    // string, hence the escaped quotes searched for, and the secret itself must not appear in it.
    auto second = mcp.out.find("\"id\":2");
    ASSERT_NE(second, std::string::npos) << mcp.out;
    EXPECT_NE(mcp.out.find("\\\"status\\\": 200"), std::string::npos) << mcp.out;
    EXPECT_EQ(mcp.out.find("secrets unavailable"), std::string::npos) << mcp.out;
    EXPECT_EQ(mcp.out.find("r0-secret"), std::string::npos) << mcp.out;
  }
}

// An error line quotes URLs (an invalid one, the hops of a redirect loop): the
// secrets that went into them never appear there in the clear.
TEST(RunEndToEnd, ErrorLinesMaskSecrets) {
  // Any target starting with /loop redirects to /loop again, so following never ends and the error
  // quotes the hops.
  LoopbackServer server([](const Seen& s) {
    if (s.target.rfind("/loop", 0) == 0) return reply(302, "Found", {"Location: /loop"}, "");
    return route(s);
  });
  Fixture f;
  ASSERT_TRUE(f.seed_prod_secret_tok("s3cret"));
  // The unclosed bracket makes the URL invalid before any connection, with the secret inside it.
  f.write("bad.request.yaml", request_yaml("b", "bad", "\"http://[{{tok}}/\""));
  f.write("loop.request.yaml", request_yaml("l", "loop", server.url("/loop"),
                                            "auth:\n  type: apiKey\n  key: k\n  value: inl1ne-key\n  location: query\n"));
  f.write("loopvar.request.yaml", request_yaml("v", "loopvar", server.url("/loop") + "?t={{tok}}"));
  struct Case {
    std::string name;
    std::string secret;
  };
  // Each case must end in exit 2 with an error line that holds at least one *** and not the
  // secret.
  const Case cases[] = {{"bad", "s3cret"}, {"loop", "inl1ne-key"}, {"loopvar", "s3cret"}};
  for (const auto& c : cases) {
    auto r = f.run_ws({c.name, "-e", "Prod"});
    EXPECT_EQ(r.code, 2) << c.name << r.out;
    EXPECT_EQ(notes(r.err).rfind("error: ", 0), 0u) << c.name << r.err;
    EXPECT_EQ(r.err.find(c.secret), std::string::npos) << c.name << r.err;
    EXPECT_NE(r.err.find("***"), std::string::npos) << c.name << r.err;
  }
}

// A secret that reaches an error line in another letter case (a URL scheme or a
// host name is lower-cased on its way) is masked all the same. The host is below
// "localhost", which resolves to the loopback address without any look-up.
TEST(RunEndToEnd, ErrorLinesMaskSecretsInAnyLetterCase) {
  Fixture f;
  // Mixed case so any lower-casing on the way changes it; the check below lower-cases both sides.
  const std::string secret = "Zq9SECRETv4lue";
  ASSERT_TRUE(f.seed_prod_secret_tok(secret));
  // The secret becomes the URL scheme.
  f.write("scheme.request.yaml", request_yaml("s", "scheme", "'{{tok}}://x/y'"));
  f.write("host.request.yaml",
          request_yaml("h", "host", "'http://{{tok}}.localhost:" + std::to_string(closed_port()) + "/'"));
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  for (const char* name : {"scheme", "host"}) {
    auto r = f.run_ws({name, "-e", "Prod"});
    EXPECT_EQ(r.code, 2) << name << r.out;
    EXPECT_EQ(notes(r.err).rfind("error: ", 0), 0u) << name << r.err;
    EXPECT_EQ(lower(r.err).find(lower(secret)), std::string::npos) << name << r.err;
    EXPECT_NE(r.err.find("***"), std::string::npos) << name << r.err;
  }
}

// preferences.json in the per-user folder gives followRedirects and timeoutMs to runs that pass no
// options of their own.
TEST(RunEndToEnd, PreferencesFileGivesTheDefaults) {
  LoopbackServer server(route);
  Fixture f;
  f.write("redirect.request.yaml", request_yaml("r", "redirect", server.url("/redirect")));
  f.write("slow.request.yaml", request_yaml("s", "slow", server.url("/slow")));
  auto prefs = [&](const std::string& text) { f.dir.write("local/com.orvanel.app/preferences.json", text); };

  prefs("{\n  \"followRedirects\": false\n}");
  auto r = f.run_ws({"redirect"});
  EXPECT_EQ(r.code, 1);  // the 302 itself is the response
  EXPECT_EQ(r.out.rfind("302 Found  \u00b7  ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\nlocation: /ok\n"), std::string::npos) << r.out;

  // 200 ms is below /slow's 1.5 s delay, so the request times out: exit 2 and nothing on standard
  // output.
  prefs("{\n  \"timeoutMs\": 200\n}");
  auto slow = f.run_ws({"slow"});
  EXPECT_EQ(slow.code, 2);
  EXPECT_EQ(slow.out, "");
  EXPECT_EQ(notes(slow.err).rfind("error: request failed: ", 0), 0u) << slow.err;

  // A malformed file is no preferences at all: redirects followed, 30 s time-out.
  prefs("{\"followRedirects\": \"no\"}");
  // Both defaults are back: the redirect is followed to a 200, and /slow finishes within the
  // default time-out.
  EXPECT_EQ(f.run_ws({"redirect"}).code, 0);
  EXPECT_EQ(f.run_ws({"slow"}).code, 0);
}

TEST(RunEndToEnd, PathsComeBeforeTheNameSearch) {
  LoopbackServer server(route);
  Fixture f;
  f.write("sub/get-it.request.yaml", request_yaml("1", "Get it", server.url("/ok")));
  // Shares the name "Get it" but answers 404, so exit 0 above shows the path chose sub/get-it.
  f.write("missing.request.yaml", request_yaml("2", "Get it", server.url("/missing")));
  // Outside the workspace, in the working folder; it calls /missing, so exit 1 shows it ran.
  f.dir.write("local.request.yaml", request_yaml("3", "Local", server.url("/missing")));

  EXPECT_EQ(f.run_ws({"sub/get-it"}).code, 0);               // root + argument + ".request.yaml"
  EXPECT_EQ(f.run_ws({"sub/get-it.request.yaml"}).code, 0);  // root + argument
  EXPECT_EQ(f.run_ws({(f.root / "sub/get-it.request.yaml").string()}).code, 0);  // absolute
  EXPECT_EQ(f.run_ws({"ws/sub/get-it.request.yaml"}).code, 0);  // relative to the working folder
  EXPECT_EQ(f.run_ws({"local.request.yaml"}).code, 1);          // the working folder's file wins
  // A folder is not a request file; the name search then finds nothing by that name.
  auto folder = f.run_ws({"sub"});
  EXPECT_EQ(folder.code, 2);
  EXPECT_EQ(notes(folder.err), "error: no request matching `sub` in " + f.root.string() + "\n");
  // Two requests share the name "Get it", yet a path names one of them.
  EXPECT_EQ(notes(f.run_ws({"get it"}).err), "error: `get it` is ambiguous \u2014 matches: Get it, Get it\n");
}

namespace {

// Runs the executable with standard output on /dev/full (every write fails with
// "No space left on device"), or with `closed_pipe` on a pipe nobody reads
// ("Broken pipe"); gives the exit code and standard error.
std::pair<int, std::string> run_with_unwritable_output(const Fixture& f, const std::vector<std::string>& args,
                                               bool closed_pipe = false) {
  // Spawns the executable directly rather than through run_orvanel so standard output can be
  // /dev/full or a pipe without a reader; the child's environment holds only LOCALAPPDATA, HOME
  // and PATH.
  std::vector<std::string> argv = {ORVANEL_EXE, "run"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env_text = {"LOCALAPPDATA=" + f.user.string(), "HOME=" + (f.dir.path() / "home").string(),
                                       "PATH=/usr/bin:/bin"};
  // av and ev point into argv and env_text, which must outlive the spawn.
  std::vector<char*> av, ev;
  for (auto& a : argv) av.push_back(a.data());
  av.push_back(nullptr);
  for (auto& e : env_text) ev.push_back(e.data());
  ev.push_back(nullptr);
  int err_pipe[2];
  if (::pipe(err_pipe) != 0) return {-1, ""};
  int out_pipe[2] = {-1, -1};
  if (closed_pipe) {
    if (::pipe(out_pipe) != 0) return {-1, ""};
    ::close(out_pipe[0]);  // no reader: every write fails with EPIPE
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (closed_pipe) {
    // Duplicated onto fd 1, then the original descriptor is closed in the child so fd 1 is its
    // only copy.
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    posix_spawn_file_actions_addclose(&fa, out_pipe[1]);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/full", O_WRONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  // Closing both original pipe ends in the child leaves fd 2 as its only writer, so the parent's
  // read loop sees end of file when the child exits.
  posix_spawn_file_actions_addclose(&fa, err_pipe[0]);
  posix_spawn_file_actions_addclose(&fa, err_pipe[1]);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, av[0], &fa, nullptr, av.data(), ev.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(err_pipe[1]);
  // The parent drops its write end too, so the pipe has no reader and no stray writer in this
  // process.
  if (closed_pipe) ::close(out_pipe[1]);
  std::string err;
  char buf[4096];
  ssize_t n;
  while (rc == 0 && (n = ::read(err_pipe[0], buf, sizeof buf)) > 0) err.append(buf, static_cast<size_t>(n));
  ::close(err_pipe[0]);
  if (rc != 0) return {-1, ""};
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A death by signal is reported as 128 plus the signal number, as shells do; a SIGPIPE kill
  // would show as 141 rather than the expected 1 or 2.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), err};
}

}  // namespace

TEST(RunEndToEnd, OutputThatCannotBeWritten) {
  // /dev/full is not on every system; without it the test is skipped.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  LoopbackServer server(route);
  Fixture f;
  f.write("ok.request.yaml", request_yaml("1", "ok", server.url("/ok")));
  f.write("missing.request.yaml", request_yaml("2", "missing", server.url("/missing")));
  // Text output: the exit code still follows the status.
  EXPECT_EQ(run_with_unwritable_output(f, {"ok", "-w", f.root.string()}).first, 0);
  EXPECT_EQ(run_with_unwritable_output(f, {"missing", "-w", f.root.string()}).first, 1);
  // JSON output: a failed write is an error of the command.
  auto [code, err] = run_with_unwritable_output(f, {"missing", "-w", f.root.string(), "--json"});
  EXPECT_EQ(code, 2);
  EXPECT_EQ(notes(err), "error: writing response: No space left on device\n");
  // A reader that went away: no kill by SIGPIPE, the same exit codes.
  EXPECT_EQ(run_with_unwritable_output(f, {"missing", "-w", f.root.string()}, true).first, 1);
  auto [pipe_code, pipe_err] = run_with_unwritable_output(f, {"ok", "-w", f.root.string(), "--json"}, true);
  EXPECT_EQ(pipe_code, 2);
  EXPECT_EQ(notes(pipe_err), "error: writing response: Broken pipe\n");
}
