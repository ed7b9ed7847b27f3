/*
 * Runs one saved request from the command line. The request file is found either directly by path
 * or by a name search over the scanned workspace (flatten_requests feeding match_request). It is
 * then resolved with the environment, overrides and secret blanking, stripped of its scripts, sent
 * once, and printed as text or JSON. Every failure before the response exists goes through fail
 * and gives exit code 2. Once a response exists, its status alone chooses 0 or 1.
 */
#include "cli/run.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/ascii.hpp"
#include "cli/output.hpp"
#include "cli/run_send.hpp"
#include "store/naming.hpp"
#include "store/scan.hpp"
#include "url/encode.hpp"
#include "vars/template.hpp"

namespace orvanel::cli {

namespace fs = std::filesystem;
namespace ws = orvanel::workspace;

namespace {

constexpr std::string_view kRequestSuffix = ".request.yaml";

bool names_regular_file(const fs::path& p) {
  if (p.empty()) return false;
  std::error_code ec;
  // The error_code overload makes a missing or unreadable path give false instead of throwing.
  return fs::is_regular_file(p, ec);  // follows links
}

// The file name of `path` without ".request.yaml"; "" when there is no file
// name or it is not UTF-8.
std::string file_stem_text(const std::string& path) {
  std::string name = fs::path(path).filename().string();
  // A file name that is not UTF-8 gives no stem, so only the name comparisons can match that
  // entry.
  if (!url::is_valid_utf8(name)) return std::string();
  if (name.size() >= kRequestSuffix.size() &&
      name.compare(name.size() - kRequestSuffix.size(), kRequestSuffix.size(), kRequestSuffix) == 0)
    name.resize(name.size() - kRequestSuffix.size());
  return name;
}

void flatten_into(const std::vector<ws::TreeNode>& nodes, std::vector<RequestEntry>& out) {
  for (const auto& node : nodes) {
    if (const auto* f = std::get_if<ws::TreeNode::Folder>(&node.value)) {
      flatten_into(f->nodes, out);
    } else if (const auto* r = std::get_if<ws::TreeNode::Request>(&node.value)) {
      // Entries keep tree order, so the names in an ambiguity message follow that order too.
      out.push_back({r->name, r->path});
    }
  }
}

}  // namespace

std::vector<RequestEntry> flatten_requests(const std::vector<ws::TreeNode>& nodes) {
  std::vector<RequestEntry> out;
  flatten_into(nodes, out);
  return out;
}

std::optional<fs::path> find_request_path(std::string_view argument, const fs::path& root) {
  const fs::path arg{std::string(argument)};
  // The argument is tried first as a path from the working folder, so a local file wins over one
  // under the root.
  if (names_regular_file(arg)) return arg;
  // An absolute argument replaces the root here.
  if (fs::path joined = root / arg; names_regular_file(joined)) return joined;
  // For example, argument "auth/login" with root "/ws" tries "/ws/auth/login.request.yaml".
  if (fs::path with_suffix = root / fs::path(std::string(argument) + std::string(kRequestSuffix));
      names_regular_file(with_suffix))
    return with_suffix;
  return std::nullopt;
}

std::expected<std::string, std::string> match_request(const std::vector<RequestEntry>& entries,
                                                      std::string_view argument, const fs::path& root) {
  // The argument's slug is computed once. An entry is added once, even when more than one of its
  // three tests holds.
  const std::string q = store::slugify(argument);
  std::vector<const RequestEntry*> matches;
  for (const auto& e : entries) {
    if (base::ascii_iequals(e.name, argument) || store::slugify(e.name) == q || file_stem_text(e.path) == q)
      matches.push_back(&e);
  }
  if (matches.empty())
    return std::unexpected("no request matching `" + std::string(argument) + "` in " + root.string());
  // Several matches are refused rather than resolved to the first one.
  if (matches.size() > 1) {
    std::string names;
    for (const auto* m : matches) {
      if (!names.empty()) names.append(", ");
      names.append(m->name);
    }
    return std::unexpected("`" + std::string(argument) + "` is ambiguous \u2014 matches: " + names);
  }
  return matches.front()->path;
}

std::string response_text(const ws::HttpResponseData& r) {
  std::string out;
  out.append(std::to_string(r.status)).append(" ").append(r.status_text);
  out.append("  \u00b7  ").append(std::to_string(r.timing_ms)).append(" ms");
  out.append("  \u00b7  ").append(r.final_url).append("\n\n");
  for (const auto& h : r.headers) out.append(h.key).append(": ").append(h.value).append("\n");
  out.append("\n");
  // The text body is printed unless the body came only as base64; an empty text body with no
  // base64 still gets its line feed.
  if (!r.body_base64 || !r.body.empty()) {
    out.append(r.body).append("\n");
  } else {
    out.append("[binary body \u2014 ").append(std::to_string(r.size_bytes)).append(" bytes \u2014 use --json for base64]\n");
  }
  return out;
}

std::expected<std::string, std::string> response_json(const ws::HttpResponseData& r,
                                                      const std::vector<std::string>& redacted_vars) {
  using J = nlohmann::ordered_json;
  try {
    J doc = J::object();
    doc["status"] = r.status;
    doc["statusText"] = r.status_text;
    doc["timingMs"] = r.timing_ms;
    doc["finalUrl"] = r.final_url;
    doc["httpVersion"] = r.http_version;
    J headers = J::array();
    for (const auto& h : r.headers) {
      J row = J::object();
      row["key"] = h.key;
      row["value"] = h.value;
      row["enabled"] = h.enabled;
      headers.push_back(std::move(row));
    }
    doc["headers"] = std::move(headers);
    // Absent optionals are written as null, not left out, so every response has the same keys.
    doc["contentType"] = r.content_type ? J(*r.content_type) : J(nullptr);
    doc["sizeBytes"] = r.size_bytes;
    doc["body"] = r.body;
    doc["bodyBase64"] = r.body_base64 ? J(*r.body_base64) : J(nullptr);
    J redacted = J::array();
    for (const auto& name : redacted_vars) redacted.push_back(name);
    doc["redactedVars"] = std::move(redacted);
    // Strict: text that is not UTF-8 is refused rather than altered.
    std::string out = doc.dump(2, ' ', false, J::error_handler_t::strict);
    out.push_back('\n');
    return out;
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

int run_run(const CliOptions& options) {
  // 1. The request argument (the dispatcher has checked that there is one).
  if (options.positionals.empty()) return fail("run needs a <request> (path or name)");
  const std::string& argument = options.positionals.front();

  // 2. The workspace root.
  auto root = cli_workspace_root(options.workspace);
  if (!root) return fail(root.error());

  // 3. A file named directly, else 4. the name search over the scanned tree.
  fs::path request_path;
  if (auto direct = find_request_path(argument, *root)) {
    request_path = *direct;
  } else {
    auto loaded = store::load_workspace(*root);
    if (!loaded) return fail(loaded.error().text());
    auto found = match_request(flatten_requests(loaded->nodes), argument, *root);
    if (!found) return fail(found.error());
    request_path = *found;
  }

  // 5. Resolution: overrides in argument order, a later pair replacing an earlier one.
  std::map<std::string, std::string> overrides;
  for (const auto& [key, value] : options.vars) overrides[key] = value;
  // The resolution works on absolute paths ("workspaceDir", the folder chain).
  auto absolute = [](const fs::path& p) {
    std::error_code ec;
    auto a = fs::absolute(p, ec);
    // If fs::absolute fails or the path is empty, the path is used as given.
    return ec || p.empty() ? p : a;
  };
  auto resolved = resolve_for_run(absolute(*root), absolute(request_path), options.env, overrides, options.no_secrets);
  if (!resolved) return fail(resolved.error());
  ws::HttpRequestSpec spec = std::move(resolved->spec);

  // 6. Scripts never run here.
  bool has_script = !vars::trim_white_space(spec.pre_script).empty() ||
                    !vars::trim_white_space(spec.post_script).empty();
  // In JSON mode no note is written; the blanked names reach the output through redactedVars
  // instead.
  if (has_script && !options.json) note("pre/post request scripts are not run headless");
  // The scripts are cleared in both modes, so the send never sees them.
  spec.pre_script.clear();
  spec.post_script.clear();

  // 7. Blanked secret variables.
  const auto& blanked = resolved->blanked;
  if (!blanked.empty() && !options.json) {
    std::string names;
    for (const auto& n : blanked) {
      if (!names.empty()) names.append(", ");
      names.append(n);
    }
    note("secret vars blanked (--no-secrets): " + names);
  }

  // 8-9. One request, blocking on this thread.
  auto response = send_for_run(spec);
  if (!response) return fail(response.error());

  // 11. The exit code follows the status alone.
  const int code = (response->status >= 200 && response->status <= 299) ? 0 : 1;

  // 10. Output.
  if (!options.json) {
    // A failed write in text mode is not reported; the exit code still comes from the status.
    write_all(stdout, response_text(*response));
    return code;
  }
  auto json = response_json(*response, blanked);
  if (!json) return fail("serializing response: " + json.error());
  // errno from the failed fwrite or fflush supplies the reason.
  if (!write_all(stdout, *json)) return fail(std::string("writing response: ") + std::strerror(errno));
  return code;
}

}  // namespace orvanel::cli
