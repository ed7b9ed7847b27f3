#pragma once
// The command line: `orvanel run`, `ls`/`list`, `mcp`, help and version.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvanel::cli {

inline constexpr const char* kCliVersion = "0.3.0";

struct CliOptions {
  std::vector<std::string> positionals;
  std::optional<std::string> workspace;
  std::optional<std::string> env;
  std::vector<std::pair<std::string, std::string>> vars;
  bool no_secrets = false;
  bool json = false;
  bool allow_write = false;
};

// The usage text, 24 lines, each ended by a line feed.
const std::string& usage_text();

// Parses the arguments after the command word; the error is the message to report.
std::expected<CliOptions, std::string> parse_cli_options(const std::vector<std::string>& args);

// The workspace root of `run` and `ls`: the `--workspace` value as given (error texts
// name it so; `run` makes it absolute for the resolution itself), else the root of the
// active-workspace pointer, else the error "no workspace — open one in Orvanel, or pass
// --workspace <dir>".
std::expected<std::filesystem::path, std::string> cli_workspace_root(const std::optional<std::string>& workspace);

// Handles a command word. `args` is the whole argument list, the program path first.
// Returns (handled, exit code); when not handled nothing was written.
std::pair<bool, int> run_cli(const std::vector<std::string>& args);

}  // namespace orvanel::cli
