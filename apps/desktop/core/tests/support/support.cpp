/*
 * Process and file helpers for tests. ScopedEnv and Pipe undo their changes when destroyed, and
 * TempDir removes its folder even after a test made it read-only. run_process runs a program to
 * the end. Spawned keeps a program running so a test can write to it, read its lines and reap it.
 * Both build their spawn spec the same way, with the optional user switch and extra environment.
 */
#include "support/support.hpp"

#include <gtest/gtest.h>

#include "base/process.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <unistd.h>


namespace orvanel::test {
namespace fs = std::filesystem;

// Each name's old value is saved before it is set; a null value unsets the name.
ScopedEnv::ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> vars) {
  for (auto [name, value] : vars) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  // Restoring in reverse makes a name listed twice end at its value from before the first entry.
  // For example, {A=1, A=2} saves (A, old) then (A, "1"), and the reverse restore ends at old.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
    else ::unsetenv(it->first.c_str());
  }
}

Pipe::Pipe() {
  int fds[2];
  // Both ends are close-on-exec, so spawned programs do not inherit them.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  r = fds[0];
  w = fds[1];
}

Pipe::~Pipe() {
  close_read();
  close_write();
}

void Pipe::close_read() {
  if (r >= 0) ::close(r), r = -1;
}

void Pipe::close_write() {
  if (w >= 0) ::close(w), w = -1;
}

void Pipe::write(const std::string& s) const {
  size_t done = 0;
  while (done < s.size()) {
    auto n = ::write(w, s.data() + done, s.size() - done);
    // Handles partial writes; a failed write ends the call through the fatal assertion, leaving
    // the rest unwritten.
    ASSERT_GT(n, 0);
    done += static_cast<size_t>(n);
  }
}

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "orvanel-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // path_ holds the resolved path, free of any symlink in the temp directory's path.
  path_ = fs::canonical(tmpl);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; make them removable first.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Symlinks are skipped so no folder outside the tree is changed; owner_all lets remove_all
    // enter and delete every folder.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  // Errors land in ec, so the destructor never throws.
  fs::remove_all(path_, ec);
}

fs::path TempDir::write(const std::string& relative, const std::string& content) const {
  fs::path p = path_ / relative;
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << content;
  return p;
}

// A file that cannot be opened reads as an empty string.
std::string TempDir::read(const std::string& relative) const {
  std::ifstream f(path_ / relative, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

namespace {

// The spec of `argv` as `opts` asks for it to be started.
base::SpawnSpec spawn_spec(const std::vector<std::string>& argv, const ProcOptions& opts) {
  base::SpawnSpec spec;
  // With a user, setpriv switches uid and gid and drops supplementary groups; "--" keeps the
  // program's own arguments from being read as setpriv options.
  if (opts.user)
    spec.argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(opts.user->first),
                 "--regid=" + std::to_string(opts.user->second), "--clear-groups", "--"};
  spec.argv.insert(spec.argv.end(), argv.begin(), argv.end());
  for (const auto& [k, v] : opts.env) spec.env.emplace_back(k, v);
  spec.cwd = opts.cwd;
  // Standard input is always a pipe, fed from ProcOptions::input or left empty.
  spec.in = base::Stdio::Pipe;
  return spec;
}

}  // namespace

ProcResult run_process(const std::vector<std::string>& argv, const ProcOptions& opts) {
  auto out = base::run(spawn_spec(argv, opts),
                       base::RunOptions{opts.input.value_or(""), std::chrono::seconds(opts.timeout_seconds)});
  // A program that cannot be started reads as a shell's "cannot execute".
  if (!out) return ProcResult{127, "", out.error().message()};
  return ProcResult{out->status.shell_code(), std::move(out->out), std::move(out->err)};
}

ProcResult run_orvanel(const std::vector<std::string>& args, const ProcOptions& opts) {
  std::vector<std::string> argv{ORVANEL_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv, opts);
}

struct SpawnedChild {
  base::Child child;
};

Spawned::Spawned(const std::vector<std::string>& argv, const ProcOptions& opts) {
  base::SpawnSpec spec = spawn_spec(argv, opts);
  // Spawned programs have standard error discarded; only standard output can be read.
  spec.err = base::Stdio::Null;
  auto started = base::spawn(spec);
  if (!started) throw std::runtime_error("cannot start " + argv.at(0) + ": " + started.error().message());
  child_ = std::make_unique<SpawnedChild>(SpawnedChild{std::move(*started)});
}

Spawned::~Spawned() {
  // Kills and reaps only when wait() has not already recorded a status.
  if (!status_) {
    kill(SIGKILL);
    wait();
  }
}

bool Spawned::write(const std::string& s) { return child_->child.write_stdin(s).has_value(); }

void Spawned::close_input() { child_->child.close_stdin(); }

// Returns a buffered line first. One read may bring several lines, and the rest stay in buffered_
// for later calls. A trailing part without a newline is never returned. EINTR retries within the
// same deadline; timeout, end of file or error give none.
std::optional<std::string> Spawned::read_line(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  const int fd = child_->child.stdout_fd();
  for (;;) {
    if (auto nl = buffered_.find('\n'); nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || fd < 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    int rc = ::poll(&p, 1, static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return std::nullopt;
    char buf[65536];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    buffered_.append(buf, static_cast<size_t>(n));
  }
}

void Spawned::kill(int signal) {
  // Once wait() has reaped the program, its pid may belong to another process, so no signal is
  // sent then.
  if (!status_) (void)child_->child.kill(signal);
}

int Spawned::pid() const { return child_->child.pid(); }

int Spawned::wait() {
  if (!status_) {
    auto status = child_->child.wait();
    // A failed wait is cached as -1, so later calls return the same code.
    status_ = status ? status->shell_code() : -1;
  }
  return *status_;
}

std::unique_ptr<Spawned> spawn_orvanel(const std::vector<std::string>& args, const ProcOptions& opts) {
  std::vector<std::string> argv{ORVANEL_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  return std::make_unique<Spawned>(argv, opts);
}

std::string mcp_handshake_lines() {
  // Two newline-ended JSON-RPC messages: initialize with id 0, then the initialized notification.
  return R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
         R"("capabilities":{},"clientInfo":{"name":"test","version":"1"}}})"
         "\n"
         R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
         "\n";
}

std::uint16_t free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  std::uint16_t port = 0;
  // Binding port 0 lets the kernel pick a port. The socket is closed before returning, so nothing
  // holds the port afterwards; the result is 0 when the socket, bind or getsockname fails.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

}  // namespace orvanel::test
