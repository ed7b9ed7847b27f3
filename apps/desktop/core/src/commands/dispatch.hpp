#pragma once
// The dispatcher: the one door through which the interface reaches the core.
//
// The bridge (the window's script-message handler, or orvanel-bridge) hands every
// invocation to invoke_handler on the main thread. The name is matched byte for
// byte against the fixed command table; a synchronous command runs there and
// answers before invoke_handler returns, an asynchronous one becomes a detached
// task on the shared runtime. Each command reads its parameters in declared order
// through its Call (arguments by camelCase key, managed states by type, the
// application handle) and answers exactly once: a JSON value, or a JSON string
// holding the error's text.
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "codec/codec.hpp"
#include "commands/app.hpp"
#include "commands/runtime.hpp"
#include "commands/states.hpp"
#include "workspace/command_args.hpp"

namespace orvanel::commands {

// The arguments of one call: a JSON value, or a raw byte body in its place.
struct Payload {
  nlohmann::json json;               // null when there is no JSON body
  std::optional<std::string> bytes;  // set: the bridge delivered raw bytes
};

// The one-shot channel back to the interface's pending call. `reply` receives
// (true, JSON text) for a resolution and (false, JSON text) for a rejection.
class Responder {
 public:
  using Reply = std::move_only_function<void(bool ok, std::string json)>;
  Responder() = default;
  explicit Responder(Reply reply) : reply_(std::move(reply)) {}
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) noexcept = default;
  // A call dropped without an answer is rejected with "channel closed".
  ~Responder();

  void resolve(std::string json) { send(true, std::move(json)); }
  // Rejects with `text` as a JSON string.
  void reject(std::string_view text);
  bool answered() const { return !reply_; }

 private:
  void send(bool ok, std::string json);
  Reply reply_;
};

struct Invocation {
  std::string name;
  Payload args;
  Responder responder;
};

// What a command answers: the JSON text of its result, or the error's text.
using Answer = std::expected<std::string, std::string>;

// JSON text of a result: null for no value, strings, booleans, numbers, lists and
// optionals of them, and every described record (keys as its JSON writer gives them).
struct Unit {};
inline constexpr Unit unit{};

std::string json_text(const nlohmann::json& value);  // compact; invalid UTF-8 replaced
std::string json_string(std::string_view text);      // the text as a JSON string

template <class T>
Answer answer_json(const T& value) {
  try {
    if constexpr (std::is_same_v<T, Unit>) {
      return std::string("null");
    } else if constexpr (std::is_same_v<T, nlohmann::json>) {
      return value.dump();
    } else {
      return codec::to_json(value);
    }
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// Everything a command reaches: its arguments, the managed states, the
// application handle and the runtime. Movable, so that a command can answer
// later from another thread.
class Call {
 public:
  Call(std::string name, Payload args, Responder responder, std::shared_ptr<StateRegistry> states,
       std::shared_ptr<AppHandle> app, Runtime& runtime)
      : name_(std::move(name)),
        args_(std::move(args)),
        responder_(std::move(responder)),
        states_(std::move(states)),
        app_(std::move(app)),
        runtime_(&runtime) {}
  Call(Call&&) noexcept = default;
  Call& operator=(Call&&) noexcept = default;

  const std::string& command() const { return name_; }

  // A required argument read by its record's JSON reader; JSON null is a wrong type.
  template <class T>
  std::expected<T, std::string> arg(std::string_view key) const {
    if (args_.bytes) return std::unexpected(bytes_payload_text(key));
    return workspace::read_arg<T>(args_.json, name_, key);
  }

  // An optional argument: a missing key and JSON null both read as none.
  template <class T>
  std::expected<std::optional<T>, std::string> optional_arg(std::string_view key) const {
    if (args_.bytes) return std::unexpected(bytes_payload_text(key));
    return workspace::read_optional_arg<T>(args_.json, name_, key);
  }

  // A managed state found by its type, declared under `key`.
  template <class T>
  std::expected<std::shared_ptr<T>, std::string> state(std::string_view key) const {
    auto found = states_->find<T>();
    if (!found) return std::unexpected(state_not_managed_text(key));
    return found;
  }

  const std::shared_ptr<AppHandle>& app() const { return app_; }
  Runtime& runtime() const { return *runtime_; }
  const std::shared_ptr<StateRegistry>& states() const { return states_; }

  // Gives the one answer: the JSON text on success, the text as a JSON string on failure.
  void answer(Answer answer);

 private:
  std::string bytes_payload_text(std::string_view key) const;
  std::string state_not_managed_text(std::string_view key) const;

  std::string name_;
  Payload args_;
  Responder responder_;
  std::shared_ptr<StateRegistry> states_;
  std::shared_ptr<AppHandle> app_;
  Runtime* runtime_;
};

enum class Mode { Sync, Async };

// One entry of the command table. `run` takes the call and answers it, at once
// or later (returning<fn> adapts a body that answers by returning).
struct Command {
  std::string_view name;
  Mode mode;
  void (*run)(Call call);
};

// Adapts `Answer body(Call&)` to a table entry's `run`.
template <Answer (*Body)(Call&)>
void returning(Call call) {
  auto result = Body(call);
  call.answer(std::move(result));
}

// The shell the dispatcher serves: its managed states and application handle.
struct Shell {
  std::shared_ptr<StateRegistry> states = std::make_shared<StateRegistry>();
  std::shared_ptr<AppHandle> app;
  Runtime* runtime = &shared_runtime();
};

// The application's fixed table, sorted by name.
std::span<const Command> command_table();

// The entry named exactly `name` (byte for byte), or null. Allocates nothing.
const Command* find_command(std::span<const Command> table, std::string_view name);

// Runs the invocation when its name is in `table` and returns true; otherwise
// returns false and leaves `invocation` untouched, for the bridge to answer
// "Command {name} not found".
bool invoke_handler(Shell& shell, Invocation& invocation, std::span<const Command> table = command_table());

// "Command {name} not found"
std::string not_found_text(std::string_view name);

}  // namespace orvanel::commands
