#pragma once
// Child processes started with an argument list (never through a shell), with
// pipes to their standard input and output.
//
// A bare program name (no "/") is looked up only in the absolute folders of PATH;
// empty and relative PATH entries (which would mean the current folder) are
// skipped, so a program is never picked up from the working folder by accident.
// The child receives no descriptor of ours but its standard streams.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace orvanel::base {

struct SpawnOptions {
  std::string program;                                   // a path, or a bare name looked up on PATH
  std::vector<std::string> args;                         // argv[1..], unchanged
  std::vector<std::pair<std::string, std::string>> env;  // set on top of the inherited environment, in order
  bool pipe_stdin = false;                               // else inherited
  bool pipe_stdout = false;                              // else inherited
  // Standard error is always inherited.
};

// The file a program name names: itself when it holds a "/", else the first
// executable regular file of that name in an absolute PATH folder. The error is
// the system's text ("No such file or directory").
std::expected<std::string, std::string> find_program(const std::string& program);

class ChildProcess {
 public:
  // Starts the program. The error is the system's text of why it could not start.
  static std::expected<ChildProcess, std::string> spawn(const SpawnOptions& options);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Ends the child as stop() does.
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // The parent's ends of the pipes (-1 when not piped). They stay owned here.
  int stdin_fd() const { return stdin_fd_; }
  int stdout_fd() const { return stdout_fd_; }

  // Closes the child's standard input.
  void close_stdin();
  // Waits for the child to exit and returns its exit code (128 + signal when it was
  // killed); with a limit, nullopt when it is still running then.
  std::optional<int> wait(std::optional<std::chrono::milliseconds> limit = std::nullopt);
  // Closes standard input, gives the child `grace` to exit by itself, then kills it,
  // and reaps it. Returns the exit status as wait() does. Safe to call twice.
  int stop(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

 private:
  ChildProcess() = default;
  void release();
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  std::optional<int> status_;
};

}  // namespace orvanel::base
