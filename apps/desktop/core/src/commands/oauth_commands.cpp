/*
 * Commands for OAuth 2 tokens: obtaining one, refreshing one, reading a stored token's state and
 * clearing it. The two that talk to the provider read their arguments first, then run with
 * run_blocking and answer through answer_state. Only getting a token is given a URL opener built
 * from the app handle. Optional vars default to an empty map.
 */
#include <map>

#include "base/expected.hpp"
#include "commands/dispatch.hpp"
#include "commands/support.hpp"
#include "oauth/oauth.hpp"

namespace orvanel::commands {
namespace {

using Vars = std::map<std::string, std::string>;

// The browser is the window's opener; without a window there is none.
oauth::UrlOpener opener_of(const std::shared_ptr<AppHandle>& app) {
  // The lambda copies the shared pointer, so the app handle lives as long as the opener. A null
  // app gives an error text instead of a call through a null pointer.
  return [app](const std::string& url) -> std::expected<void, std::string> {
    if (!app) return std::unexpected(std::string("no browser opener"));
    return app->open_url(url);
  };
}

// An OAuth failure is answered with its text, and a token state is answered as JSON.
Answer answer_state(const std::expected<workspace::TokenState, oauth::OAuthError>& state) {
  if (!state) return std::unexpected(state.error().text());
  return answer_json(*state);
}

void oauth_get_token(Call c) {
  auto read = [&]() -> std::expected<std::tuple<workspace::OAuth2Config, std::optional<std::string>, Vars>, std::string> {
    auto config = TRY(c.arg<workspace::OAuth2Config>("config"));
    auto ref = TRY(c.optional_arg<std::string>("tokenRef"));
    auto vars = TRY(c.optional_arg<Vars>("vars"));
    // A missing vars becomes an empty map, and a missing tokenRef stays an empty optional.
    return std::tuple{std::move(config), std::move(ref), vars.value_or(Vars{})};
  }();
  if (!read) return c.answer(std::unexpected(read.error()));
  // The opener is built before c is moved into the task, because c.app() cannot be reached
  // afterwards.
  auto opener = opener_of(c.app());
  c.runtime().run_blocking([c = std::move(c), params = std::move(*read), opener]() mutable {
    auto& [config, ref, vars] = params;
    c.answer(answer_state(oauth::get_token(std::move(config), std::move(ref), vars, opener)));
  });
}

void oauth_refresh(Call c) {
  auto read = [&]() -> std::expected<std::tuple<workspace::OAuth2Config, std::string, Vars>, std::string> {
    auto config = TRY(c.arg<workspace::OAuth2Config>("config"));
    // Unlike getting a token, refreshing requires tokenRef.
    auto ref = TRY(c.arg<std::string>("tokenRef"));
    auto vars = TRY(c.optional_arg<Vars>("vars"));
    return std::tuple{std::move(config), std::move(ref), vars.value_or(Vars{})};
  }();
  if (!read) return c.answer(std::unexpected(read.error()));
  c.runtime().run_blocking([c = std::move(c), params = std::move(*read)]() mutable {
    auto& [config, ref, vars] = params;
    // Refreshing is given no opener.
    c.answer(answer_state(oauth::refresh_token(std::move(config), ref, vars)));
  });
}

Answer oauth_token_state(Call& c) {
  auto ref = TRY(c.arg<std::string>("tokenRef"));
  auto state = TRY(as_text(oauth::token_state_of(ref)));
  // An empty optional from token_state_of answers unit instead of a state.
  if (!state) return answer_json(unit);
  return answer_json(*state);
}

Answer oauth_clear_token(Call& c) {
  auto ref = TRY(c.arg<std::string>("tokenRef"));
  // A failure to clear is answered as text, and success answers unit.
  TRY(as_text(oauth::clear_token(ref)));
  return answer_json(unit);
}

const Command kCommands[] = {
    {"oauth_get_token", Mode::Async, oauth_get_token},
    {"oauth_refresh", Mode::Async, oauth_refresh},
    {"oauth_token_state", Mode::Sync, returning<oauth_token_state>},
    {"oauth_clear_token", Mode::Sync, returning<oauth_clear_token>},
};

}  // namespace

std::span<const Command> oauth_commands() { return kCommands; }

}  // namespace orvanel::commands
