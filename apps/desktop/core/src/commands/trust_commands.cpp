// Secrets by reference, the scripts-may-read-secrets flag, script trust, terms
// acceptance and the liveness probe.
#include "base/expected.hpp"
#include "commands/dispatch.hpp"
#include "script_secrets/script_secrets.hpp"
#include "script_trust/trust_store.hpp"
#include "secrets/secrets.hpp"
#include "terms/terms.hpp"

namespace orvanel::commands {
namespace {

using script_secrets::ScriptSecretsFlag;
using script_trust::ScriptTrust;
using Strings = std::vector<std::string>;

// Takes no arguments or state and always answers the same string.
Answer ping(Call&) { return json_string("pong from Orvanel core v0.3.0"); }

// The value is answered in the clear: the interface shows and copies it.
Answer get_secret(Call& c) {
  // Secrets are addressed by this reference string.
  auto reference = TRY(c.arg<std::string>("reference"));
  auto value = secrets::get_secret(reference);
  // Errors from the secret store become their text().
  if (!value) return std::unexpected(value.error().text());
  return answer_json(*value);
}

Answer set_secret(Call& c) {
  auto reference = TRY(c.arg<std::string>("reference"));
  auto value = TRY(c.arg<std::string>("value"));
  // The value is stored under the reference; only a failure is answered with text.
  if (auto r = secrets::set_secret(reference, value); !r) return std::unexpected(r.error().text());
  return answer_json(unit);
}

Answer delete_secret(Call& c) {
  auto reference = TRY(c.arg<std::string>("reference"));
  if (auto r = secrets::delete_secret(reference); !r) return std::unexpected(r.error().text());
  return answer_json(unit);
}

Answer scripts_can_read_secrets(Call& c) {
  // The flag state is found by its type; "secrets" only names it in the error if it is not
  // registered.
  auto flag = TRY(c.state<ScriptSecretsFlag>("secrets"));
  return answer_json(script_secrets::read_script_secrets_flag(*flag));
}

Answer set_scripts_can_read_secrets(Call& c) {
  // The argument is read before the state, so a missing argument is reported before a missing
  // state.
  auto allowed = TRY(c.arg<bool>("allowed"));
  auto flag = TRY(c.state<ScriptSecretsFlag>("secrets"));
  script_secrets::set_script_secrets_flag(*flag, allowed);
  return answer_json(unit);
}

Answer untrusted_scripts(Call& c) {
  auto scripts = TRY(c.arg<Strings>("scripts"));
  auto trust = TRY(c.state<ScriptTrust>("trust"));
  // Answers whatever untrusted_texts gives for the script texts passed in.
  return answer_json(trust->untrusted_texts(scripts));
}

Answer trust_scripts(Call& c) {
  auto scripts = TRY(c.arg<Strings>("scripts"));
  auto trust = TRY(c.state<ScriptTrust>("trust"));
  // Records the given texts in the trust store. The answer carries no value.
  trust->trust_texts(scripts);
  return answer_json(unit);
}

Answer terms_accepted(Call& c) {
  auto terms = TRY(c.state<terms::TermsState>("terms"));
  // Answers whatever is_terms_accepted reports for the registered terms state.
  return answer_json(terms::is_terms_accepted(*terms));
}

Answer accept_terms(Call& c) {
  auto terms = TRY(c.state<terms::TermsState>("terms"));
  // Takes no arguments; it records acceptance on the registered terms state.
  terms::record_terms_acceptance(*terms);
  return answer_json(unit);
}

// ping, scripts_can_read_secrets, untrusted_scripts and terms_accepted are Sync. Every
// secret-store call and every write is Async.
const Command kCommands[] = {
    {"ping", Mode::Sync, returning<ping>},
    {"get_secret", Mode::Async, returning<get_secret>},
    {"set_secret", Mode::Async, returning<set_secret>},
    {"delete_secret", Mode::Async, returning<delete_secret>},
    {"scripts_can_read_secrets", Mode::Sync, returning<scripts_can_read_secrets>},
    {"set_scripts_can_read_secrets", Mode::Async, returning<set_scripts_can_read_secrets>},
    {"untrusted_scripts", Mode::Sync, returning<untrusted_scripts>},
    {"trust_scripts", Mode::Async, returning<trust_scripts>},
    {"terms_accepted", Mode::Sync, returning<terms_accepted>},
    {"accept_terms", Mode::Async, returning<accept_terms>},
};

}  // namespace

// A span over the static array, valid for the whole run.
std::span<const Command> trust_commands() { return kCommands; }

}  // namespace orvanel::commands
