/*
 * Test helpers that start the bridge executable as a child process with its own home folders and
 * talk to it over loopback HTTP. The Bridge constructor builds the child's environment, forks and
 * execs it, then reads its first stdout line to learn the port and token. call, invoke and the
 * /test endpoints then send requests with that token in a Bearer header, events opens a long-lived
 * stream read by EventStream, and stop ends the child and records its exit code. Every plain
 * exchange uses a fresh connection with Connection: close and reads until the peer closes or the
 * deadline passes.
 */
#include "support/bridge.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace orvanel::test {
namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

int connect_loopback(std::uint16_t port) {
  // SOCK_CLOEXEC keeps the socket out of any child forked later, such as the bridge.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the test process.
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 counts as failure, so the loop cannot spin without progress.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads what is there within the deadline; false on end of stream, error or timeout.
bool read_some(int fd, std::string& into, Clock::time_point deadline) {
  for (;;) {
    // The time left is recomputed on every pass, so retries after EINTR never stretch the
    // deadline.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int rc = ::poll(&p, 1, static_cast<int>(left));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return false;
    char buf[65536];
    ssize_t n = ::read(fd, buf, sizeof buf);  // sockets and pipes alike
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    into.append(buf, static_cast<size_t>(n));
    // Returns after a single read of at most 64 KiB, so callers loop until it returns false.
    return true;
  }
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string request_text(std::uint16_t port, const std::string& method, const std::string& target,
                         const Headers& headers, const std::string& body, bool close) {
  std::string out = method + " " + target + " HTTP/1.1\r\n";
  bool has_host = false;
  for (const auto& [k, v] : headers) has_host = has_host || lower(k) == "host";
  // A Host header is added only when the caller gave none.
  if (!has_host) out += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& [k, v] : headers) out += k + ": " + v + "\r\n";
  // An empty POST still gets "Content-Length: 0".
  if (!body.empty() || method == "POST") out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  // Connection: close makes the server end the stream, which lets the read loop finish before its
  // deadline.
  if (close) out += "Connection: close\r\n";
  out += "\r\n" + body;
  return out;
}

}  // namespace

HttpReply http_exchange(std::uint16_t port, const std::string& method, const std::string& target,
                        const Headers& headers, const std::string& body, int timeout_ms) {
  return http_exchange_text(port, request_text(port, method, target, headers, body, true), timeout_ms);
}

HttpReply http_exchange_text(std::uint16_t port, const std::string& request, int timeout_ms) {
  HttpReply reply;
  int fd = connect_loopback(port);
  if (fd < 0) return reply;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string data;
  // If the send fails nothing is read, and the code below returns the default reply.
  if (send_all(fd, request)) {
    while (read_some(fd, data, deadline)) {
    }
  }
  ::close(fd);
  auto head_end = data.find("\r\n\r\n");
  if (head_end == std::string::npos) return reply;
  std::string head = data.substr(0, head_end);
  auto line_end = head.find("\r\n");
  std::string status_line = head.substr(0, line_end);
  auto sp = status_line.find(' ');
  if (sp == std::string::npos) return reply;
  // The status is the number after the first space, e.g. "HTTP/1.1 200 OK" gives 200.
  reply.status = std::atoi(status_line.c_str() + sp + 1);
  // When the head holds only the status line there are no header lines to read.
  size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    auto next = head.find("\r\n", pos);
    if (next == std::string::npos) next = head.size();
    std::string line = head.substr(pos, next - pos);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(value.begin());
      // Names are stored in lowercase and only leading spaces are trimmed from values; a repeated
      // name keeps its last value.
      reply.headers[lower(line.substr(0, colon))] = value;
    }
    pos = next + 2;
  }
  reply.body = data.substr(head_end + 4);
  if (auto it = reply.headers.find("content-length"); it != reply.headers.end()) {
    // The body is cut to Content-Length, e.g. 7 bytes read with a length of 5 leaves 5; a shorter
    // body is left as it is.
    reply.body.resize(std::min<size_t>(reply.body.size(), std::stoul(it->second)));
  }
  return reply;
}

EventStream::EventStream(EventStream&& other) noexcept : fd_(other.fd_), buffer_(std::move(other.buffer_)) {
  // The source gets -1 so its destructor does not close the descriptor now owned here.
  other.fd_ = -1;
}

EventStream::~EventStream() {
  if (fd_ >= 0) ::close(fd_);
}

// Splits the buffer at blank lines; in each block an "event: " line sets the name and a "data: "
// line is parsed as JSON without throwing. For example "event: x\ndata: {\"a\":1}\n\n" gives name
// x and payload {"a":1}. Blocks without an event line are skipped, and more data is read until the
// deadline when no whole block is buffered.
std::optional<BridgeEvent> EventStream::next(int timeout_ms) {
  if (fd_ < 0) return std::nullopt;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    auto end = buffer_.find("\n\n");
    while (end != std::string::npos) {
      std::string block = buffer_.substr(0, end);
      buffer_.erase(0, end + 2);
      BridgeEvent event;
      bool any = false;
      size_t pos = 0;
      // Using <= lets the last line be handled even when it has no newline.
      while (pos <= block.size()) {
        auto nl = block.find('\n', pos);
        std::string line = block.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        if (line.starts_with("event: ")) event.name = line.substr(7), any = true;
        else if (line.starts_with("data: ")) event.payload = Json::parse(line.substr(6), nullptr, false);
        if (nl == std::string::npos) break;
        pos = nl + 1;
      }
      if (any) return event;
      end = buffer_.find("\n\n");
    }
    if (!read_some(fd_, buffer_, deadline)) return std::nullopt;
  }
}

Bridge::Bridge(BridgeOptions options) {
  // The per-user variables point into home_, and a nullopt value removes the variable from the
  // child's environment.
  std::map<std::string, std::optional<std::string>> env_changes = {
      {"LOCALAPPDATA", (home_.path() / "local").string()},
      {"HOME", (home_.path() / "home").string()},
      {"XDG_DATA_HOME", (home_.path() / "data").string()},
      {"XDG_CONFIG_HOME", (home_.path() / "config").string()},
      {"XDG_RUNTIME_DIR", (home_.path() / "run").string()},
      {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
  };
  fs::create_directories(home_.path() / "home");
  fs::create_directories(home_.path() / "run");
  // The runtime folder is made owner-only, as the XDG base directory rules require.
  fs::permissions(home_.path() / "run", fs::perms::owner_all);
  // Entries from options override the defaults.
  for (auto& [k, v] : options.env) env_changes[k] = v;
  user_env_ = env_changes;
  auto set = [&](const char* name) -> std::optional<fs::path> {
    auto it = env_changes.find(name);
    if (it == env_changes.end() || !it->second || it->second->empty()) return std::nullopt;
    return fs::path(*it->second);
  };
  // The first non-empty of LOCALAPPDATA, XDG_DATA_HOME and HOME decides the folder; HOME adds
  // .local/share.
  if (auto local = set("LOCALAPPDATA")) user_dir_ = *local / "com.orvanel.app";
  else if (auto data = set("XDG_DATA_HOME")) user_dir_ = *data / "com.orvanel.app";
  else if (auto home = set("HOME")) user_dir_ = *home / ".local" / "share" / "com.orvanel.app";

  std::map<std::string, std::string> env;
  // Starts from this process's environment, then applies the changes above.
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env_changes) {
    if (v) env[k] = *v;
    else env.erase(k);
  }
  // envp and argv point into these strings, so the strings must stay alive until execve.
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp, argv;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args{ORVANEL_BRIDGE_EXE};
  args.insert(args.end(), options.args.begin(), options.args.end());
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::string err_path = (home_.path() / "bridge.stderr").string();

  int in[2], out[2];
  // Both pipes are close-on-exec; dup2 onto 0 and 1 gives descriptors without that flag, so the
  // child keeps them and the originals close on exec.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    // The child's stderr goes to a file in home_, which stderr_text reads.
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    if (err >= 0) ::dup2(err, 2);
    // _exit leaves the child without running the parent's exit handlers or test teardown.
    if (options.cwd && ::chdir(options.cwd->c_str()) != 0) _exit(127);
    if (options.umask) ::umask(static_cast<mode_t>(*options.umask));
    if (options.open_files) {
      rlimit limit{*options.open_files, *options.open_files};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(127);
    }
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // The parent keeps the write end; closing it in stop gives the child end-of-file on stdin.
  stdin_fd_ = in[1];
  std::string line;
  auto deadline = Clock::now() + std::chrono::seconds(30);
  // Reads until the first newline arrives, or for at most 30 seconds.
  while (line.find('\n') == std::string::npos && read_some(out[0], line, deadline)) {
  }
  ::close(out[0]);
  auto nl = line.find('\n');
  if (nl == std::string::npos) {
    ADD_FAILURE() << "orvanel-bridge printed no start line; stderr: " << stderr_text();
    return;
  }
  start_line_ = line.substr(0, nl);
  const std::string prefix = "http://127.0.0.1:";
  auto q = start_line_.find("/?token=");
  if (!start_line_.starts_with(prefix) || q == std::string::npos) {
    ADD_FAILURE() << "unexpected start line: " << start_line_;
    return;
  }
  port_ = static_cast<std::uint16_t>(std::stoi(start_line_.substr(prefix.size(), q - prefix.size())));
  token_ = start_line_.substr(q + 8);
}

Bridge::~Bridge() { stop(); }

fs::path Bridge::user_dir() const { return user_dir_; }

int Bridge::stop(int signal) {
  // A second stop, including the one in the destructor, returns the recorded code.
  if (pid_ <= 0) return exit_code_;
  if (signal) ::kill(pid_, signal);
  if (stdin_fd_ >= 0) ::close(stdin_fd_), stdin_fd_ = -1;
  int status = 0;
  auto deadline = Clock::now() + std::chrono::seconds(10);
  // Polls every 10 ms for up to 10 seconds, then kills the child and reaps it.
  for (;;) {
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) break;
    if (Clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      ADD_FAILURE() << "orvanel-bridge did not end; killed";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
  // A signal death maps to 128 plus the signal number, e.g. SIGTERM (15) gives 143.
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return exit_code_;
}

std::uint64_t Bridge::peak_memory_kib() const {
  // After stop, pid_ is -1, the file cannot be opened, and the result is 0.
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  for (std::string line; std::getline(status, line);) {
    // VmHWM is the peak resident size, given in kB.
    if (line.starts_with("VmHWM:")) return std::strtoull(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

std::string Bridge::stderr_text() const { return home_.read("bridge.stderr"); }

HttpReply Bridge::raw(const std::string& method, const std::string& target, const Headers& headers,
                      const std::string& body) {
  // raw adds no Authorization header; call below adds the bearer token.
  return http_exchange(port_, method, target, headers, body);
}

HttpReply Bridge::call(const std::string& method, const std::string& target, const std::string& body,
                       const std::string& content_type, int timeout_ms) {
  Headers headers{{"Authorization", "Bearer " + token_}};
  if (!content_type.empty()) headers.emplace_back("Content-Type", content_type);
  return http_exchange(port_, method, target, headers, body, timeout_ms);
}

namespace {
// Expects status 200 and a JSON object with "ok" or "err"; ok is true only for "ok", and anything
// else records a test failure.
CommandAnswer answer_of(const HttpReply& reply) {
  CommandAnswer answer;
  EXPECT_EQ(reply.status, 200) << reply.body;
  auto doc = Json::parse(reply.body, nullptr, false);
  if (doc.is_object() && doc.contains("ok")) {
    answer.ok = true;
    answer.value = doc["ok"];
  } else if (doc.is_object() && doc.contains("err")) {
    answer.value = doc["err"];
  } else {
    ADD_FAILURE() << "not a command answer: " << reply.body;
  }
  return answer;
}

// Letters, digits, "_", "-" and "." are kept and every other byte becomes %XX, e.g. "a b" gives
// "a%20b".
std::string percent_encode(const std::string& name) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    if (std::isalnum(c) || c == '_' || c == '-' || c == '.') out.push_back(static_cast<char>(c));
    else out += {'%', hex[c >> 4], hex[c & 15]};
  }
  return out;
}
}  // namespace

CommandAnswer Bridge::invoke(const std::string& name, const Json& args, int timeout_ms) {
  return answer_of(call("POST", "/invoke/" + percent_encode(name), args.dump(), "application/json", timeout_ms));
}

CommandAnswer Bridge::invoke_bytes(const std::string& name, const std::string& bytes) {
  return answer_of(call("POST", "/invoke/" + percent_encode(name), bytes, "application/octet-stream"));
}

EventStream Bridge::events() {
  int fd = connect_loopback(port_);
  if (fd < 0) {
    ADD_FAILURE() << "cannot connect to the bridge";
    return EventStream(-1, "");
  }
  // No Connection: close here, so the stream stays open for later events.
  send_all(fd, request_text(port_, "GET", "/events", {{"Authorization", "Bearer " + token_}}, "", false));
  std::string data;
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (data.find(": ready\n\n") == std::string::npos && read_some(fd, data, deadline)) {
  }
  auto ready = data.find(": ready\n\n");
  // The first check passes only if the reply starts with the 200 status line.
  if (data.rfind("HTTP/1.1 200", 0) != 0 || ready == std::string::npos) {
    ADD_FAILURE() << "event stream did not start: " << data;
    ::close(fd);
    return EventStream(-1, "");
  }
  // Bytes after the ready marker, 9 characters long, become the stream's initial buffer, so early
  // events are not lost.
  return EventStream(fd, data.substr(ready + 9));
}

void Bridge::queue_dialogs(const Json& answers) {
  auto r = call("POST", "/test/dialogs", Json{{"answers", answers}}.dump());
  EXPECT_EQ(r.status, 200) << r.body;
}

Json Bridge::log() {
  auto r = call("GET", "/test/log", "", "");
  EXPECT_EQ(r.status, 200) << r.body;
  return Json::parse(r.body, nullptr, false);
}

void Bridge::launch(const std::vector<std::string>& args, const std::string& cwd) {
  auto r = call("POST", "/test/launch", Json{{"args", args}, {"cwd", cwd}}.dump());
  EXPECT_EQ(r.status, 200) << r.body;
}

void Bridge::opener_fail(std::optional<std::string> text) {
  // A nullopt argument sends JSON null as "fail".
  auto r = call("POST", "/test/opener", Json{{"fail", text ? Json(*text) : Json()}}.dump());
  EXPECT_EQ(r.status, 200) << r.body;
}

}  // namespace orvanel::test
