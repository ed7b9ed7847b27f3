/*
 * Keeps the process-wide MCP sessions and tool calls. A connect registers itself as pending,
 * builds the transport, and starts a connection whose notifications go to the session's call slot.
 * It then performs the handshake and the listings, and stores the session only if no disconnect
 * marked it meanwhile. A disconnect removes the session, marks and abandons pending connects of
 * its id, and waits for each to finish. A tool call becomes its session's current call, enters the
 * call registry, and sends its request with an answer handler that reports through the call's stop
 * handle; cancelling stops that handle, so the handler sends nothing.
 */
#include "mcp/client.hpp"

#include <atomic>
#include <cmath>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "base/overloaded.hpp"
#include "mcp/client_session.hpp"
#include "mcp/client_transport.hpp"
#include "script_trust/white_space.hpp"

namespace orvanel::mcp {

namespace w = orvanel::workspace;

std::string mcp_error_message(const McpError& e) {
  return std::visit(
      base::overloaded{
          [](const McpError::UnknownSession&) { return std::string("unknown session id (connect first)"); },
          [](const McpError::CommandNotEnabled&) {
            return std::string("this MCP command hasn't been enabled \u2014 review and enable it first");
          },
          [](const McpError::Spawn& s) { return "failed to spawn '" + s.command + "': " + s.error; },
          [](const McpError::Connection& c) { return "connection failed: " + c.error; },
          [](const McpError::Discovery& d) { return "discovery failed: " + d.error; },
          [](const McpError::InvalidArguments& a) { return "invalid arguments JSON: " + a.error; },
          [](const McpError::InvalidHeader& h) { return "invalid header: " + h.error; },
          [](const McpError::Tls& t) { return "TLS error: " + t.error; },
      },
      e.value);
}

// ---- trust ----

std::optional<std::string> mcp_command_trust_text(const w::McpTransport& transport) {
  // Only a stdio transport has a command line to trust; HTTP gives none.
  const auto* stdio = std::get_if<w::McpTransport::Stdio>(&transport.value);
  if (!stdio) return std::nullopt;
  Json env = Json::array();
  // Disabled rows and rows with an empty key leave no trace in the text, so toggling them changes
  // the trust text; the kept rows stay in their order.
  for (const auto& row : stdio->env)
    if (row.enabled && !row.key.empty()) env.push_back(Json::array({row.key, row.value}));
  Json text = Json::object();
  text["args"] = stdio->args;
  // Trimmed so that surrounding white space alone does not make a command untrusted; the same
  // trimmed text is what gets started.
  text["command"] = std::string(script_trust::trim_white_space(stdio->command));
  text["env"] = std::move(env);
  return dump_compact(text);
}

std::optional<std::string> untrusted_mcp_command(const w::McpTransport& transport,
                                                 const script_trust::TrustStore& trust) {
  auto text = mcp_command_trust_text(transport);
  // None covers both an HTTP transport and a trusted command line.
  if (!text || trust.is_trusted(*text)) return std::nullopt;
  return text;
}

namespace {

// ---- process-wide state ----

// The call that receives a session's notifications. `token` tells two calls under
// one id apart.
struct CurrentCall {
  std::string id;
  // Compared by pointer identity: the call's own handle, so a later call reusing the id never
  // matches.
  std::shared_ptr<void> token;
  McpEventSender sender;
};

struct CallSlot {
  std::mutex mutex;
  std::optional<CurrentCall> current;
};

struct Session {
  std::shared_ptr<CallSlot> slot;
  std::shared_ptr<ClientConnection> connection;  // destroyed last: it stops the transport
};

// A connect under way. A disconnect of its id marks it and abandons its connection;
// it then fails, and `finished` is ready once its connection has stopped.
struct PendingConnect {
  std::string session_id;
  // Set by a disconnect of this id; every later check in the connect turns its result into
  // "connection closed".
  bool cancelled = false;                      // under the session map's mutex
  // Weak, so a disconnect can abandon the connection without keeping it alive; empty until the
  // connection has started.
  std::weak_ptr<ClientConnection> connection;  // under the session map's mutex
  std::promise<void> done;
  // Shared, so several disconnects of the same id can all wait on one connect.
  std::shared_future<void> finished = done.get_future().share();
};

// The stop handle of a call, shared by its registry entry and its answer handler;
// also the call's identity. Stopping it lets go of the handler's sender, so that a
// cancelled call's channel can close while its request is still pending.
class CallHandle {
 public:
  explicit CallHandle(McpEventSender sender) : sender_(std::move(sender)) {}
  // The sender, or nothing once stopped.
  McpEventSender sender() const {
    std::lock_guard lock(mutex_);
    return sender_;
  }
  // The sender is moved into a local declared before the lock, so it is destroyed after the mutex
  // is released; its channel closes outside the lock.
  void stop() {
    McpEventSender released;
    std::lock_guard lock(mutex_);
    released.swap(sender_);
  }

 private:
  mutable std::mutex mutex_;
  McpEventSender sender_;
};

struct Call {
  std::shared_ptr<CallHandle> handle;
  // Kept beside the handle so that a cancel can still send "end" after the handle has let go of
  // its own copy.
  McpEventSender sender;
  std::shared_ptr<CallSlot> slot;
};

struct Sessions {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Session>> by_id;
  std::list<std::shared_ptr<PendingConnect>> pending;
};

Sessions& sessions() {
  // Never deleted, so threads still running at exit never reach a destroyed map.
  static Sessions* s = new Sessions();  // lives until the process ends
  return *s;
}

// What a stopped connect answers.
McpError connect_closed() { return McpError{McpError::Connection{"connection closed"}}; }

// Registers a connect for its whole run; when the run ends (its connection released
// before), it leaves the list and tells whoever waits for it.
class PendingGuard {
 public:
  explicit PendingGuard(std::shared_ptr<PendingConnect> p) : p_(std::move(p)) {}
  // The entry leaves the list under the lock, but the promise is fulfilled after it is released,
  // because a waiting disconnect holds no lock while it waits.
  ~PendingGuard() {
    {
      auto& s = sessions();
      std::lock_guard lock(s.mutex);
      s.pending.remove(p_);
    }
    p_->done.set_value();
  }
  PendingGuard(const PendingGuard&) = delete;
  PendingGuard& operator=(const PendingGuard&) = delete;

 private:
  std::shared_ptr<PendingConnect> p_;
};

struct Calls {
  std::mutex mutex;
  std::map<std::string, Call> by_id;
};

Calls& calls() {
  static Calls* c = new Calls();
  return *c;
}

void send_event(const McpEventSender& sender, McpEvent event) {
  // An empty sender belongs to a stopped call and sends nothing.
  if (!sender) return;
  try {
    sender(std::move(event));
  } catch (...) {
    // A closed channel drops the event.
  }
}

// An "end" event carries neither data nor an error text.
void send_end(const McpEventSender& sender, const std::string& id) { send_event(sender, McpEvent{id, "end", {}, {}}); }

void send_error(const McpEventSender& sender, const std::string& id, std::string text) {
  send_event(sender, McpEvent{id, "error", std::nullopt, std::move(text)});
}

// Empties the slot when it names this very call.
void clear_current_call(CallSlot& slot, const std::string& id, const std::shared_ptr<void>& token) {
  // Declared before the lock, so the removed call's sender is destroyed after the mutex is let go.
  std::optional<CurrentCall> released;
  std::lock_guard lock(slot.mutex);
  // Both id and token must match; a newer call that has taken the slot stays in place.
  if (slot.current && slot.current->id == id && slot.current->token == token) released.swap(slot.current);
}

// ---- notifications ----

void forward_notification(CallSlot& slot, const char* kind, Json data) {
  // The send happens under the slot's mutex, so the current call cannot be replaced or cleared in
  // the middle of it.
  std::lock_guard lock(slot.mutex);
  if (!slot.current) return;
  send_event(slot.current->sender, McpEvent{slot.current->id, kind, std::move(data), std::nullopt});
}

Json finite_or_null(const Json& params, const char* key) {
  auto it = params.find(key);
  // A missing value, or one of any other JSON type such as the text "5", becomes null.
  if (it == params.end() || !it->is_number()) return nullptr;
  double v = it->get<double>();
  return std::isfinite(v) ? Json(v) : Json(nullptr);
}

bool is_log_level(const std::string& level) {
  // Messages with any other level, or with no level, are dropped without an event.
  for (const char* name : {"debug", "info", "notice", "warning", "error", "critical", "alert", "emergency"})
    if (level == name) return true;
  return false;
}

void handle_notification(CallSlot& slot, const Notification& note) {
  // Notifications without object parameters, and every method other than these two, are ignored.
  if (!note.params || !note.params->is_object()) return;
  const Json& p = *note.params;
  if (note.method == "notifications/progress") {
    Json data = Json::object();
    auto message = p.find("message");
    data["message"] = message != p.end() && message->is_string() ? *message : Json(nullptr);
    data["progress"] = finite_or_null(p, "progress");
    data["total"] = finite_or_null(p, "total");
    forward_notification(slot, "progress", std::move(data));
  } else if (note.method == "notifications/message") {
    auto level = p.find("level");
    if (level == p.end() || !level->is_string() || !is_log_level(level->get<std::string>())) return;
    Json data = Json::object();
    auto d = p.find("data");
    // The data member is passed on unchanged, whatever its JSON type.
    data["data"] = d != p.end() ? *d : Json(nullptr);
    data["level"] = *level;
    auto logger = p.find("logger");
    data["logger"] = logger != p.end() && logger->is_string() ? *logger : Json(nullptr);
    forward_notification(slot, "log", std::move(data));
  }
}

// ---- discovery ----

std::optional<std::string> optional_text(const Json& item, const char* key) {
  auto it = item.find(key);
  if (it == item.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// For required_text(item, "name", "tool") the failure text is "a tool without a `name` text".
std::expected<std::string, std::string> required_text(const Json& item, const char* key, const char* what) {
  auto it = item.find(key);
  if (it == item.end() || !it->is_string())
    return std::unexpected(std::string("a ") + what + " without a `" + key + "` text");
  return it->get<std::string>();
}

// Every item of a paged listing ("tools", "resources", "prompts"), pages joined.
std::expected<std::vector<Json>, std::string> list_all(ClientConnection& c, const std::string& method,
                                                       const char* member) {
  std::vector<Json> items;
  std::optional<std::string> cursor;
  for (;;) {
    // The first page is asked for without parameters; each later one passes the previous answer's
    // cursor.
    std::optional<Json> params;
    if (cursor) params = Json{{"cursor", *cursor}};
    // Blocks until the server answers this page.
    auto answer = c.send_request(method, std::move(params)).get();
    if (!answer) return std::unexpected(answer.error().description);
    if (!answer->is_object()) return std::unexpected("the answer to " + method + " is not an object");
    auto list = answer->find(member);
    if (list == answer->end() || !list->is_array())
      return std::unexpected("the answer to " + method + " has no `" + member + "` list");
    // A single entry that is not an object fails the whole listing, so no partial list is
    // returned.
    for (auto& item : *list) {
      if (!item.is_object()) return std::unexpected("the answer to " + method + " holds an entry that is not an object");
      items.push_back(std::move(item));
    }
    auto next = answer->find("nextCursor");
    // A missing or non-text nextCursor ends the listing after the current page.
    if (next == answer->end() || !next->is_string()) break;
    cursor = next->get<std::string>();
  }
  return items;
}

std::expected<McpToolInfo, std::string> tool_info(const Json& item) {
  auto name = required_text(item, "name", "tool");
  if (!name) return std::unexpected(name.error());
  McpToolInfo t{*name, optional_text(item, "description"), Json::object()};
  // A schema that is absent or not an object leaves the empty object.
  if (auto schema = item.find("inputSchema"); schema != item.end() && schema->is_object()) t.input_schema = *schema;
  return t;
}

std::expected<McpResourceInfo, std::string> resource_info(const Json& item) {
  auto uri = required_text(item, "uri", "resource");
  if (!uri) return std::unexpected(uri.error());
  auto name = required_text(item, "name", "resource");
  if (!name) return std::unexpected(name.error());
  return McpResourceInfo{*uri, *name, optional_text(item, "description"), optional_text(item, "mimeType")};
}

std::expected<McpPromptInfo, std::string> prompt_info(const Json& item) {
  auto name = required_text(item, "name", "prompt");
  if (!name) return std::unexpected(name.error());
  McpPromptInfo p{*name, optional_text(item, "description"), std::nullopt};
  // Without an arguments array the prompt's arguments stay empty; an empty array gives an empty
  // list.
  if (auto args = item.find("arguments"); args != item.end() && args->is_array()) {
    p.arguments.emplace();
    for (const auto& a : *args) {
      // Non-object entries are skipped, but an object entry without a name text fails the whole
      // connect.
      if (!a.is_object()) continue;
      auto arg_name = required_text(a, "name", "prompt argument");
      if (!arg_name) return std::unexpected(arg_name.error());
      McpPromptArgument out{optional_text(a, "description"), *arg_name, std::nullopt, optional_text(a, "title")};
      if (auto req = a.find("required"); req != a.end() && req->is_boolean()) out.required = req->get<bool>();
      p.arguments->push_back(std::move(out));
    }
  }
  return p;
}

template <class Info, class Convert>
std::expected<void, std::string> discover(ClientConnection& c, const Json& capabilities, const char* capability,
                                          const std::string& method, std::vector<Info>& out, Convert convert) {
  // A server that does not announce the capability gets no request and contributes an empty list;
  // the capability name is also the member read from each page.
  if (!capabilities.contains(capability)) return {};
  auto items = list_all(c, method, capability);
  if (!items) return std::unexpected(items.error());
  for (const auto& item : *items) {
    auto info = convert(item);
    if (!info) return std::unexpected(info.error());
    out.push_back(std::move(*info));
  }
  return {};
}

// Stops a replaced session on a thread of its own, so that the caller does not wait.
void release_later(std::shared_ptr<Session> session) {
  if (!session) return;
  try {
    // The detached thread holds the last reference, so stopping the old connection happens there.
    std::thread([s = std::move(session)]() mutable { s.reset(); }).detach();
  } catch (const std::system_error&) {
    session.reset();  // no thread to spare: stop it here
  }
}

std::expected<McpSessionInfo, McpError> connect_mcp_server(const std::string& session_id,
                                                           const w::McpTransport& transport) {
  // Registered before any transport is built, so a disconnect arriving at any later moment can
  // mark this connect.
  auto pending = std::make_shared<PendingConnect>();
  pending->session_id = session_id;
  {
    auto& s = sessions();
    std::lock_guard lock(s.mutex);
    s.pending.push_back(pending);
  }
  PendingGuard registered(pending);  // declared before the connection: it goes after it
  // Read under the session map's lock, the same lock the disconnect writes it under.
  auto cancelled = [&] {
    auto& s = sessions();
    std::lock_guard lock(s.mutex);
    return pending->cancelled;
  };

  auto slot = std::make_shared<CallSlot>();
  auto built = std::visit(
      base::overloaded{
          [](const w::McpTransport::Stdio& s) { return detail::stdio_client_transport(s); },
          [](const w::McpTransport::Http& h) { return detail::http_client_transport(h); },
      },
      transport.value);
  // The transport's own error is returned unchanged.
  if (!built) return std::unexpected(built.error());

  auto started = ClientConnection::start(std::move(*built),
                                         [slot](const Notification& note) { handle_notification(*slot, note); });
  if (!started) return std::unexpected(McpError{McpError::Connection{started.error()}});
  std::shared_ptr<ClientConnection> connection = std::move(*started);
  {
    auto& s = sessions();
    std::lock_guard lock(s.mutex);
    // The check and the publishing of the connection happen under one lock: a disconnect that ran
    // before fails this connect here, and one that runs after finds the connection to abandon.
    if (pending->cancelled) return std::unexpected(connect_closed());
    pending->connection = connection;
  }
  auto init = connection->initialize(Implementation{"Orvanel", "0.3.0"}, Json::object());
  // When a disconnect marked the connect, its abandoning the connection is what made the handshake
  // fail, so the failure is reported as "connection closed".
  if (!init) return std::unexpected(cancelled() ? connect_closed() : McpError{McpError::Connection{init.error()}});

  McpSessionInfo info;
  info.session_id = session_id;
  info.server_name = init->server_info.name;
  info.server_version = init->server_info.version;
  ClientConnection& c = *connection;
  const Json& caps = init->capabilities;
  // Listing failures get the same mapping: "connection closed" after a disconnect, a discovery
  // error otherwise.
  auto failed = [&](std::string error) {
    return std::unexpected(cancelled() ? connect_closed() : McpError{McpError::Discovery{std::move(error)}});
  };
  // Tools, then resources, then prompts; the first failure ends the connect and nothing is stored.
  if (auto d = discover(c, caps, "tools", "tools/list", info.tools, tool_info); !d) return failed(d.error());
  if (auto d = discover(c, caps, "resources", "resources/list", info.resources, resource_info); !d)
    return failed(d.error());
  if (auto d = discover(c, caps, "prompts", "prompts/list", info.prompts, prompt_info); !d) return failed(d.error());

  auto session = std::make_shared<Session>();
  session->slot = std::move(slot);
  session->connection = std::move(connection);
  std::shared_ptr<Session> replaced;
  {
    auto& s = sessions();
    std::lock_guard lock(s.mutex);
    // Checked again under the lock that stores the session, so a disconnect during the listings
    // still prevents the store.
    if (pending->cancelled) {
      // The local is destroyed after the lock is released and before the guard, so the
      // disconnect's wait ends only once the connection has stopped.
      connection = std::move(session->connection);  // stopped here, before the guard lets go
      return std::unexpected(connect_closed());
    }
    // An earlier session under the id is taken out and the new one put in its place in one step.
    auto& entry = s.by_id[session_id];
    replaced = std::move(entry);
    entry = std::move(session);
  }
  // Outside the lock, so stopping the old connection never holds the session map.
  release_later(std::move(replaced));
  return info;
}

// ---- calls ----

// Removes the call's own registry entry (not a newer call's under the same id),
// then lets go of the slot if it still names the call.
void finish_mcp_call(const std::string& id, const std::shared_ptr<CallHandle>& handle,
                     const std::shared_ptr<CallSlot>& slot) {
  // Declared outside the locked block, so the removed entry's sender is destroyed after the mutex
  // is released.
  std::optional<Call> released;
  {
    auto& c = calls();
    std::lock_guard lock(c.mutex);
    auto it = c.by_id.find(id);
    // Handle identity keeps a newer call that reuses the id in the registry.
    if (it != c.by_id.end() && it->second.handle == handle) {
      released = std::move(it->second);
      c.by_id.erase(it);
    }
  }
  clear_current_call(*slot, id, handle);
}

// The answer to "tools/call": its events, then the call's end.
void report_call(const std::string& id, const McpEventSender& sender, RequestOutcome outcome) {
  // A failed request gives only an "error" event.
  if (!outcome) {
    send_error(sender, id, outcome.error().description);
    return;
  }
  const Json& result = *outcome;
  // A result without a content array gets an "error" event and no "message".
  if (!result.is_object() || !result.contains("content") || !result["content"].is_array()) {
    send_error(sender, id, "the answer is not a tool call result");
    return;
  }
  Json data = Json::object();
  // Only these four members are copied into the "message" event, and only those present.
  for (const char* key : {"_meta", "content", "isError", "structuredContent"})
    if (auto it = result.find(key); it != result.end()) data[key] = *it;
  send_event(sender, McpEvent{id, "message", std::move(data), std::nullopt});
  auto is_error = result.find("isError");
  // For {"content": [...], "isError": true} the events are "message" and then "error" with "tool
  // returned an error result"; any other isError value ends with "end".
  if (is_error != result.end() && is_error->is_boolean() && is_error->get<bool>())
    send_error(sender, id, "tool returned an error result");
  else
    send_end(sender, id);
}

}  // namespace

std::expected<McpSessionInfo, McpError> mcp_connect(const std::string& session_id, const w::McpTransport& transport,
                                                    const script_trust::TrustStore& trust) {
  // The same text that mcp_command_trust_text builds is checked, before any transport is built or
  // program started.
  if (auto text = mcp_command_trust_text(transport); text && !trust.is_trusted(*text))
    return std::unexpected(McpError{McpError::CommandNotEnabled{}});
  return connect_mcp_server(session_id, transport);
}

void mcp_disconnect(const std::string& session_id) {
  // These are collected under the lock and acted on after it is released, because stopping a
  // connection and waiting for a connect must not hold the session map.
  std::shared_ptr<Session> session;
  std::vector<std::shared_ptr<PendingConnect>> stopped;
  std::vector<std::shared_ptr<ClientConnection>> connections;
  {
    auto& s = sessions();
    std::lock_guard lock(s.mutex);
    if (auto it = s.by_id.find(session_id); it != s.by_id.end()) {
      session = std::move(it->second);
      s.by_id.erase(it);
    }
    // Every pending connect of the id is marked, if there are several.
    for (auto& p : s.pending) {
      if (p->session_id != session_id) continue;
      p->cancelled = true;
      stopped.push_back(p);
      // The weak pointer may yield nothing when that connect has not started its connection yet;
      // its later checks see the mark instead.
      connections.push_back(p->connection.lock());
    }
  }
  // The connection stops here (the child is ended and reaped), unless a call being
  // started holds the session for a moment; it then stops when that call lets go.
  session.reset();
  for (auto& c : connections)
    if (c) c->abandon("connection closed");
  // Dropping these copies leaves each connect holding its own last reference, so its connection
  // stops when the connect returns.
  connections.clear();  // a connect may hold the last copy, or this was it
  // Waits outside the lock, because each connect's guard takes the session map's lock before it
  // fulfils the promise.
  for (const auto& p : stopped) p->finished.wait();
}

std::expected<std::optional<Json>, McpError> parse_call_arguments(const std::string& text) {
  // "   " and "null" both give no arguments, "[1]" is refused as not an object, and "{\"a\":1}" is
  // used as given.
  std::string_view trimmed = script_trust::trim_white_space(text);
  if (trimmed.empty()) return std::optional<Json>();
  auto parsed = codec::json_document(trimmed);
  if (!parsed) return std::unexpected(McpError{McpError::InvalidArguments{parsed.error().text()}});
  Json value = std::move(*parsed);
  if (value.is_null()) return std::optional<Json>();
  if (!value.is_object()) return std::unexpected(McpError{McpError::InvalidArguments{"arguments must be a JSON object"}});
  return std::optional<Json>(std::move(value));
}

std::expected<void, McpError> mcp_call_tool(const std::string& call_id, const std::string& session_id,
                                            const std::string& tool, const std::string& arguments,
                                            McpEventSender sender) {
  // Arguments are checked before the session is looked up, so bad arguments fail even on an
  // unknown session.
  auto args = parse_call_arguments(arguments);
  if (!args) return std::unexpected(args.error());
  std::shared_ptr<Session> session;
  {
    auto& s = sessions();
    std::lock_guard lock(s.mutex);
    auto it = s.by_id.find(session_id);
    if (it == s.by_id.end()) return std::unexpected(McpError{McpError::UnknownSession{}});
    // A copy of the session keeps it and its connection alive while the call starts, even if a
    // disconnect removes it meanwhile.
    session = it->second;
  }
  auto slot = session->slot;
  auto handle = std::make_shared<CallHandle>(sender);
  {
    std::optional<CurrentCall> previous;
    std::lock_guard lock(slot->mutex);
    // The previous current call stops receiving progress and log events; it is destroyed after the
    // slot's mutex is let go.
    previous.swap(slot->current);
    slot->current = CurrentCall{call_id, handle, sender};
  }
  {
    std::optional<Call> replaced;  // an earlier call under this id keeps running
    auto& c = calls();
    std::lock_guard lock(c.mutex);
    auto& entry = c.by_id[call_id];
    // An earlier entry under the id is only dropped from the registry, so a cancel of this id now
    // reaches only the new call.
    if (entry.handle) replaced = std::move(entry);
    entry = Call{handle, std::move(sender), slot};
  }
  Json params = Json::object();
  params["name"] = tool;
  // The arguments member is left out entirely when none were given.
  if (*args) params["arguments"] = std::move(**args);
  session->connection->send_request("tools/call", std::move(params), true,
                                    [call_id, handle, slot](RequestOutcome outcome) {
                                      // After a cancel the handle yields an empty sender, and the
                                      // handler ends without sending anything.
                                      auto sender = handle->sender();
                                      if (!sender) return;  // cancelled: nothing more of its own
                                      report_call(call_id, sender, std::move(outcome));
                                      // The local copy is dropped before the registry entry goes,
                                      // so the channel can close once that entry is released.
                                      sender = nullptr;
                                      finish_mcp_call(call_id, handle, slot);
                                    });
  return {};
}

void cancel_mcp_call(const std::string& call_id) {
  std::optional<Call> released;
  auto& c = calls();
  std::lock_guard lock(c.mutex);
  auto it = c.by_id.find(call_id);
  // An unknown id, including a call that has already finished, does nothing.
  if (it == c.by_id.end()) return;
  released = std::move(it->second);
  c.by_id.erase(it);
  // The handle is stopped first, so an answer arriving later sends nothing, and the "end" goes
  // through the registry's own copy of the sender.
  released->handle->stop();
  // The slot's mutex is taken while the call registry's is held, the order the header requires.
  clear_current_call(*released->slot, call_id, released->handle);
  send_end(released->sender, call_id);
}

}  // namespace orvanel::mcp
