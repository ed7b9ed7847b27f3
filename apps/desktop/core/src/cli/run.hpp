#pragma once
// `orvanel run <request>`: resolve one saved request of a workspace, send it
// once, print the response and turn its status into the exit code (0 for 2xx,
// 1 for any other status, 2 when nothing could be sent). Scripts never run and
// nothing is written into the workspace.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.hpp"
#include "workspace/records.hpp"

namespace orvanel::cli {

// One request of the workspace tree for the name search.
struct RequestEntry {
  std::string name;
  std::string path;  // the request file
};

// The requests of `nodes` in tree order (depth first, folders walked in place).
std::vector<RequestEntry> flatten_requests(const std::vector<workspace::TreeNode>& nodes);

// The request file named directly by `argument`, without a scan: the argument
// as a path (relative to the working folder), then `root` joined with it, then
// `root` joined with it plus ".request.yaml". Only existing regular files count
// (links followed).
std::optional<std::filesystem::path> find_request_path(std::string_view argument, const std::filesystem::path& root);

// The one entry whose name equals `argument` (ASCII letters without regard to
// case), whose name's slug equals the argument's slug, or whose file stem
// (the file name without ".request.yaml") equals that slug. Errors:
// "no request matching `{argument}` in {root}" and
// "`{argument}` is ambiguous — matches: {names joined with ", "}".
std::expected<std::string, std::string> match_request(const std::vector<RequestEntry>& entries,
                                                      std::string_view argument, const std::filesystem::path& root);

// The text form: "{status} {statusText}  ·  {timingMs} ms  ·  {finalUrl}", an
// empty line, one "key: value" line per header, an empty line, then the body
// and a line feed, or "[binary body — {sizeBytes} bytes — use --json for base64]"
// when the body only came as base64.
std::string response_text(const workspace::HttpResponseData& response);

// The JSON form, pretty with two spaces, ending in a line feed; members in the
// order status, statusText, timingMs, finalUrl, httpVersion, headers (key,
// value, enabled), contentType, sizeBytes, body, bodyBase64, redactedVars.
// The error is the serializer's reason.
std::expected<std::string, std::string> response_json(const workspace::HttpResponseData& response,
                                                      const std::vector<std::string>& redacted_vars);

// The whole command; returns the exit code. Output on standard output, errors
// and notes on standard error.
int run_run(const CliOptions& options);

}  // namespace orvanel::cli
