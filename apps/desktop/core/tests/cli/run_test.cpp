#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/run.hpp"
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
  std::string method, target;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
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
  ~LoopbackServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void loop() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string in;
      char buf[4096];
      size_t head_end = std::string::npos;
      while (head_end == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<size_t>(n));
        head_end = in.find("\r\n\r\n");
      }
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
      size_t have = in.size() - head_end - 4;
      while (have < content_length) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        have += static_cast<size_t>(n);
      }
      {
        std::lock_guard lock(mutex_);
        seen_.push_back(s);
      }
      std::string out = handler_(s);
      size_t off = 0;
      while (off < out.size()) {
        ssize_t n = ::send(c, out.data() + off, out.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
      ::shutdown(c, SHUT_WR);
      while (::recv(c, buf, sizeof buf, 0) > 0) {
      }
      ::close(c);
    }
  }

  Handler handler_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
  std::thread thread_;
};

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
  fs::path root = dir.path() / "ws";
  fs::path user = dir.path() / "local";

  Fixture() {
    dir.write("ws/orvanel.workspace.yaml", "name: WS\n");
    fs::create_directories(user);
  }
  void write(const std::string& relative, const std::string& content) const { dir.write("ws/" + relative, content); }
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
    o.cwd = dir.path();
    o.timeout_seconds = 30;
    return o;
  }
  ProcResult run(std::vector<std::string> args) const {
    args.insert(args.begin(), "run");
    return run_orvanel(args, opts());
  }
  ProcResult run_ws(std::vector<std::string> args) const {
    args.insert(args.begin() + 1, {"--workspace", root.string()});
    return run(std::move(args));
  }
};

std::string request_yaml(const std::string& id, const std::string& name, const std::string& url,
                         const std::string& extra = "") {
  return "id: " + id + "\nname: " + name + "\nmethod: GET\nurl: " + url + "\n" + extra;
}

// Standard error without the credential-store announcement (a line starting "[orvanel]").
std::string notes(const std::string& err) {
  std::string out;
  std::istringstream in(err);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("[orvanel]", 0) != 0) out += line + "\n";
  return out;
}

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
  EXPECT_EQ(orvanel::cli::response_text(empty), "204   \u00b7  0 ms  \u00b7  http://h/\n\n\n\n");

  // A body that only came as base64.
  ws::HttpResponseData bin = empty;
  bin.status = 200;
  bin.status_text = "OK";
  bin.body_base64 = "AAEC";
  bin.size_bytes = 3;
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
  r.content_type.reset();
  r.body = "";
  r.body_base64 = "AAEC";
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
  const Case cases[] = {
      {f.root.string(), 3 * 86400, used},       // left by an ended process, 3 days old
      {f.root.string(), 604800 - 60, used},     // just inside the week
      {f.root.string(), 604800 + 60, none},     // just outside it
      {f.root.string(), -3600, used},           // written in the future
      {(f.dir.path() / "gone").string(), 0, none},  // its folder is gone
  };
  for (const auto& c : cases) {
    pointer(c.root, now - c.age);
    auto r = f.run({"ghost"});
    EXPECT_EQ(r.code, 2) << c.age;
    EXPECT_EQ(notes(r.err), c.err) << c.age;
  }
  fs::remove(f.user / "com.orvanel.app" / "active-workspace.json");
  EXPECT_EQ(notes(f.run({"ghost"}).err), none);
  // A --workspace option wins over the pointer.
  fs::create_directories(f.dir.path() / "elsewhere");
  pointer((f.dir.path() / "elsewhere").string(), now);
  EXPECT_EQ(notes(f.run_ws({"ghost"}).err), used);
}
