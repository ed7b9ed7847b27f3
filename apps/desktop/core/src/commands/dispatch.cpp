/*
 * Implements the dispatcher's shared machinery: the one-shot Responder, the JSON text helpers, the
 * error texts a Call reports, the lookup in a sorted table and the routing of an invocation either
 * to an immediate run or to a runtime task. It also holds event-name checking, event emission and
 * the dialog kind names. A Call built here takes over the invocation's name, payload and
 * responder, so whichever thread finishes the command answers through that one responder.
 */
#include "commands/dispatch.hpp"

#include <algorithm>

#include "commands/events.hpp"

namespace orvanel::commands {

void Responder::send(bool ok, std::string json) {
  if (!reply_) return;
  // The reply is moved out and the member cleared before it runs, so a second send, or the
  // destructor, finds nothing and does nothing. A reply that reaches back into this responder
  // already sees it answered.
  auto reply = std::move(reply_);
  reply_ = nullptr;
  reply(ok, std::move(json));
}

Responder::~Responder() {
  if (reply_) reject("channel closed");
}

void Responder::reject(std::string_view text) { send(false, json_string(text)); }

std::string json_text(const nlohmann::json& value) {
  // An indent of -1 gives compact text, and the replace handler writes invalid UTF-8 as U+FFFD
  // instead of throwing.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_string(std::string_view text) { return json_text(nlohmann::json(std::string(text))); }

void Call::answer(Answer answer) {
  if (answer) responder_.resolve(std::move(*answer));
  else responder_.reject(answer.error());
}

std::string Call::bytes_payload_text(std::string_view key) const {
  std::string inner = "command ";
  inner += name_;
  inner += " expected a value for key ";
  inner += key;
  inner += " but the IPC call used a bytes payload";
  return workspace::invalid_args_text(name_, key, inner);
}

std::string Call::state_not_managed_text(std::string_view key) const {
  std::string out = "state not managed for field `";
  out += key;
  out += "` on command `";
  out += name_;
  out += "`. You must call `.manage()` before using this command";
  return out;
}

const Command* find_command(std::span<const Command> table, std::string_view name) {
  // Names shorter than 4 bytes or longer than 28 bytes are turned away before the search, so a
  // table entry whose name falls outside that range can never be found.
  if (name.size() < 4 || name.size() > 28) return nullptr;
  // lower_bound needs the table sorted by name in byte order. It returns the first entry not less
  // than name, and the equality test below confirms the match.
  auto it = std::lower_bound(table.begin(), table.end(), name,
                             [](const Command& c, std::string_view n) { return c.name < n; });
  if (it == table.end() || it->name != name) return nullptr;
  return &*it;
}

bool invoke_handler(Shell& shell, Invocation& invocation, std::span<const Command> table) {
  const Command* command = find_command(table, invocation.name);
  if (!command) return false;
  // The name, payload and responder are moved only after a match, so a false return leaves the
  // invocation whole for the bridge's not-found answer.
  Call call(std::move(invocation.name), std::move(invocation.args), std::move(invocation.responder), shell.states,
            shell.app, *shell.runtime);
  if (command->mode == Mode::Sync) {
    command->run(std::move(call));
  } else {
    // The function pointer is copied because the task outlives this frame. The Call is moved into
    // the task, which then owns the responder until the command answers.
    auto run = command->run;
    shell.runtime->spawn([run, call = std::move(call)]() mutable { run(std::move(call)); });
  }
  return true;
}

std::string not_found_text(std::string_view name) {
  std::string out = "Command ";
  out += name;
  out += " not found";
  return out;
}

}  // namespace orvanel::commands

namespace orvanel::commands {

std::string_view dialog_kind_name(DialogRequest::Kind kind) {
  switch (kind) {
    case DialogRequest::Kind::Folder: return "folder";
    case DialogRequest::Kind::File: return "file";
    case DialogRequest::Kind::Files: return "files";
    case DialogRequest::Kind::Save: return "save";
  }
  return "file";
}

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  // Reading bytes as unsigned char keeps bytes above 127 out of every range, so any non-ASCII byte
  // rejects the name.
  for (unsigned char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::expected<void, std::string> emit(AppHandle& app, std::string_view name, std::string_view payload_json) {
  if (!valid_event_name(name)) {
    return std::unexpected("only alphanumeric, '-', '/', ':', '_' permitted for event names: " + std::string(name));
  }
  return app.deliver_event(name, payload_json);
}

}  // namespace orvanel::commands
