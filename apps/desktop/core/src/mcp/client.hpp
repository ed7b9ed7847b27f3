#pragma once
// The MCP client service: sessions with MCP servers (a started program spoken to over
// its standard streams, or a streamable-HTTP endpoint), the tools, resources and
// prompts they offer, tool calls reported as a stream of events, and the trust of
// server command lines.
//
// Process-wide state: the session map (by the interface's session id, with the
// connects still under way) and the call registry (by call id), each behind one mutex, and one current-call slot per
// session that names the call receiving the session's progress and log
// notifications. Lock order: call registry, then a slot; the session map's lock is
// never held while another is taken.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "codec/codec.hpp"
#include "mcp/jsonrpc.hpp"
#include "script_trust/trust_store.hpp"
#include "workspace/mcp_transport.hpp"

namespace orvanel::mcp {

// ---- errors ----

struct McpError {
  struct UnknownSession {};
  struct CommandNotEnabled {};
  struct Spawn { std::string command; std::string error; };
  struct Connection { std::string error; };
  struct Discovery { std::string error; };
  struct InvalidArguments { std::string error; };
  struct InvalidHeader { std::string error; };
  struct Tls { std::string error; };
  std::variant<UnknownSession, CommandNotEnabled, Spawn, Connection, Discovery, InvalidArguments, InvalidHeader, Tls>
      value;

  template <class T>
  bool is() const { return std::holds_alternative<T>(value); }
};

// "unknown session id (connect first)", "connection failed: ...", ...
std::string mcp_error_message(const McpError& e);

// ---- what a connect answers ----

struct McpToolInfo {
  std::string name;
  std::optional<std::string> description;
  nlohmann::json input_schema = nlohmann::json::object();
};

struct McpResourceInfo {
  std::string uri;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> mime_type;
};

struct McpPromptArgument {
  std::optional<std::string> description;
  std::string name;
  std::optional<bool> required;
  std::optional<std::string> title;
};

struct McpPromptInfo {
  std::string name;
  std::optional<std::string> description;
  std::optional<std::vector<McpPromptArgument>> arguments;
};

struct McpSessionInfo {
  std::string session_id;
  std::string server_name;
  std::string server_version;
  std::vector<McpToolInfo> tools;
  std::vector<McpResourceInfo> resources;
  std::vector<McpPromptInfo> prompts;
};

inline const codec::Record& describe(codec::Tag<McpToolInfo>) {
  using T = McpToolInfo;
  static const codec::Record r = codec::record<T>("McpToolInfo",
      codec::field<&T::name>("name").required(),
      codec::field<&T::description>("description"),
      codec::field<&T::input_schema>("inputSchema"));
  return r;
}

inline const codec::Record& describe(codec::Tag<McpResourceInfo>) {
  using T = McpResourceInfo;
  static const codec::Record r = codec::record<T>("McpResourceInfo",
      codec::field<&T::uri>("uri").required(),
      codec::field<&T::name>("name").required(),
      codec::field<&T::description>("description"),
      codec::field<&T::mime_type>("mimeType"));
  return r;
}

inline const codec::Record& describe(codec::Tag<McpPromptArgument>) {
  using T = McpPromptArgument;
  static const codec::Record r = codec::record<T>("McpPromptArgument",
      codec::field<&T::description>("description").omit_empty(),
      codec::field<&T::name>("name").required(),
      codec::field<&T::required>("required").omit_empty(),
      codec::field<&T::title>("title").omit_empty());
  return r;
}

inline const codec::Record& describe(codec::Tag<McpPromptInfo>) {
  using T = McpPromptInfo;
  static const codec::Record r = codec::record<T>("McpPromptInfo",
      codec::field<&T::name>("name").required(),
      codec::field<&T::description>("description"),
      codec::field<&T::arguments>("arguments"));
  return r;
}

inline const codec::Record& describe(codec::Tag<McpSessionInfo>) {
  using T = McpSessionInfo;
  static const codec::Record r = codec::record<T>("McpSessionInfo",
      codec::field<&T::session_id>("sessionId").required(),
      codec::field<&T::server_name>("serverName").required(),
      codec::field<&T::server_version>("serverVersion").required(),
      codec::field<&T::tools>("tools"),
      codec::field<&T::resources>("resources"),
      codec::field<&T::prompts>("prompts"));
  return r;
}

// ---- events of a tool call ----

struct McpEvent {
  std::string id;
  std::string kind;  // "message", "end", "error", "progress", "log"
  std::optional<nlohmann::json> data;
  std::optional<std::string> error;
};

inline const codec::Record& describe(codec::Tag<McpEvent>) {
  using T = McpEvent;
  static const codec::Record r = codec::record<T>("McpEvent",
      codec::field<&T::id>("id").required(),
      codec::field<&T::kind>("kind").required(),
      codec::field<&T::data>("data").omit_empty(),
      codec::field<&T::error>("error").omit_empty());
  return r;
}

// The producer side of one call's event channel. Sending never waits; the channel
// closes once the last copy of its sender is released.
using McpEventSender = std::function<void(McpEvent)>;

// ---- trust ----

// The canonical text of a stdio command line whose digest must be trusted: compact
// JSON {"args": [...], "command": trimmed, "env": [[key, value], ...]} of the used
// rows. None for HTTP.
std::optional<std::string> mcp_command_trust_text(const workspace::McpTransport& transport);

// The trust text when it exists and is not trusted yet; none otherwise.
std::optional<std::string> untrusted_mcp_command(const workspace::McpTransport& transport,
                                                 const script_trust::TrustStore& trust);

// ---- sessions ----

// Checks trust first (an untrusted command line is refused before anything
// starts), connects, performs the handshake as "Orvanel" 0.3.0, lists tools,
// resources and prompts, and stores the session under `session_id`, replacing
// (and stopping, without waiting) an earlier one. A stdio server is started as the
// trimmed command, the exact text whose trust was checked.
std::expected<McpSessionInfo, McpError> mcp_connect(const std::string& session_id,
                                                    const workspace::McpTransport& transport,
                                                    const script_trust::TrustStore& trust);

// Removes the session and waits for its connection to stop (its child process
// ended). A connect under the id that has not finished yet is ended too: it fails
// with "connection failed: connection closed" once its connection has stopped.
// Unknown ids do nothing.
void mcp_disconnect(const std::string& session_id);

// ---- tool calls ----

// The "arguments" text of a call: blank or null means none; otherwise one JSON
// object.
std::expected<std::optional<nlohmann::json>, McpError> parse_call_arguments(const std::string& text);

// Starts a "tools/call" of `tool` on the session and returns at once; the call's
// events go to `sender`: "message" with the result, then "end" (or "error" for an
// error result); "error" when the request fails; "progress" and "log" while it is
// the session's current call. Fails (and sends nothing) for bad arguments, then for
// an unknown session.
std::expected<void, McpError> mcp_call_tool(const std::string& call_id, const std::string& session_id,
                                            const std::string& tool, const std::string& arguments,
                                            McpEventSender sender);

// Stops the call under `call_id`: it sends nothing more, and "end" is sent for it.
// Nothing is sent to the server. An unknown id does nothing.
void cancel_mcp_call(const std::string& call_id);

}  // namespace orvanel::mcp
