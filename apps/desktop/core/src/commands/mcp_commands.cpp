// The MCP client's commands: sessions, tool calls with their "mcp:event" stream,
// and the trust of server command lines.
#include <optional>
#include <string>
#include <utility>

#include "base/channel.hpp"
#include "base/expected.hpp"
#include "commands/dispatch.hpp"
#include "commands/events.hpp"
#include "mcp/client.hpp"
#include "script_trust/trust_store.hpp"
#include "workspace/mcp_transport.hpp"

namespace orvanel::commands {

// Emits one tool call's events, in order, as "mcp:event" until its channel closes.
void forward_mcp_events(std::shared_ptr<AppHandle> app, base::Receiver<mcp::McpEvent> events) {
  start_forwarder(std::move(app), std::move(events), "mcp:event");
}

namespace {

using script_trust::McpTrust;
using workspace::McpTransport;

// A server's progress and log notifications are dropped while this many events of
// the call are still on their way to the interface, so that a server that floods
// them fills no memory. Results, ends and errors are always queued.
constexpr std::size_t kQueuedNotifications = 16;

// A server's progress and log notifications only tell how far a call has got:
// those are what may be let go while the interface is behind.
bool notification_kind(std::string_view kind) { return kind == "progress" || kind == "log"; }

// Reads the "kind" member at the top of an event's JSON text and stops there.
class KindReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::optional<std::string> kind;
  bool key(string_t& k) override {
    at_kind_ = depth_ == 1 && k == "kind";
    return true;
  }
  bool string(string_t& s) override {
    if (at_kind_) kind = s;
    return value();
  }
  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return open(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool value() { return !std::exchange(at_kind_, false); }  // the kind's value ends the reading
  bool open() {
    if (std::exchange(at_kind_, false)) return false;
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
  int depth_ = 0;
  bool at_kind_ = false;
};

void mcp_connect(Call c) {
  auto read = [&]() -> std::expected<std::tuple<std::string, McpTransport, std::shared_ptr<McpTrust>>, std::string> {
    auto session_id = TRY(c.arg<std::string>("sessionId"));
    auto transport = TRY(c.arg<McpTransport>("transport"));
    auto trust = TRY(c.state<McpTrust>("trust"));
    return std::tuple{std::move(session_id), std::move(transport), std::move(trust)};
  }();
  if (!read) return c.answer(std::unexpected(read.error()));
  // The handshake and the listings wait on the server: not on a runtime worker.
  c.runtime().run_blocking([c = std::move(c), params = std::move(*read)]() mutable {
    auto& [session_id, transport, trust] = params;
    auto info = mcp::mcp_connect(session_id, transport, *trust);
    if (!info) return c.answer(std::unexpected(mcp::mcp_error_message(info.error())));
    c.answer(answer_json(*info));
  });
}

Answer untrusted_mcp_command(Call& c) {
  auto transport = TRY(c.arg<McpTransport>("transport"));
  auto trust = TRY(c.state<McpTrust>("trust"));
  return answer_json(mcp::untrusted_mcp_command(transport, *trust));
}

Answer trust_mcp_command(Call& c) {
  auto content = TRY(c.arg<std::string>("content"));
  auto trust = TRY(c.state<McpTrust>("trust"));
  trust->trust_texts({content});
  return answer_json(unit);
}

Answer mcp_call_tool(Call& c) {
  auto id = TRY(c.arg<std::string>("id"));
  auto session_id = TRY(c.arg<std::string>("sessionId"));
  auto tool = TRY(c.arg<std::string>("tool"));
  auto arguments = TRY(c.arg<std::string>("arguments"));
  auto [sender, receiver] = base::make_channel<mcp::McpEvent>();
  forward_mcp_events(c.app(), std::move(receiver));
  // A refused call releases the only sender: the forwarder ends without emitting.
  auto started = mcp::mcp_call_tool(id, session_id, tool, arguments, [sender = std::move(sender)](mcp::McpEvent e) {
    const bool notification = notification_kind(e.kind);
    sender.send_if_room(std::move(e), notification ? kQueuedNotifications : SIZE_MAX);
  });
  if (!started) return std::unexpected(mcp::mcp_error_message(started.error()));
  return answer_json(unit);
}

Answer mcp_cancel(Call& c) {
  auto id = TRY(c.arg<std::string>("id"));
  mcp::cancel_mcp_call(id);
  return answer_json(unit);
}

void mcp_disconnect(Call c) {
  auto session_id = c.arg<std::string>("sessionId");
  if (!session_id) return c.answer(std::unexpected(session_id.error()));
  // Waits for the session's connection to stop (its child process ended).
  c.runtime().run_blocking([c = std::move(c), id = std::move(*session_id)]() mutable {
    mcp::mcp_disconnect(id);
    c.answer(answer_json(unit));
  });
}

const Command kCommands[] = {
    {"mcp_connect", Mode::Async, mcp_connect},
    {"untrusted_mcp_command", Mode::Sync, returning<untrusted_mcp_command>},
    {"trust_mcp_command", Mode::Async, returning<trust_mcp_command>},
    {"mcp_call_tool", Mode::Async, returning<mcp_call_tool>},
    {"mcp_cancel", Mode::Sync, returning<mcp_cancel>},
    {"mcp_disconnect", Mode::Async, mcp_disconnect},
};

}  // namespace

bool progress_like_event(std::string_view name, std::string_view payload_json) {
  if (name != "mcp:event") return false;
  KindReader reader;
  (void)nlohmann::json::sax_parse(payload_json, &reader);
  return reader.kind && notification_kind(*reader.kind);
}

std::span<const Command> mcp_commands() { return kCommands; }

}  // namespace orvanel::commands
