/*
 * Starts child processes with posix_spawn and records each unreaped pid, with whether it leads its
 * own group, in a process-wide set under a mutex. Child owns the pid and the parent's pipe ends.
 * spawn sets up the pipes, /dev/null, signal defaults and the group, resolves the program, and
 * registers the pid while it still holds the lock. wait and try_wait learn of the end with waitid
 * and WNOWAIT, so the pid cannot be reused yet; reap then removes it from the set before waitpid
 * frees it. finish polls the pipes until all are closed or the deadline passes, then waits.
 */
#include "base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

extern char** environ;

namespace orvanel::base {
namespace {

std::error_code sys(int e) { return std::error_code(e, std::generic_category()); }

// Setting -1 makes a second close of the same descriptor do nothing.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Owns a pipe's two ends until they are handed on.
struct PipePair {
  int r = -1, w = -1;
  // Closes whichever ends spawn did not move out, on every early return.
  ~PipePair() {
    close_fd(r);
    close_fd(w);
  }
};

// A write that reports a closed reader as EPIPE instead of raising SIGPIPE in
// the process: SIGPIPE is blocked in this thread for the write, and one that
// the write raised is taken off the pending set again.
ssize_t write_no_sigpipe(int fd, const char* data, size_t size) {
  sigset_t pipe_set, old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  ::sigpending(&pending);
  // A SIGPIPE that was already pending belongs to someone else, so it is left alone; only one this
  // write raised is consumed.
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  ::pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  ssize_t n;
  do {
    n = ::write(fd, data, size);
  } while (n < 0 && errno == EINTR);
  // Saved because sigtimedwait and pthread_sigmask may change errno.
  const int saved = errno;
  if (n < 0 && saved == EPIPE && !was_pending) {
    const timespec zero{0, 0};
    // A zero timeout only takes a pending signal and never waits.
    while (::sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  errno = saved;
  return n;
}

ExitStatus decode_status(int status) {
  ExitStatus s;
  // A status that is neither an exit nor a signal keeps code -1 and signal 0.
  if (WIFEXITED(status)) s.code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) s.signal = WTERMSIG(status);
  return s;
}

// The child's environment: the caller's, with the spec's changes.
std::vector<std::string> child_environment(const SpawnSpec& spec) {
  // The map gives lookups, and order keeps each key at its first position in environ. For environ
  // A=1,B=2 and the changes B removed and C=3, the result is A=1, C=3.
  std::map<std::string, std::string> vars;
  std::vector<std::string> order;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    auto eq = kv.find('=');
    // An entry without '=' is kept with an empty value and comes out as "KEY=".
    std::string key(eq == std::string_view::npos ? kv : kv.substr(0, eq));
    if (!vars.count(key)) order.push_back(key);
    vars[key] = eq == std::string_view::npos ? std::string() : std::string(kv.substr(eq + 1));
  }
  for (const auto& [key, value] : spec.env) {
    if (value) {
      if (!vars.count(key)) order.push_back(key);
      vars[key] = *value;
    } else {
      vars.erase(key);
    }
  }
  std::vector<std::string> out;
  out.reserve(order.size());
  for (const auto& key : order) {
    auto it = vars.find(key);
    // Keys that were removed stay in order but are skipped here.
    if (it != vars.end()) out.push_back(key + "=" + it->second);
  }
  return out;
}

// The children started here that have not been reaped: a pid stays in this set
// from its start until just before it is reaped, so that a kill through the set
// can never reach a reused pid.
struct RunningChildren {
  std::mutex mutex;
  std::map<pid_t, bool> own_group;
};

RunningChildren& running_children() {
  // Never deleted, so the set is still usable by threads that run during static destruction.
  static auto* children = new RunningChildren;  // outlives every thread that may still spawn
  return *children;
}

void signal_child(pid_t pid, bool group, int sig) {
  // A negative pid signals the whole group; the leader is then signaled by pid as well. Errors are
  // ignored.
  if (group) ::kill(-pid, sig);
  ::kill(pid, sig);
}

// Waits for the process to end without reaping it (blocking, or only a look).
// True once it has ended.
std::expected<bool, std::error_code> wait_for_end(pid_t pid, bool block) {
  siginfo_t info{};
  int r;
  do {
    // WNOWAIT leaves the child waitable, so its pid stays reserved. With WNOHANG, a running child
    // leaves si_pid at the zero it was initialised to.
    r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
  } while (r < 0 && errno == EINTR);
  if (r < 0) return std::unexpected(sys(errno));
  return info.si_pid != 0;
}

struct FileActions {
  posix_spawn_file_actions_t a;
  FileActions() { posix_spawn_file_actions_init(&a); }
  ~FileActions() { posix_spawn_file_actions_destroy(&a); }
};

struct Attr {
  posix_spawnattr_t a;
  Attr() { posix_spawnattr_init(&a); }
  ~Attr() { posix_spawnattr_destroy(&a); }
};

}  // namespace

// The moved-from Child gets -1 everywhere, so its destructor does nothing.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      own_group_(other.own_group_),
      in_(std::exchange(other.in_, -1)),
      out_(std::exchange(other.out_, -1)),
      err_(std::exchange(other.err_, -1)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // Kills and reaps whatever this object held before it takes over the other's process.
    reset();
    pid_ = std::exchange(other.pid_, -1);
    own_group_ = other.own_group_;
    in_ = std::exchange(other.in_, -1);
    out_ = std::exchange(other.out_, -1);
    err_ = std::exchange(other.err_, -1);
  }
  return *this;
}

Child::~Child() { reset(); }

void Child::reset() {
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
  // pid_ is -1 after a reap, a move or default construction, so nothing is killed then.
  if (pid_ > 0) {
    signal_child(pid_, own_group_, SIGKILL);
    (void)wait();
    // Set here as well because wait leaves pid_ as it was when waitid fails.
    pid_ = -1;
  }
}

ExitStatus Child::reap() {
  int status = 0;
  {
    auto& children = running_children();
    std::lock_guard lock(children.mutex);
    // The pid leaves the set before waitpid frees it, so end_children can never signal a pid that
    // has been reused.
    children.own_group.erase(pid_);
  }
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return decode_status(status);
}

void Child::close_stdin() { close_fd(in_); }
void Child::close_stdout() { close_fd(out_); }
void Child::close_stderr() { close_fd(err_); }

std::expected<void, std::error_code> Child::write_stdin(std::string_view bytes) {
  if (in_ < 0) return std::unexpected(sys(EBADF));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write_no_sigpipe(in_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      // EAGAIN only arises once the caller has set O_NONBLOCK; poll with no timeout waits until
      // the pipe is writable, so the call still blocks until everything is written.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd p{in_, POLLOUT, 0};
        ::poll(&p, 1, -1);
        continue;
      }
      return std::unexpected(sys(errno));
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

std::expected<ExitStatus, std::error_code> Child::wait() {
  if (pid_ <= 0) return std::unexpected(sys(ECHILD));
  // The process is only looked at here, without reaping, so it stays in the set and can be killed
  // until reap.
  auto ended = wait_for_end(pid_, true);
  if (!ended) return std::unexpected(ended.error());
  return reap();
}

std::expected<std::optional<ExitStatus>, std::error_code> Child::try_wait() {
  if (pid_ <= 0) return std::unexpected(sys(ECHILD));
  auto ended = wait_for_end(pid_, false);
  if (!ended) return std::unexpected(ended.error());
  // A running process gives success with an empty optional, which is distinct from an error.
  if (!*ended) return std::optional<ExitStatus>{};
  return std::optional<ExitStatus>{reap()};
}

std::expected<void, std::error_code> Child::kill(int sig) {
  if (pid_ <= 0) return std::unexpected(sys(ESRCH));
  // The group signal's result is ignored; the leader's result decides.
  if (own_group_) ::kill(-pid_, sig);
  if (::kill(pid_, sig) != 0) return std::unexpected(sys(errno));
  return {};
}

void end_children() {
  auto& children = running_children();
  std::lock_guard lock(children.mutex);
  // Only signals; the owners' wait calls reap. Holding the lock keeps any pid from being reaped
  // meanwhile.
  for (const auto& [pid, group] : children.own_group) signal_child(pid, group, SIGKILL);
}

std::expected<std::string, std::error_code> find_program(const std::string& program) {
  if (program.empty()) return std::unexpected(sys(ENOENT));
  // A path with '/' is not checked here; posix_spawn reports its errors.
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  bool denied = false;
  std::size_t start = 0;
  // Using <= also visits the last segment after the final colon; setting start past the end stops
  // the loop. For "/a::/b" the segments are "/a", "" and "/b".
  while (start <= dirs.size()) {
    auto colon = dirs.find(':', start);
    std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    start = colon == std::string::npos ? dirs.size() + 1 : colon + 1;
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate = dir + (dir.back() == '/' ? "" : "/") + program;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    // A file that exists but is not an executable regular file makes the final error EACCES rather
    // than ENOENT.
    if (::access(candidate.c_str(), F_OK) == 0) denied = true;
  }
  return std::unexpected(sys(denied ? EACCES : ENOENT));
}

std::expected<Child, std::error_code> spawn(const SpawnSpec& spec) {
  if (spec.argv.empty() || spec.argv[0].empty()) return std::unexpected(sys(ENOENT));

  PipePair pipes[3];
  const Stdio modes[3] = {spec.in, spec.out, spec.err};
  FileActions actions;
  for (int fd = 0; fd < 3; ++fd) {
    if (modes[fd] == Stdio::Pipe) {
      int p[2];
      // Both ends are close-on-exec, and dup2 onto 0 to 2 clears that flag in the child. The child
      // gets the read end for stdin and the write end for the output streams.
      if (::pipe2(p, O_CLOEXEC) != 0) return std::unexpected(sys(errno));
      pipes[fd].r = p[0];
      pipes[fd].w = p[1];
      const int child_end = fd == 0 ? p[0] : p[1];
      posix_spawn_file_actions_adddup2(&actions.a, child_end, fd);
    } else if (modes[fd] == Stdio::Null) {
      // Inherit adds no action, so the child keeps the caller's descriptor.
      posix_spawn_file_actions_addopen(&actions.a, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
  // Nothing else of ours reaches the child: a descriptor opened without close-on-exec
  // (a library's socket, say) would otherwise stay open as long as the child runs.
  posix_spawn_file_actions_addclosefrom_np(&actions.a, 3);
  if (spec.cwd) posix_spawn_file_actions_addchdir_np(&actions.a, spec.cwd->c_str());

  // The child starts with no signal blocked and every signal at its default,
  // whatever this process ignores (SIGPIPE, for one).
  Attr attr;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // SIGKILL and SIGSTOP are taken out because their disposition cannot be changed.
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&attr.a, &none);
  posix_spawnattr_setsigdefault(&attr.a, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (spec.own_group) {
    // A group of 0 makes the child's own pid its group id.
    posix_spawnattr_setpgroup(&attr.a, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr.a, flags);

  // A copy is made because posix_spawn needs non-const char pointers while spec is const.
  std::vector<std::string> args = spec.argv;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = child_environment(spec);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Resolved before the lock is taken; on failure the pipes are closed by the PipePair
  // destructors.
  auto file = find_program(spec.argv[0]);
  if (!file) return std::unexpected(file.error());
  pid_t pid = -1;
  Child child;
  {
    // Registered before any other thread can kill the set, reaped only after it leaves it.
    auto& children = running_children();
    std::lock_guard lock(children.mutex);
    int rc = ::posix_spawn(&pid, file->c_str(), &actions.a, &attr.a, argv.data(), envp.data());
    // posix_spawn returns its error number; it does not use errno.
    if (rc != 0) return std::unexpected(sys(rc));
    children.own_group[pid] = spec.own_group;
  }
  child.pid_ = pid;
  child.own_group_ = spec.own_group;
  // Only the parent's ends move into the Child. The child's ends close when pipes goes out of
  // scope, so the parent sees EOF once the child exits.
  if (modes[0] == Stdio::Pipe) child.in_ = std::exchange(pipes[0].w, -1);
  if (modes[1] == Stdio::Pipe) child.out_ = std::exchange(pipes[1].r, -1);
  if (modes[2] == Stdio::Pipe) child.err_ = std::exchange(pipes[2].r, -1);
  return child;
}

std::expected<RunOutput, std::error_code> finish(Child& child, const RunOptions& options) {
  RunOutput result;
  size_t written = 0;
  if (child.stdin_fd() >= 0) {
    // Empty input closes stdin at once so the child sees EOF. Otherwise stdin is made non-blocking
    // so a full pipe cannot stall the reading of the outputs.
    if (options.input.empty()) child.close_stdin();
    else ::fcntl(child.stdin_fd(), F_SETFL, ::fcntl(child.stdin_fd(), F_GETFL) | O_NONBLOCK);
  }
  const auto deadline = options.time_limit ? std::optional(std::chrono::steady_clock::now() + *options.time_limit)
                                           : std::nullopt;
  char buf[65536];
  // stdout and stderr close on EOF, and stdin closes once all input is written or the write fails.
  while (child.stdin_fd() >= 0 || child.stdout_fd() >= 0 || child.stderr_fd() >= 0) {
    pollfd fds[3];
    int n = 0, iin = -1, iout = -1, ierr = -1;
    if (child.stdin_fd() >= 0) { fds[n] = {child.stdin_fd(), POLLOUT, 0}; iin = n++; }
    if (child.stdout_fd() >= 0) { fds[n] = {child.stdout_fd(), POLLIN, 0}; iout = n++; }
    if (child.stderr_fd() >= 0) { fds[n] = {child.stderr_fd(), POLLIN, 0}; ierr = n++; }
    int wait_ms = -1;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        result.timed_out = true;
        (void)child.kill(SIGKILL);
        break;
      }
      // duration_cast truncates, so 1 is added: 2.7 ms left gives 2 and a wait of 3, so poll does
      // not wake just before the deadline and spin. The value is capped at 2^30 to fit an int.
      wait_ms = static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30));
    }
    int rc = ::poll(fds, static_cast<nfds_t>(n), wait_ms);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(sys(errno));
    }
    auto drain = [&](int idx, int fd, std::string& into, void (Child::*close)()) -> std::expected<void, std::error_code> {
      // POLLHUP and POLLERR are read too, so the read returning 0 is seen and the stream is
      // closed.
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return {};
      ssize_t k;
      do {
        k = ::read(fd, buf, sizeof buf);
      } while (k < 0 && errno == EINTR);
      if (k > 0) into.append(buf, static_cast<size_t>(k));
      else if (k == 0) (child.*close)();
      else if (errno != EAGAIN) return std::unexpected(sys(errno));
      return {};
    };
    if (auto r = drain(iout, child.stdout_fd(), result.out, &Child::close_stdout); !r) return std::unexpected(r.error());
    if (auto r = drain(ierr, child.stderr_fd(), result.err, &Child::close_stderr); !r) return std::unexpected(r.error());
    if (iin >= 0 && (fds[iin].revents & (POLLOUT | POLLERR | POLLHUP))) {
      // The rest of the input is written; on a non-blocking pipe this may be a partial write.
      ssize_t k = write_no_sigpipe(child.stdin_fd(), options.input.data() + written, options.input.size() - written);
      if (k > 0) written += static_cast<size_t>(k);
      if (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        const int e = errno;
        child.close_stdin();
        // The child stopped reading: what it printed still counts, but a lost
        // input is the caller's failure.
        if (e != EPIPE) return std::unexpected(sys(e));
      } else if (written == options.input.size()) {
        child.close_stdin();
      }
    }
  }
  // These closes do nothing when the descriptor is already closed; after a timeout some may still
  // be open.
  child.close_stdin();
  child.close_stdout();
  child.close_stderr();
  auto status = child.wait();
  if (!status) return std::unexpected(status.error());
  result.status = *status;
  return result;
}

std::expected<RunOutput, std::error_code> run(const SpawnSpec& spec, const RunOptions& options) {
  auto child = spawn(spec);
  if (!child) return std::unexpected(child.error());
  // A failure from spawn is returned unchanged.
  return finish(*child, options);
}

}  // namespace orvanel::base
