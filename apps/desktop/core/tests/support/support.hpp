#pragma once
#include <cstdint>
// Shared test helpers: temporary folders, environment variables, pipes and
// running a real program.
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvanel::test {

// A fresh folder under the system temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Writes a file below the folder (parents created) and returns its path.
  std::filesystem::path write(const std::string& relative, const std::string& content) const;
  std::string read(const std::string& relative) const;

 private:
  std::filesystem::path path_;
};

// Sets (or, with nullptr, unsets) environment variables for the object's life and
// puts the old values back afterwards, in reverse order.
class ScopedEnv {
 public:
  ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> vars);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A pipe whose ends close with the object (or earlier, one by one).
struct Pipe {
  int r = -1, w = -1;
  Pipe();
  ~Pipe();
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  void close_read();
  void close_write();
  // Writes all of `s` to the write end (a test failure when that fails).
  void write(const std::string& s) const;
};

struct ProcResult {
  int code = -1;  // exit code, or 128 + signal
  std::string out;
  std::string err;
};

struct ProcOptions {
  std::optional<std::string> input;                       // written to standard input, then closed
  std::map<std::string, std::optional<std::string>> env;  // set (value) or unset (nullopt)
  std::optional<std::filesystem::path> cwd;
  int timeout_seconds = 60;
  // Run as this user and group, without supplementary groups (through Debian's
  // setpriv, for a test running as root).
  std::optional<std::pair<unsigned, unsigned>> user;
};

// Runs `argv` (argv[0] is the program path, no shell) and collects its output.
ProcResult run_process(const std::vector<std::string>& argv, const ProcOptions& opts = {});

// A TCP port on 127.0.0.1 that was free a moment ago.
std::uint16_t free_loopback_port();

// What an MCP client writes first on the server's standard input: the
// "initialize" request (id 0) and the "notifications/initialized" notice,
// one line each.
std::string mcp_handshake_lines();

// Runs the built orvanel executable with `args`.
ProcResult run_orvanel(const std::vector<std::string>& args, const ProcOptions& opts = {});

// A real program running beside the test, spoken to through its standard input
// and output; its standard error goes to /dev/null. Killed (SIGKILL) and reaped
// with the object when still running. `opts.input` and `timeout_seconds` are not
// used.
struct SpawnedChild;

class Spawned {
 public:
  explicit Spawned(const std::vector<std::string>& argv, const ProcOptions& opts = {});
  ~Spawned();
  Spawned(const Spawned&) = delete;
  Spawned& operator=(const Spawned&) = delete;

  // Writes all of `s` to the program's standard input (false once it is gone).
  bool write(const std::string& s);
  void close_input();
  // The next line of standard output without its "\n"; nullopt at the output's
  // end or when `timeout_ms` passes first.
  std::optional<std::string> read_line(int timeout_ms);
  void kill(int signal);
  int pid() const;
  // Waits for the end: the exit code, or 128 + signal.
  int wait();

 private:
  std::unique_ptr<SpawnedChild> child_;
  std::string buffered_;
  std::optional<int> status_;
};

// The built orvanel executable as a Spawned program.
std::unique_ptr<Spawned> spawn_orvanel(const std::vector<std::string>& args, const ProcOptions& opts = {});

}  // namespace orvanel::test
