#pragma once
// Child processes started with posix_spawn from an argument list (never a
// shell), with their standard streams connected to pipes or to /dev/null.
//
// A `Child` owns the process and the parent's ends of its pipes: the fds can be
// handed to an event loop (they are close-on-exec and blocking; set O_NONBLOCK
// when polling them from a loop), or `run` pumps them to the end. A `Child`
// that is destroyed while its process still runs kills it (SIGKILL) and reaps
// it, so no process outlives its owner. A child started as the leader of a
// process group of its own takes that group along whenever it is killed, so
// the programs it started in turn end with it. `end_children` kills every
// child that is still running, for a process that is about to end.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace orvanel::base {

enum class Stdio : unsigned char {
  Null,     // /dev/null
  Pipe,     // a pipe whose other end the parent holds
  Inherit,  // the caller's own stream
};

struct SpawnSpec {
  // argv[0] is the program: a name without "/" is looked up in the absolute
  // folders of the calling process's PATH (find_program); a text with "/" is used
  // as the path.
  std::vector<std::string> argv;
  // The calling process's environment is inherited whole; each entry here sets
  // (a value) or removes (nullopt) one variable in the child's copy.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  // The child's working folder; the caller's when unset.
  std::optional<std::filesystem::path> cwd;
  Stdio in = Stdio::Null;
  Stdio out = Stdio::Pipe;
  Stdio err = Stdio::Pipe;
  // The child leads a new process group, which every kill of it reaches.
  bool own_group = false;
};

// How a process ended.
struct ExitStatus {
  int code = -1;    // the exit code when it exited, else -1
  int signal = 0;   // the signal that ended it, else 0
  bool success() const { return signal == 0 && code == 0; }
  // The exit code, or 128 + the signal, as shells report it.
  int shell_code() const { return signal != 0 ? 128 + signal : code; }
};

class Child {
 public:
  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  // The parent's ends of the pipes, or -1 where the stream is not a pipe (or
  // was closed).
  int stdin_fd() const { return in_; }
  int stdout_fd() const { return out_; }
  int stderr_fd() const { return err_; }
  void close_stdin();
  void close_stdout();
  void close_stderr();

  // Writes all of `bytes` to the child's standard input (a blocking write; a
  // child that closed its input gives EPIPE, never a SIGPIPE).
  std::expected<void, std::error_code> write_stdin(std::string_view bytes);

  // Waits for the process to end (a blocking wait) and reaps it.
  std::expected<ExitStatus, std::error_code> wait();
  // The status when the process has ended (it is reaped then), nothing while it runs.
  std::expected<std::optional<ExitStatus>, std::error_code> try_wait();
  // Sends `sig` to a process that has not been reaped (and to its group when
  // it leads one).
  std::expected<void, std::error_code> kill(int sig);

 private:
  friend std::expected<Child, std::error_code> spawn(const SpawnSpec& spec);
  void reset();
  // Takes the ended process off the running children and reaps it.
  ExitStatus reap();
  pid_t pid_ = -1;
  bool own_group_ = false;
  int in_ = -1, out_ = -1, err_ = -1;
};

// The file a program name names: itself when it holds a "/", else the first
// executable regular file of that name in an absolute PATH folder. Empty and
// relative PATH entries (the current folder by another name) are skipped, so a
// program is never picked up from the working folder.
std::expected<std::string, std::error_code> find_program(const std::string& program);

// Starts the program. The child receives no descriptor of the caller's but its
// three standard streams. Fails with the system's error when a pipe cannot be
// made or the program cannot be started (not found, not executable, ...).
std::expected<Child, std::error_code> spawn(const SpawnSpec& spec);

struct RunOutput {
  ExitStatus status;
  std::string out;  // all of standard output (empty unless piped)
  std::string err;  // all of standard error (empty unless piped)
  bool timed_out = false;  // the deadline passed and the process (with its group, if it leads one) was killed
};

struct RunOptions {
  // Written to standard input, which is then closed; the spec's `in` must be Pipe.
  std::string input;
  // Without a time limit the process runs as long as it takes; with one it is
  // killed (SIGKILL) when the limit passes.
  std::optional<std::chrono::milliseconds> time_limit;
};

// spawn, then feeds the input and drains standard output and error together
// (so neither pipe can fill up and stall the child), then waits. Blocks the
// calling thread until the process has ended.
std::expected<RunOutput, std::error_code> run(const SpawnSpec& spec, const RunOptions& options = {});

// Kills (SIGKILL) every child started by `spawn` that has not been reaped yet,
// each with its group when it leads one. For the end of the process: children
// whose owners are still waiting for them see them end.
void end_children();

// Pumps an already started child as `run` does.
std::expected<RunOutput, std::error_code> finish(Child& child, const RunOptions& options = {});

}  // namespace orvanel::base
