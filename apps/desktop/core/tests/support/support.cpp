#include "support/support.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orvanel::test {
namespace fs = std::filesystem;

ScopedEnv::ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> vars) {
  for (auto [name, value] : vars) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
    else ::unsetenv(it->first.c_str());
  }
}

Pipe::Pipe() {
  int fds[2];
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
    ASSERT_GT(n, 0);
    done += static_cast<size_t>(n);
  }
}

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "orvanel-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = fs::canonical(tmpl);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; make them removable first.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

fs::path TempDir::write(const std::string& relative, const std::string& content) const {
  fs::path p = path_ / relative;
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << content;
  return p;
}

std::string TempDir::read(const std::string& relative) const {
  std::ifstream f(path_ / relative, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

namespace {

// Environment strings of the child: this process's, changed as `opts` asks.
std::vector<std::string> child_environment(const ProcOptions& opts) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : opts.env) {
    if (v) env[k] = *v; else env.erase(k);
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// In the forked child, once its descriptors are in place: folder, user, exec.
[[noreturn]] void start_child(const ProcOptions& opts, std::vector<char*>& args, std::vector<char*>& envp) {
  if (opts.cwd && ::chdir(opts.cwd->c_str()) != 0) _exit(127);
  if (opts.user) {
    if (::setgroups(0, nullptr) != 0 && ::geteuid() == 0) _exit(126);
    if (::setgid(opts.user->second) != 0 || ::setuid(opts.user->first) != 0) _exit(126);
  }
  ::signal(SIGPIPE, SIG_DFL);
  ::execve(args[0], args.data(), envp.data());
  _exit(127);
}

}  // namespace

ProcResult run_process(const std::vector<std::string>& argv, const ProcOptions& opts) {
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC))
    throw std::runtime_error("pipe failed");

  // Build the child's environment before forking.
  std::vector<std::string> env_strings = child_environment(opts);
  std::vector<std::string> argv_copy = argv;
  auto envp = pointers(env_strings);
  auto args = pointers(argv_copy);

  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    start_child(opts, args, envp);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);

  ProcResult r;
  std::string input = opts.input.value_or("");
  size_t written = 0;
  int in_fd = in[1];
  if (input.empty()) { ::close(in_fd); in_fd = -1; }
  else ::fcntl(in_fd, F_SETFL, O_NONBLOCK);
  ::signal(SIGPIPE, SIG_IGN);

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(opts.timeout_seconds);
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    pollfd fds[3];
    int n = 0;
    int iout = -1, ierr = -1, iin = -1;
    if (out_open) { fds[n] = {out[0], POLLIN, 0}; iout = n++; }
    if (err_open) { fds[n] = {err[0], POLLIN, 0}; ierr = n++; }
    if (in_fd >= 0) { fds[n] = {in_fd, POLLOUT, 0}; iin = n++; }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) { ::kill(pid, SIGKILL); break; }
    int rc = ::poll(fds, n, static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    char buf[65536];
    auto drain = [&](int idx, int fd, bool& open, std::string& into) {
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t k = ::read(fd, buf, sizeof buf);
      if (k > 0) into.append(buf, static_cast<size_t>(k)); else open = false;
    };
    drain(iout, out[0], out_open, r.out);
    drain(ierr, err[0], err_open, r.err);
    if (iin >= 0 && (fds[iin].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t k = ::write(in_fd, input.data() + written, input.size() - written);
      if (k > 0) written += static_cast<size_t>(k);
      if (k < 0 || written == input.size()) { ::close(in_fd); in_fd = -1; }
    }
  }
  if (in_fd >= 0) ::close(in_fd);
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

ProcResult run_orvanel(const std::vector<std::string>& args, const ProcOptions& opts) {
  std::vector<std::string> argv{ORVANEL_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv, opts);
}

Spawned::Spawned(const std::vector<std::string>& argv, const ProcOptions& opts) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC)) throw std::runtime_error("pipe failed");
  std::vector<std::string> env_strings = child_environment(opts);
  std::vector<std::string> argv_copy = argv;
  auto envp = pointers(env_strings);
  auto args = pointers(argv_copy);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    start_child(opts, args, envp);
  }
  ::close(in[0]);
  ::close(out[1]);
  in_ = in[1];
  out_ = out[0];
  ::signal(SIGPIPE, SIG_IGN);
}

Spawned::~Spawned() {
  if (!status_) {
    kill(SIGKILL);
    wait();
  }
  close_input();
  if (out_ >= 0) ::close(out_);
}

bool Spawned::write(const std::string& s) {
  size_t done = 0;
  while (in_ >= 0 && done < s.size()) {
    ssize_t n = ::write(in_, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return in_ >= 0;
}

void Spawned::close_input() {
  if (in_ >= 0) ::close(in_), in_ = -1;
}

std::optional<std::string> Spawned::read_line(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (auto nl = buffered_.find('\n'); nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || out_ < 0) return std::nullopt;
    pollfd fd{out_, POLLIN, 0};
    int rc = ::poll(&fd, 1, static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return std::nullopt;
    char buf[65536];
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    buffered_.append(buf, static_cast<size_t>(n));
  }
}

void Spawned::kill(int signal) {
  if (!status_ && pid_ > 0) ::kill(pid_, signal);
}

int Spawned::wait() {
  if (!status_) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return *status_;
}

std::unique_ptr<Spawned> spawn_orvanel(const std::vector<std::string>& args, const ProcOptions& opts) {
  std::vector<std::string> argv{ORVANEL_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  return std::make_unique<Spawned>(argv, opts);
}

}  // namespace orvanel::test
