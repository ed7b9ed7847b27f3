#pragma once
// The two services `orvanel run` leans on, behind one narrow seam: resolving a
// stored request headlessly, and sending the resolved request once.
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "workspace/records.hpp"

namespace orvanel::cli {

struct ResolvedRun {
  workspace::HttpRequestSpec spec;
  std::vector<std::string> blanked;  // secret variables blanked by --no-secrets, in order
};

// The request file resolved against the workspace at `root`: the environment
// named `env` (exact name), `overrides` winning over every scope, no value
// script run, and with `blank_secrets` every secret value replaced by "".
std::expected<ResolvedRun, std::string> resolve_for_run(const std::filesystem::path& root,
                                                        const std::filesystem::path& request_path,
                                                        const std::optional<std::string>& env,
                                                        const std::map<std::string, std::string>& overrides,
                                                        bool blank_secrets);

// Sends `spec` once and waits for the response; scripts are hidden from secrets.
std::expected<workspace::HttpResponseData, std::string> send_for_run(const workspace::HttpRequestSpec& spec);

}  // namespace orvanel::cli
