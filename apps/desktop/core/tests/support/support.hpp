#pragma once
#include <cstdint>
// Shared test helpers: temporary folders, environment variables, pipes and
// running a real program.
#include <filesystem>
#include <initializer_list>
#include <map>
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
};

// Runs `argv` (argv[0] is the program path, no shell) and collects its output.
ProcResult run_process(const std::vector<std::string>& argv, const ProcOptions& opts = {});

// A TCP port on 127.0.0.1 that was free a moment ago.
std::uint16_t free_loopback_port();

// Runs the built orvanel executable with `args`.
ProcResult run_orvanel(const std::vector<std::string>& args, const ProcOptions& opts = {});

}  // namespace orvanel::test
