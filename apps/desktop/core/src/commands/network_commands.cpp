// Sending a resolved request and cancelling it, the shared cookie jar, and the
// request defaults kept as preferences.
#include "base/expected.hpp"
#include "commands/support.hpp"
#include "cookies/cookie_jar.hpp"
#include "engine/engine.hpp"
#include "engine/engine_error.hpp"
#include "resolve/prefs.hpp"
#include "script_secrets/script_secrets.hpp"
#include "script_trust/trust_store.hpp"
#include "workspace/exchange.hpp"
#include "workspace/user_files.hpp"

namespace orvanel::commands {
namespace {

// The send blocks until the response is in; it runs on a thread of its own so
// that no worker of the runtime waits on the network.
void execute_request(Call c) {
  // All four values are read while c is still in hand. The first one missing ends the reading and
  // answers at once.
  auto read = [&]() -> std::expected<std::tuple<workspace::HttpRequestSpec, std::optional<std::string>,
                                                std::shared_ptr<script_trust::ScriptTrust>,
                                                std::shared_ptr<script_secrets::ScriptSecretsFlag>>,
                                     std::string> {
    auto spec = TRY(c.arg<workspace::HttpRequestSpec>("spec"));
    // requestId is optional. It is passed to the engine as the id, the same argument name that
    // cancel_request reads.
    auto id = TRY(c.optional_arg<std::string>("requestId"));
    auto trust = TRY(c.state<script_trust::ScriptTrust>("trust"));
    auto flag = TRY(c.state<script_secrets::ScriptSecretsFlag>("secrets"));
    return std::tuple{std::move(spec), std::move(id), std::move(trust), std::move(flag)};
  }();
  if (!read) return c.answer(std::unexpected(read.error()));
  c.runtime().run_blocking([c = std::move(c), params = std::move(*read)]() mutable {
    auto& [spec, id, trust, flag] = params;
    // The task owns spec, so spec is moved into the engine. trust and flag are passed by reference
    // and stay alive through the shared pointers held in params.
    auto response = engine::execute_request(std::move(spec), id, *trust, *flag);
    if (!response) return c.answer(std::unexpected(engine::engine_error_message(response.error())));
    c.answer(answer_json(*response));
  });
}

Answer cancel_request(Call& c) {
  // A missing requestId fails here. cancel_request's own result is not checked.
  auto id = TRY(c.arg<std::string>("requestId"));
  engine::cancel_request(id);
  return answer_json(unit);
}

// Every cookie command works on the one shared jar, so changes show up in later requests and
// listings.
Answer cookies_list(Call&) { return answer_json(cookies::shared_cookie_jar().list()); }

Answer cookies_set(Call& c) {
  auto domain = TRY(c.arg<std::string>("domain"));
  auto path = TRY(c.arg<std::string>("path"));
  auto name = TRY(c.arg<std::string>("name"));
  auto value = TRY(c.arg<std::string>("value"));
  // set_cookie can fail, and its error answers the command through TRY.
  TRY(cookies::shared_cookie_jar().set_cookie(domain, path, name, value));
  return answer_json(unit);
}

Answer cookies_delete(Call& c) {
  auto domain = TRY(c.arg<std::string>("domain"));
  auto path = TRY(c.arg<std::string>("path"));
  auto name = TRY(c.arg<std::string>("name"));
  // No result of delete_cookie is checked, so the answer is unit once the three names are read.
  cookies::shared_cookie_jar().delete_cookie(domain, path, name);
  return answer_json(unit);
}

Answer clear_cookies(Call&) {
  cookies::shared_cookie_jar().clear();
  return answer_json(unit);
}

// The prefs writer already gives an Answer, so it is returned as it is rather than through
// answer_json.
Answer get_app_prefs(Call&) { return resolve::write_app_prefs_json(resolve::load_app_prefs()); }

Answer set_app_prefs(Call& c) {
  auto prefs = TRY(c.arg<workspace::AppPrefs>("prefs"));
  // A failed save is answered as its error, and nothing is reported on success but unit.
  TRY(resolve::save_app_prefs(prefs));
  return answer_json(unit);
}

const Command kCommands[] = {
    {"execute_request", Mode::Async, execute_request},
    {"cancel_request", Mode::Sync, returning<cancel_request>},
    {"cookies_list", Mode::Sync, returning<cookies_list>},
    {"cookies_set", Mode::Sync, returning<cookies_set>},
    {"cookies_delete", Mode::Sync, returning<cookies_delete>},
    {"clear_cookies", Mode::Sync, returning<clear_cookies>},
    {"get_app_prefs", Mode::Sync, returning<get_app_prefs>},
    {"set_app_prefs", Mode::Sync, returning<set_app_prefs>},
};

}  // namespace

std::span<const Command> network_commands() { return kCommands; }

}  // namespace orvanel::commands
