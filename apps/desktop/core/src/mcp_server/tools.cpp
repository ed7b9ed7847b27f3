/*
 * Tool handlers for browsing and authoring a workspace. Each call resolves its path arguments
 * through resolve_tool_path, reads the workspace or a single file fresh from the store, and wraps
 * its answer with tool_json_result. A bad argument becomes an invalid-params error: an escaping
 * path, a missing folder, an unknown environment or a secret variable. A store failure becomes an
 * internal error carrying the store's own text. Nothing is cached between calls, and the shared
 * server state is only read.
 */
#include "mcp_server/tools.hpp"

#include <algorithm>
#include <system_error>

#include "mcp_server/documents.hpp"
#include "store/environments.hpp"
#include "store/files.hpp"
#include "store/folders.hpp"
#include "store/history.hpp"
#include "store/layout.hpp"
#include "store/path_lock.hpp"
#include "store/requests.hpp"
#include "store/scan.hpp"
#include "vars/redact_records.hpp"

namespace orvanel::mcp_server {

namespace {

// Faults in the caller's arguments; the error carries a message and no data.
RpcError invalid_params(std::string message) { return RpcError{mcp::kInvalidParams, std::move(message), std::nullopt}; }
// Store failures, reported with the text of the StoreError.
RpcError internal(const store::StoreError& e) { return RpcError{mcp::kInternalError, e.text(), std::nullopt}; }

// An absent value becomes JSON null, so the key stays in the result instead of being left out.
Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json variables_json(const std::vector<workspace::Variable>& variables) {
  Json out = Json::array();
  for (const auto& v : variables) out.push_back(variable_to_mcp_json(v));
  return out;
}

// The folder argument of the authoring tools must name an existing folder.
std::expected<std::filesystem::path, RpcError> existing_folder(const WorkspaceMcpServer& server,
                                                               const std::string& argument) {
  // Escape is checked first, so a path outside the workspace fails with that error even when it
  // names a folder.
  auto folder = resolve_tool_path(server, argument);
  if (!folder) return folder;
  std::error_code ec;
  // An error from is_directory leaves it false, so an unreadable path is also reported as "not a
  // folder".
  if (!std::filesystem::is_directory(*folder, ec)) return std::unexpected(invalid_params("not a folder: " + argument));
  return folder;
}

}  // namespace

std::expected<workspace::LoadedWorkspace, RpcError> load_tool_workspace(const WorkspaceMcpServer& server) {
  // Loaded anew on every call, so the result reflects whatever is on disk at that moment.
  auto loaded = store::load_workspace(std::filesystem::path(path_text(server.root)));
  if (!loaded) return std::unexpected(internal(loaded.error()));
  return std::move(*loaded);
}

// ---- browsing

ToolOutcome list_workspace(const WorkspaceMcpServer& server) {
  auto ws = load_tool_workspace(server);
  if (!ws) return std::unexpected(ws.error());
  Json environments = Json::array();
  for (const auto& e : ws->environments) environments.push_back(e.name);
  Json tree = Json::array();
  for (const auto& node : ws->nodes) tree.push_back(tree_node_to_mcp_json(node, server.root));
  // The active environment comes from the server state fixed at start, not from the workspace just
  // loaded.
  return tool_json_result(Json{{"name", ws->name},
                               {"activeEnvironment", optional_text(server.active_environment)},
                               {"environments", std::move(environments)},
                               {"tree", std::move(tree)}});
}

ToolOutcome get_request(const WorkspaceMcpServer& server, PathArgs args) {
  auto path = resolve_tool_path(server, args.path);
  if (!path) return std::unexpected(path.error());
  auto request = store::load_request(std::filesystem::path(path_text(*path)));
  // A file that is missing or holds no request is a fault of the argument.
  if (!request) return std::unexpected(invalid_params(request.error().text()));
  const workspace::StoredRequest& r = *request;
  Json query = Json::array();
  for (const auto& row : r.query) query.push_back(codec::to_json_value(row));
  // "path" echoes the argument as given, not the resolved path. Auth is passed through
  // redact_auth, and scriptsWillRun is fixed at false in every answer.
  return tool_json_result(Json{{"name", r.name},
                               {"path", args.path},
                               {"protocol", r.protocol},
                               {"method", r.method},
                               {"url", r.url},
                               {"headers", request_headers_to_mcp_json(r.headers)},
                               {"query", std::move(query)},
                               {"body", request_body_to_mcp_json(r.body)},
                               {"auth", codec::to_json_value(vars::redact_auth(r.auth))},
                               {"variables", variables_json(r.variables)},
                               {"hasPreScript", has_content(r.pre_script)},
                               {"hasPostScript", has_content(r.post_script)},
                               {"scriptsWillRun", false}});
}

ToolOutcome list_environments(const WorkspaceMcpServer& server) {
  auto ws = load_tool_workspace(server);
  if (!ws) return std::unexpected(ws.error());
  // Like list_workspace, "active" is the environment chosen when the server started.
  return tool_json_result(Json{{"active", optional_text(server.active_environment)},
                               {"environments", environment_to_mcp_json(ws->environments)},
                               {"globals", variables_json(ws->globals)}});
}

ToolOutcome get_history(const WorkspaceMcpServer& server, HistoryArgs args) {
  constexpr std::uint64_t kDefaultLimit = 20;
  constexpr std::uint64_t kFilterWindow = 500;
  const std::uint64_t limit = args.limit.value_or(kDefaultLimit);
  // With a path filter, a wider window is read so that enough matches can be found. For example,
  // limit 20 reads 500 entries and limit 800 reads 800. Matches outside that window are never
  // seen. A limit of 0 reads nothing and returns an empty list.
  const std::uint64_t read_count = args.path ? std::max(limit, kFilterWindow) : limit;

  // History is loaded before the path argument is checked, so an escaping path still costs one
  // read before it is refused.
  auto entries = store::load_history(std::filesystem::path(path_text(server.root)), read_count);
  if (!entries) return std::unexpected(internal(entries.error()));

  std::optional<std::string> filter;
  if (args.path) {
    auto path = resolve_tool_path(server, *args.path);
    if (!path) return std::unexpected(path.error());
    // The filter compares resolved path text exactly with each entry's source_path. Entries with
    // no source_path never match a filter.
    filter = path_text(*path);
  }

  Json out = Json::array();
  std::uint64_t taken = 0;
  for (const auto& e : *entries) {
    // Stops once `limit` matches are taken, even if more entries remain in the window.
    if (taken >= limit) break;
    if (filter && (!e.source_path || *e.source_path != *filter)) continue;
    out.push_back(Json{{"ts", e.ts},
                       {"name", e.name},
                       {"method", e.method},
                       {"url", e.url},
                       {"status", e.status},
                       {"timingMs", e.timing_ms}});
    ++taken;
  }
  return tool_json_result(Json{{"entries", std::move(out)}});
}

// ---- authoring

ToolOutcome create_folder(const WorkspaceMcpServer& server, CreateFolderArgs args) {
  auto parent = existing_folder(server, args.parent);
  if (!parent) return std::unexpected(parent.error());
  // The store creates the directory itself; the result path is reported relative to the workspace
  // root.
  auto created = store::create_folder_dir(*parent, args.name);
  if (!created) return std::unexpected(internal(created.error()));
  return tool_json_result(
      Json{{"path", workspace_relative_path(server.root, *created)}, {"name", args.name}});
}

ToolOutcome create_request(const WorkspaceMcpServer& server, CreateRequestArgs args) {
  auto folder = existing_folder(server, args.folder);
  if (!folder) return std::unexpected(folder.error());
  workspace::StoredRequest request = store::new_stored_request(args.name);
  request.method = args.method.value_or("GET");
  // A request created without a method or URL starts as a GET with an empty URL.
  request.url = args.url.value_or("");
  // Two calls with one name, in this process or any other, get two files.
  auto written = store::create_request_file(*folder, request);
  if (!written) return std::unexpected(internal(written.error()));
  return tool_json_result(
      Json{{"path", workspace_relative_path(server.root, *written)}, {"name", args.name}});
}

ToolOutcome create_environment(const WorkspaceMcpServer& server, CreateEnvironmentArgs args) {
  // The environments folder is where the system resolves it: a ".env" that leads
  // out of the workspace (a link) is refused like any other escaping path.
  if (auto env_dir = resolve_tool_path(server, std::string(store::kEnvDir)); !env_dir)
    return std::unexpected(env_dir.error());
  // Creation goes through the workspace root; the check above only ensures the environments folder
  // does not lead outside it.
  auto created = store::create_environment_file(std::filesystem::path(path_text(server.root)), args.name);
  if (!created) return std::unexpected(internal(created.error()));
  return tool_json_result(Json{{"name", args.name}});
}

ToolOutcome set_environment_value(const WorkspaceMcpServer& server, SetEnvValueArgs args) {
  // The environment is found, read, changed and written under the lock of the
  // environments folder (the lock the store's own saves take, shared with other
  // processes), so two calls on one environment at once, from this process or
  // any other, both land and neither reads the other's file half-written.
  auto lock = store::lock_path(std::filesystem::path(path_text(server.root)) / std::string(store::kEnvDir));
  // The lock is taken before the workspace is loaded, so the lookup and the write see one
  // consistent state.
  if (!lock) return std::unexpected(internal(lock.error()));
  auto ws = load_tool_workspace(server);
  if (!ws) return std::unexpected(ws.error());
  auto found = std::find_if(ws->environments.begin(), ws->environments.end(),
                            [&](const workspace::Environment& e) { return e.name == args.environment; });
  if (found == ws->environments.end())
    return std::unexpected(invalid_params("environment not found: " + args.environment));
  // Environments and their file paths are matched by position; an index with no path is reported
  // the same as an unknown name.
  const size_t index = static_cast<size_t>(found - ws->environments.begin());
  if (index >= ws->environment_paths.size())
    return std::unexpected(invalid_params("environment not found: " + args.environment));
  const std::filesystem::path file(ws->environment_paths[index]);

  // The file itself is re-read under the lock, so the change is applied to its stored content and
  // not to the copy loaded a moment earlier.
  auto env = store::read_yaml_file<workspace::Environment>(file);
  if (!env) return std::unexpected(internal(env.error()));
  auto var = std::find_if(env->variables.begin(), env->variables.end(),
                          [&](const workspace::Variable& v) { return v.key == args.key; });
  if (var != env->variables.end()) {
    // Secret variables are never overwritten here, even though the caller supplied a value.
    if (var->secret)
      return std::unexpected(invalid_params("`" + args.key + "` is a secret variable \u2014 cannot set it over MCP"));
    var->value = args.value;
    // Setting an existing variable also re-enables it if it was disabled.
    var->enabled = true;
  } else {
    // A new key is appended at the end, with every field other than key and value left at the
    // Variable defaults.
    workspace::Variable v;
    v.key = args.key;
    v.value = args.value;
    env->variables.push_back(std::move(v));
  }
  // Saved to the same file that was read, while the lock is still held.
  auto saved = store::save_environment_file(file, *env);
  if (!saved) return std::unexpected(internal(saved.error()));
  return tool_json_result(Json{{"environment", args.environment}, {"key", args.key}});
}

}  // namespace orvanel::mcp_server
