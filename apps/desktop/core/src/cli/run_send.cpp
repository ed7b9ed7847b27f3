#include "cli/run_send.hpp"

#include "engine/engine.hpp"
#include "vars/run_secrets.hpp"
#include "resolve/headless.hpp"
#include "vars/expand.hpp"
#include "vars/redact.hpp"
#include "vars/redact_records.hpp"

namespace orvanel::cli {

std::expected<ResolvedRun, std::string> resolve_for_run(const std::filesystem::path& root,
                                                        const std::filesystem::path& request_path,
                                                        const std::optional<std::string>& env,
                                                        const std::map<std::string, std::string>& overrides,
                                                        bool blank_secrets) {
  auto built = resolve::resolve_stored_request(root, request_path, env, overrides, blank_secrets);
  if (!built) return std::unexpected(built.error().text());
  return ResolvedRun{std::move(built->spec), std::move(built->blanked)};
}

std::expected<workspace::HttpResponseData, std::string> send_for_run(const workspace::HttpRequestSpec& spec) {
  // The engine drives the one transfer on this thread until it ends or times out.
  auto response = engine::execute_http(spec, /*hide_secrets=*/true);
  if (!response) {
    // The error may quote the URL as sent (an invalid one, redirect hops) with the
    // secrets that went into it: they are masked like every other diagnostic.
    const vars::SecretMasker masker(vars::exchange_secret_values(spec, workspace::HttpResponseData{}));
    return std::unexpected(masker.mask(engine::engine_error_message(response.error())));
  }
  return std::move(*response);
}

}  // namespace orvanel::cli
