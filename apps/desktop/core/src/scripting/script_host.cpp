/*
 * Runs request scripts and value scripts, each in a fresh QuickJS session. A ScriptState cell is
 * reached by the native bridge functions through the context's opaque pointer. run_in_session and
 * eval_in_session open the session, attach the state, register the bridge functions and load the
 * prelude. Only then do they start the deadline, so only the caller's text is timed. run_script
 * and eval_value hand the work to run_script_job and turn a failed job into error text, while the
 * *_here functions check size limits first; the state's logs, tests, variables and environment
 * changes become the ScriptOutcome.
 */
#include <algorithm>
#include <string>

#include "base/uuid.hpp"
#include "codec/codec.hpp"
#include "scripting/js_session.hpp"
#include "scripting/preludes.hpp"
#include "script_trust/white_space.hpp"
#include "scripting/scripting.hpp"

namespace orvanel::scripting {
namespace {

using detail::arg_bool;
using detail::arg_string;
using detail::check_arity;
using detail::JsSession;

// The state cell of one run, reached by the native functions through the
// context's opaque pointer; it lives on the run's thread only.
struct ScriptState {
  std::vector<std::string> logs;
  std::vector<workspace::TestResult> tests;
  // Starts as the caller's variables; __setVar and __setEnv write here and __getVar reads here.
  std::map<std::string, std::string> vars;
  // Only names set through __setEnv, each also copied into vars.
  std::map<std::string, std::string> env_changes;
  // Bytes the script has added to the cell. The cell lives outside the engine's
  // memory limit, so it has a limit of its own of the same size: a script that
  // logs in a loop ends with "out of memory" instead of exhausting the process.
  std::size_t recorded = 0;
};

// Valid only after JS_SetContextOpaque has been called in run_in_session or eval_in_session, so
// every native function depends on that order.
ScriptState& state_of(JSContext* ctx) { return *static_cast<ScriptState*>(JS_GetContextOpaque(ctx)); }

// Counts `added` bytes (less `removed`) against the cell's limit; false, with the
// engine's out-of-memory error thrown, when they do not fit.
bool charge(JSContext* ctx, std::size_t added, std::size_t removed = 0) {
  ScriptState& state = state_of(ctx);
  // Computes recorded + added - removed, clamped at zero. For example, recorded 100, added 10 and
  // removed 150 gives min(150, 110) = 110, so next is 0 instead of wrapping around.
  const std::size_t next = state.recorded + added - std::min(removed, state.recorded + added);
  // Only growth is checked against the limit, so a write that does not enlarge the cell always
  // succeeds.
  if (added > removed && next > kMemoryLimitBytes) {
    JS_ThrowOutOfMemory(ctx);
    return false;
  }
  state.recorded = next;
  return true;
}

// Bytes an existing entry under name already counts, 0 when absent. It is passed as removed, so
// overwriting a key charges only the difference.
std::size_t stored_size(const std::map<std::string, std::string>& map, const std::string& name) {
  auto it = map.find(name);
  return it == map.end() ? 0 : name.size() + it->second.size();
}

JSValue new_string(JSContext* ctx, const std::string& s) { return JS_NewStringLen(ctx, s.data(), s.size()); }

JSValue js_get_var(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  std::string name;
  // The TypeError thrown by the check stays pending, so returning JS_EXCEPTION surfaces it in the
  // script.
  if (!check_arity(ctx, argc, 1) || !arg_string(ctx, argv[0], name)) return JS_EXCEPTION;
  const auto& vars = state_of(ctx).vars;
  auto it = vars.find(name);
  return it == vars.end() ? JS_UNDEFINED : new_string(ctx, it->second);
}

JSValue js_set_var(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  std::string name, value;
  if (!check_arity(ctx, argc, 2) || !arg_string(ctx, argv[0], name) || !arg_string(ctx, argv[1], value))
    return JS_EXCEPTION;
  ScriptState& state = state_of(ctx);
  // The charge comes before the map changes, so a refused write leaves vars untouched.
  if (!charge(ctx, name.size() + value.size(), stored_size(state.vars, name))) return JS_EXCEPTION;
  state.vars[std::move(name)] = std::move(value);
  return JS_UNDEFINED;
}

JSValue js_set_env(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  std::string name, value;
  if (!check_arity(ctx, argc, 2) || !arg_string(ctx, argv[0], name) || !arg_string(ctx, argv[1], value))
    return JS_EXCEPTION;
  ScriptState& state = state_of(ctx);
  const std::size_t size = name.size() + value.size();
  // The pair is stored in both vars and env_changes, so twice its size is charged and both old
  // entries are credited. For example, a 3-byte name and a 5-byte value charge 16 bytes.
  if (!charge(ctx, 2 * size, stored_size(state.vars, name) + stored_size(state.env_changes, name)))
    return JS_EXCEPTION;
  // Assigned by copy, because the same strings are moved into env_changes on the next line.
  state.vars[name] = value;
  state.env_changes[std::move(name)] = std::move(value);
  return JS_UNDEFINED;
}

JSValue js_log(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  std::string line;
  if (!check_arity(ctx, argc, 1) || !arg_string(ctx, argv[0], line)) return JS_EXCEPTION;
  // sizeof(std::string) counts each line's slot, so even empty log lines move toward the limit.
  if (!charge(ctx, line.size() + sizeof(std::string))) return JS_EXCEPTION;
  state_of(ctx).logs.push_back(std::move(line));
  return JS_UNDEFINED;
}

JSValue js_record_test(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  workspace::TestResult result;
  if (!check_arity(ctx, argc, 3) || !arg_string(ctx, argv[0], result.name) || !arg_bool(ctx, argv[1], result.passed))
    return JS_EXCEPTION;
  // The third argument may be null or undefined (a passing test); anything else must be a string.
  if (!JS_IsNull(argv[2]) && !JS_IsUndefined(argv[2])) {
    std::string error;
    if (!arg_string(ctx, argv[2], error)) return JS_EXCEPTION;
    result.error = std::move(error);
  }
  // sizeof(result) charges the record itself, so many tests with empty names still reach the
  // limit.
  if (!charge(ctx, result.name.size() + result.error.value_or("").size() + sizeof(result))) return JS_EXCEPTION;
  state_of(ctx).tests.push_back(std::move(result));
  return JS_UNDEFINED;
}

JSValue js_guid(JSContext* ctx, JSValueConst, int, JSValueConst*) { return new_string(ctx, base::new_uuid_v4()); }

// A record as the script sees it: compact JSON, every non-ASCII character
// escaped (text that is not UTF-8 replaced).
template <class T>
std::string script_json(const T& value) {
  return codec::to_tree(value).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

// Moves every field out of state, so state is empty afterwards.
ScriptOutcome outcome_of(ScriptState& state, std::optional<std::string> error) {
  return ScriptOutcome{std::move(state.logs), std::move(state.tests), std::move(error), std::move(state.vars),
                       std::move(state.env_changes)};
}

std::optional<std::string> run_in_session(std::string_view source, ScriptState& state, const ScriptRequest& request,
                                          const std::optional<ScriptResponse>& response, std::uint64_t timeout_ms,
                                          const std::atomic<bool>* stop) {
  // Compiled on the first run of the process.
  static const detail::CompiledText api(detail::kScriptApiText);
  auto session = JsSession::open(timeout_ms, stop);
  if (!session) return std::move(session.error());
  JsSession& s = **session;
  // Must come before anything that can call a bridge function, because those functions find the
  // state through this pointer.
  JS_SetContextOpaque(s.ctx(), &state);
  s.add_function("__getVar", &js_get_var, 1);
  s.add_function("__setVar", &js_set_var, 2);
  s.add_function("__setEnv", &js_set_env, 2);
  s.add_function("__log", &js_log, 1);
  s.add_function("__recordTest", &js_record_test, 3);
  // Both globals are set before the prelude, which reads them once when it builds pm and ov.
  if (auto r = s.set_global_json("__request", script_json(request)); !r) return std::move(r.error());
  auto set_response = response ? s.set_global_json("__response", script_json(*response))
                               : s.set_global("__response", JS_UNDEFINED);
  if (!set_response) return std::move(set_response.error());
  if (auto r = s.run(api); !r) return "prelude error: " + r.error();
  // Until here the deadline is time_point::max, so session set-up and the prelude are never
  // interrupted by the time limit.
  s.start_deadline();
  // A throw, timeout or refused allocation ends the run with its text, while logs and tests
  // recorded so far stay in state.
  if (auto r = s.run(source); !r) return std::move(r.error());
  return std::nullopt;
}

std::expected<std::string, std::string> eval_in_session(std::string_view expression, ScriptState& state,
                                                        std::uint64_t timeout_ms) {
  static const detail::CompiledText prelude(detail::kValuePreludeText);
  // No stop flag is given, so only the time limit can interrupt a value script.
  auto session = JsSession::open(timeout_ms);
  if (!session) return std::unexpected(std::move(session.error()));
  JsSession& s = **session;
  JS_SetContextOpaque(s.ctx(), &state);
  // Only these two bridges are registered, so a value script cannot set variables, log or record
  // tests.
  s.add_function("__guid", &js_guid, 0);
  s.add_function("__getVar", &js_get_var, 1);
  if (auto r = s.run(prelude); !r) return std::unexpected("prelude error: " + r.error());
  // The expression becomes a function's value. For example, "1+2" yields "3", while null and
  // undefined yield the empty text.
  std::string wrapped = "(function(){var __v=(";
  wrapped += expression;
  wrapped += ");return (__v===undefined||__v===null)?'':String(__v);})()";
  s.start_deadline();
  auto v = s.eval(wrapped);
  if (!v) return std::unexpected(std::move(v.error()));
  auto text = s.to_string(*v);
  JS_FreeValue(s.ctx(), *v);
  return text;
}

std::expected<std::string, std::string> eval_value_here(std::string_view expression, const vars::VarMap& vars,
                                                        std::uint64_t timeout_ms) {
  // A blank expression has no value to compute: it is the empty text.
  if (script_trust::is_blank(expression)) return std::string();
  // Checked after the blank test, so any length of pure white space still gives the empty value.
  if (expression.size() > kMaxValueScriptBytes)
    return std::unexpected("value script too long (" + std::to_string(expression.size()) + " bytes; max " +
                           std::to_string(kMaxValueScriptBytes) + ")");
  ScriptState state;
  state.vars.insert(vars.begin(), vars.end());
  return eval_in_session(expression, state, timeout_ms);
}

class QuickJsValueScripts final : public resolve::ValueScriptHost {
 public:
  std::expected<std::string, std::string> eval_value(std::string_view expression, const vars::VarMap& vars,
                                                     std::uint64_t timeout_ms) override {
    // Forwards to the job-running eval_value, so every call goes through run_script_job.
    return scripting::eval_value(expression, vars, timeout_ms);
  }
};

}  // namespace

ScriptOutcome run_script_here(std::string_view source, std::map<std::string, std::string> vars,
                              const ScriptRequest& request, const std::optional<ScriptResponse>& response,
                              std::uint64_t timeout_ms, const std::atomic<bool>* stop) {
  ScriptState state;
  state.vars = std::move(vars);
  // Rejected before any session opens, but the outcome still carries the given vars.
  if (source.size() > kMaxScriptBytes)
    return outcome_of(state, "script too long (" + std::to_string(source.size()) + " bytes; max " +
                                 std::to_string(kMaxScriptBytes) + ")");
  auto error = run_in_session(source, state, request, response, timeout_ms, stop);
  return outcome_of(state, std::move(error));
}

ScriptOutcome run_script(std::string_view source, std::map<std::string, std::string> vars,
                         const ScriptRequest& request, const std::optional<ScriptResponse>& response,
                         std::uint64_t timeout_ms) {
  std::optional<ScriptOutcome> out;
  // If the job never runs the lambda, vars is not moved from and goes back in the failure outcome.
  auto ran = run_script_job(
      [&] { out = run_script_here(source, std::move(vars), request, response, timeout_ms); });
  if (ran && out) return std::move(*out);
  ScriptOutcome failed;
  failed.vars = std::move(vars);
  // A job that ran but left out empty gets a fixed text; a job that could not run carries
  // run_script_job's own error.
  failed.error = ran ? std::string("script task failed") : ran.error();
  return failed;
}

std::expected<std::string, std::string> eval_value(std::string_view expression, const vars::VarMap& vars,
                                                   std::uint64_t timeout_ms) {
  // Preset so that a job which ran without assigning out still reports a failure.
  std::expected<std::string, std::string> out = std::unexpected(std::string("script task failed"));
  auto ran = run_script_job([&] { out = eval_value_here(expression, vars, timeout_ms); });
  if (!ran) return std::unexpected(std::move(ran.error()));
  return out;
}

// Each call makes a new host; the host keeps no state, because every evaluation opens its own
// session.
std::shared_ptr<resolve::ValueScriptHost> value_script_host() { return std::make_shared<QuickJsValueScripts>(); }

}  // namespace orvanel::scripting
