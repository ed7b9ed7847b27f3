/*
 * Builds the tool table and answers "tools/list" and "tools/call". Each `ToolRoute` pairs a name,
 * description and input schema with a call that parses its argument record and runs the handler.
 * The routes live in a map keyed by name. `build_mcp_tool_router` sets the guard's root before
 * anything else, and `resolve_tool_path` depends on that guard to check paths. Argument-parsing
 * failures come back as error-flagged tool results, while other failures stay JSON-RPC errors.
 */
#include "mcp_server/server.hpp"

#include "mcp_server/tools.hpp"

namespace orvanel::mcp_server {

namespace {

// Any arguments the agent sends are ignored, once `call_tool` has accepted them as an object or
// null.
ToolRoute route_without_args(const char* name, const char* description,
                             ToolOutcome (*handler)(const WorkspaceMcpServer&)) {
  return ToolRoute{name, description, empty_input_schema(),
                   [handler](const WorkspaceMcpServer& s, const std::optional<Json>&) { return handler(s); }};
}

// The schema is computed once when the router is built. The call lambda parses the record first,
// so the handler only ever receives a fully read record.
template <class Record>
ToolRoute route_with_args(const char* name, const char* description,
                          ToolOutcome (*handler)(const WorkspaceMcpServer&, Record)) {
  auto schema = published_input_schema(tool_params_schema<Record>());
  // Every record's document is an object schema; a refusal is a fault of this file.
  if (!schema) throw std::logic_error(schema.error());
  return ToolRoute{name, description, std::move(*schema),
                   [handler](const WorkspaceMcpServer& s, const std::optional<Json>& arguments) -> ToolOutcome {
                     auto record = parse_tool_params<Record>(arguments);
                     if (!record) return std::unexpected(record.error());
                     return handler(s, std::move(*record));
                   }};
}

RpcError invalid_params(std::string message) { return RpcError{mcp::kInvalidParams, std::move(message), std::nullopt}; }

// Checks run in a fixed order: params is an object, then "name" is present, then it is a string,
// then "arguments", then "task", then the tool lookup. For example, {"name": 5} gives "invalid
// params: invalid type: integer `5`, expected a string".
mcp::Outcome call_tool(const WorkspaceMcpServer& server, const std::optional<Json>& params) {
  if (!params || !params->is_object()) return std::unexpected(invalid_params("invalid params: expected an object"));
  auto name_it = params->find("name");
  if (name_it == params->end()) return std::unexpected(invalid_params("invalid params: missing field `name`"));
  if (!name_it->is_string())
    return std::unexpected(invalid_params("invalid params: invalid type: " + unexpected_value_text(*name_it) +
                                          ", expected a string"));
  std::optional<Json> arguments;
  // A null "arguments" is treated like an absent one, and `parse_tool_params` reads absent as an
  // empty object.
  if (auto a = params->find("arguments"); a != params->end() && !a->is_null()) {
    if (!a->is_object())
      return std::unexpected(invalid_params("invalid params: invalid type: " + unexpected_value_text(*a) +
                                            ", expected a map"));
    arguments = *a;
  }
  const std::string name = name_it->get<std::string>();
  auto route = server.tool_router.find(name);

  // The task check comes before the not-found check. A task on an unknown tool therefore gives
  // -32603 rather than "tool not found".
  if (auto task = params->find("task"); task != params->end() && !task->is_null()) {
    if (route != server.tool_router.end())
      return std::unexpected(invalid_params("Tool does not support task-based invocation"));
    return std::unexpected(RpcError{mcp::kInternalError, "Task processing not implemented", std::nullopt});
  }
  if (route == server.tool_router.end()) return std::unexpected(invalid_params("tool not found"));

  ToolOutcome outcome = route->second.call(server, arguments);
  // Only errors carrying `kDeserializePrefix` become tool results. A -32602 "path escapes the
  // workspace" from `resolve_tool_path`, or a -32603 from serialization, is returned as a protocol
  // error.
  if (!outcome) {
    const RpcError& e = outcome.error();
    // A bad argument is a failed tool run for the agent, not a protocol error.
    if (e.code == mcp::kInvalidParams && e.message.starts_with(kDeserializePrefix))
      return ToolResult{e.message, true}.to_json();
    return std::unexpected(e);
  }
  return outcome->to_json();
}

}  // namespace

// The guard is created and rooted first, before any route can call `resolve_tool_path`. With
// `read_only` set, the four authoring tools are never registered, so calling one gives "tool not
// found".
WorkspaceMcpServer build_mcp_tool_router(std::filesystem::path root, std::optional<std::string> active_environment,
                                         bool read_only) {
  WorkspaceMcpServer server;
  server.guard = std::make_shared<workspace::WorkspaceGuard>();
  workspace::set_workspace_root(*server.guard, root);

  std::vector<ToolRoute> routes;
  routes.push_back(route_without_args(
      "list_workspace",
      "List the current workspace's request tree (folders + requests) and its environments. Request paths are "
      "workspace-relative handles for the other tools.",
      &list_workspace));
  routes.push_back(route_with_args<PathArgs>(
      "get_request",
      "Get one saved request's definition (URL, headers, body, auth, variables) with `{{var}}` templates shown as "
      "authored. Secrets and credentials are redacted; scripts are reported as booleans, never their source.",
      &get_request));
  routes.push_back(route_without_args(
      "list_environments",
      "List the workspace's environments and global variables. Secret variable values are omitted (only their "
      "names + `secret: true`).",
      &list_environments));
  routes.push_back(route_with_args<RunRequestArgs>(
      "run_request",
      "Resolve a saved request (variables + folder inheritance) and send it, returning the response. Secret-backed "
      "variables resolve empty and are listed in `redactedVars`; pre/post scripts are not run. HTTP requests only.",
      &run_request));
  routes.push_back(route_with_args<HistoryArgs>(
      "get_history",
      "Recent run history for the workspace (summary only \u2014 no bodies). Optionally filter to one request's "
      "runs by `path`.",
      &get_history));
  if (!read_only) {
    routes.push_back(route_with_args<CreateRequestArgs>(
        "create_request",
        "Create a new request in the workspace. Requires --allow-write. Returns the new request's "
        "workspace-relative path.",
        &create_request));
    routes.push_back(route_with_args<CreateFolderArgs>(
        "create_folder",
        "Create a new folder in the workspace. Requires --allow-write. Returns the new folder's workspace-relative "
        "path.",
        &create_folder));
    routes.push_back(route_with_args<CreateEnvironmentArgs>(
        "create_environment", "Create a new (empty) environment. Requires --allow-write.", &create_environment));
    routes.push_back(route_with_args<SetEnvValueArgs>(
        "set_environment_value",
        "Set a plain (non-secret) variable value in an environment. Requires --allow-write. Secret variables cannot "
        "be set over MCP.",
        &set_environment_value));
  }
  // The name is copied before `r` is moved so the key is not read from a moved-from route. If two
  // routes shared a name, `emplace` would keep the first.
  for (auto& r : routes) {
    std::string name = r.name;
    server.tool_router.emplace(std::move(name), std::move(r));
  }
  // `root` is moved only here, after `set_workspace_root` has used it.
  server.root = std::move(root);
  server.active_environment = std::move(active_environment);
  server.read_only = read_only;
  return server;
}

mcp::InitializeResult mcp_server_info(const WorkspaceMcpServer& server) {
  return server_information(server.read_only);
}

Json list_tools(const WorkspaceMcpServer& server) {
  Json tools = Json::array();
  // The map's key order fixes the order of the listing, independent of the order routes were
  // pushed.
  for (const auto& [name, route] : server.tool_router) {  // std::map: ascending bytes
    Json t = Json::object();
    t["name"] = route.name;
    t["description"] = route.description;
    t["inputSchema"] = route.input_schema;
    tools.push_back(std::move(t));
  }
  return Json{{"tools", std::move(tools)}};
}

// Returns nothing for any other method, leaving that method to the caller.
std::optional<mcp::Outcome> handle_mcp_request(const WorkspaceMcpServer& server, const mcp::Request& request) {
  if (request.method == "tools/list") return mcp::Outcome(list_tools(server));
  if (request.method == "tools/call") return call_tool(server, request.params);
  return std::nullopt;
}

// With `std::filesystem` `/`, an absolute argument replaces the root instead of being appended.
// The guard set in `build_mcp_tool_router` judges the joined text and decides whether it is
// accepted.
std::expected<std::filesystem::path, RpcError> resolve_tool_path(const WorkspaceMcpServer& server,
                                                                 const std::string& argument) {
  std::filesystem::path joined = server.root / std::filesystem::path(argument);
  if (!workspace::check_workspace_path(*server.guard, path_text(joined)))
    return std::unexpected(invalid_params("path escapes the workspace: " + argument));
  return joined;
}

}  // namespace orvanel::mcp_server
