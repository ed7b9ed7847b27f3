// Resolution: a stored request into the spec the engine sends, TLS settings for
// a connection, variable maps, templates and the request as it goes on the wire.
#include <nlohmann/json.hpp>

#include "base/expected.hpp"
#include "commands/support.hpp"
#include "engine/engine.hpp"
#include "resolve/headless.hpp"
#include "resolve/request_spec.hpp"
#include "resolve/scopes.hpp"
#include "script_secrets/script_secrets.hpp"
#include "script_trust/trust_store.hpp"
#include "vars/template.hpp"
#include "workspace/exchange.hpp"
#include "workspace/variable.hpp"

namespace orvanel::commands {
namespace {

using script_secrets::ScriptSecretsFlag;
using script_trust::ScriptTrust;
using workspace::Variable;
using workspace::WorkspaceGuard;
using VarList = std::vector<Variable>;

// The three states, `root` and `path` (which may be empty) of build_spec and
// resolve_tls, checked against the open workspace.
struct Scope {
  // Shared pointers keep the guard, trust and secrets flag alive for as long as the Scope is held.
  std::shared_ptr<WorkspaceGuard> guard;
  std::shared_ptr<ScriptTrust> trust;
  std::shared_ptr<ScriptSecretsFlag> flag;
  std::string root, path;
};

// Reads the three states, then root and path, stopping at the first failure. No check is made
// here, so callers read their other arguments before check_scope.
std::expected<Scope, std::string> read_scope(Call& c) {
  Scope s;
  s.guard = TRY(c.state<WorkspaceGuard>("guard"));
  s.trust = TRY(c.state<ScriptTrust>("trust"));
  s.flag = TRY(c.state<ScriptSecretsFlag>("secrets"));
  s.root = TRY(c.arg<std::string>("root"));
  s.path = TRY(c.arg<std::string>("path"));
  return s;
}

std::expected<void, std::string> check_scope(const Scope& s) {
  TRY(guarded(*s.guard, s.root));
  // root is always checked, but path only when it is non-empty. An empty path checks the root
  // alone.
  if (!s.path.empty()) TRY(guarded(*s.guard, s.path));
  return {};
}

Answer build_spec(Call& c) {
  auto s = TRY(read_scope(c));
  auto request = TRY(c.arg<workspace::StoredRequest>("request"));
  // env is optional and goes on as a pointer, which is null when absent.
  auto env = TRY(c.optional_arg<workspace::Environment>("env"));
  auto globals = TRY(c.arg<VarList>("globals"));
  auto extra = TRY(c.arg<std::vector<VarList>>("extra"));
  TRY(check_scope(s));
  // The flag is read once here, and that value decides whether secrets may be read for this build.
  bool may_read = script_secrets::read_script_secrets_flag(*s.flag);
  auto built = TRY(as_text(resolve::build_request_spec(s.root, s.path, request, env ? &*env : nullptr, globals,
                                                       extra, /*blank_secrets=*/false, *s.trust, may_read)));
  // Only the spec is answered; anything else that build_request_spec returns is dropped.
  return answer_json(built.spec);
}

Answer resolve_tls(Call& c) {
  auto s = TRY(read_scope(c));
  auto target = TRY(c.arg<std::string>("target"));
  auto tls = TRY(c.arg<workspace::TlsConfig>("tls"));
  auto env = TRY(c.optional_arg<workspace::Environment>("env"));
  auto globals = TRY(c.arg<VarList>("globals"));
  auto local = TRY(c.arg<VarList>("local"));
  // As in build_spec, every argument is parsed before the scope is checked, so an argument error
  // is reported ahead of a refused path.
  TRY(check_scope(s));
  bool may_read = script_secrets::read_script_secrets_flag(*s.flag);
  return answer_json(TRY(as_text(resolve::resolve_effective_tls(s.root, s.path, target, tls, env ? &*env : nullptr,
                                                                globals, local, *s.trust, may_read))));
}

// No guard or scope check happens here; only the trust and secrets states are needed.
Answer resolve_vars(Call& c) {
  auto scopes = TRY(c.arg<std::vector<VarList>>("scopes"));
  auto trust = TRY(c.state<ScriptTrust>("trust"));
  auto flag = TRY(c.state<ScriptSecretsFlag>("secrets"));
  bool may_read = script_secrets::read_script_secrets_flag(*flag);
  auto map = TRY(as_text(resolve::resolve_vars(std::move(scopes), *trust, may_read)));
  // The resolved map is copied into a JSON object key by key, so an empty map answers an empty
  // object.
  nlohmann::json out = nlohmann::json::object();
  for (auto& [k, v] : map) out[k] = v;
  return answer_json(out);
}

Answer substitute_vars(Call& c) {
  auto texts = TRY(c.arg<std::vector<std::string>>("texts"));
  auto vars = TRY(c.arg<std::map<std::string, std::string>>("vars"));
  std::vector<std::string> out;
  out.reserve(texts.size());
  // Each text is substituted on its own with the same vars, and the results keep input order. Two
  // texts give two results at the same indices, and empty texts give an empty array.
  for (const auto& t : texts) out.push_back(vars::substitute_template(t, vars));
  return answer_json(out);
}

Answer render_request(Call& c) {
  auto spec = TRY(c.arg<workspace::HttpRequestSpec>("spec"));
  // The spec is moved in because nothing else uses it afterwards.
  return answer_json(engine::render_request_spec(std::move(spec)));
}

const Command kCommands[] = {
    {"build_spec", Mode::Async, returning<build_spec>},
    {"resolve_tls", Mode::Async, returning<resolve_tls>},
    {"resolve_vars", Mode::Async, returning<resolve_vars>},
    {"substitute_vars", Mode::Async, returning<substitute_vars>},
    {"render_request", Mode::Async, returning<render_request>},
};

}  // namespace

// The span covers a static array, so it never dangles.
std::span<const Command> resolve_commands() { return kCommands; }

}  // namespace orvanel::commands
