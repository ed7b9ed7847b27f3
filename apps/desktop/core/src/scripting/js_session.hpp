#pragma once
// One QuickJS runtime and context with the limits every run shares: memory
// limit, the engine's stack limit, and the interrupt deadline that covers
// everything from context creation on. Internal to the unit.
#include <quickjs.h>

#include "scripting/run_heap.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvanel::scripting::detail {

// A text of the unit's own (the API texts), compiled once per process to bytecode
// as strict global code under "eval_script", so a run loads it instead of parsing
// it again. When compiling fails, runs evaluate the text itself.
class CompiledText {
 public:
  explicit CompiledText(std::string_view text);
  std::string_view text() const { return text_; }
  const std::vector<std::uint8_t>& bytecode() const { return bytecode_; }

 private:
  std::string_view text_;
  std::vector<std::uint8_t> bytecode_;
};

class JsSession {
 public:
  // Runtime (memory limit, stack limit, a time limit of timeout_ms, 0 counting
  // as 1, and `stop`, when given, as a second deadline) then a full context. The
  // texts "failed to init JS runtime: {}" and "failed to init JS context: {}" on
  // failure. The time limit runs from start_deadline(): the session's own set-up
  // before the caller's text is not charged to it.
  static std::expected<std::unique_ptr<JsSession>, std::string> open(std::uint64_t timeout_ms,
                                                                      const std::atomic<bool>* stop = nullptr);
  ~JsSession();
  JsSession(const JsSession&) = delete;
  JsSession& operator=(const JsSession&) = delete;

  JSContext* ctx() const { return ctx_; }
  // Starts the time limit: called just before the caller's own text runs.
  void start_deadline() { deadline_ = std::chrono::steady_clock::now() + limit_; }

  // What the engine's allocator keeps beside the engine's own counts.
  struct Memory {
    RunHeap heap;          // every block of the run; released whole with the session
    bool refused = false;  // an allocation was refused (limit reached)
  };

  // Adds a native function to the global object; a failure is ignored (the
  // script then fails when it calls the missing function).
  void add_function(const char* name, JSCFunction* fn, int length);
  // Sets the global `name` to `value` (taken), as a strict assignment to
  // globalThis.name would; or the failure text.
  std::expected<void, std::string> set_global(const char* name, JSValue value);
  // The same with the value of the JSON text `json`.
  std::expected<void, std::string> set_global_json(const char* name, const std::string& json);

  // Evaluates `text` as strict global code under "eval_script". The completion
  // value (owned by the caller), or the failure text.
  std::expected<JSValue, std::string> eval(std::string_view text);
  // The same, dropping the completion value.
  std::expected<void, std::string> run(std::string_view text);
  std::expected<void, std::string> run(const CompiledText& compiled);

  // The text of a value as a C++ string (invalid surrogates replaced), or none
  // when it cannot be converted.
  std::expected<std::string, std::string> to_string(JSValue value);

 private:
  JsSession() = default;
  static int interrupt(JSRuntime* rt, void* opaque);
  // The error text of the pending exception, taken and freed.
  std::string take_exception_text();

  Memory memory_;
  JSRuntime* rt_ = nullptr;
  JSContext* ctx_ = nullptr;
  std::chrono::milliseconds limit_{1};
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  const std::atomic<bool>* stop_ = nullptr;
};

// The engine's name of a value's type: undefined, null, bool, int, float, string,
// symbol, bigint, array, function, object.
const char* type_name(JSContext* ctx, JSValueConst value);

// Argument checks of the native functions. Each throws into the script (and
// returns false) on failure: too few arguments, or a value of the wrong kind.
bool check_arity(JSContext* ctx, int argc, int expected);
bool arg_string(JSContext* ctx, JSValueConst value, std::string& out);
bool arg_bool(JSContext* ctx, JSValueConst value, bool& out);

}  // namespace orvanel::scripting::detail
