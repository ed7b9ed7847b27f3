#pragma once
// The request engine: one resolved HttpRequestSpec in, its HttpResponseData out.
// This is the unit's front door.
//
// execute_http resolves the spec's templates, builds a fresh WireClient for the one
// request (redirect rule, the shared cookie jar, user agent, time-out, TLS), puts
// the query rows, authentication and body on it (or signs it with AWS Signature
// Version 4), records it as sent, follows redirects while recording hops, answers
// one Digest challenge, and turns the final response into the record. Failures
// are EngineError values; an error returns nothing of the response.
//
// Scripts: a non-blank pre-request script runs before templates are substituted
// (its variables take part in the request; its error fails the request with
// "pre-request script: ..."); a non-blank post-response script runs on the
// response (its error becomes scriptError). Their logs, tests and environment
// changes are gathered in the response. Each runs on a script thread with the
// request-script deadline; cancelling stops the wait, not the script.
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "cookies/cookie_jar.hpp"
#include "engine/cancel.hpp"
#include "engine/engine_error.hpp"
#include "engine/transport.hpp"
#include "script_secrets/script_secrets.hpp"
#include "script_trust/trust_store.hpp"
#include "workspace/auth.hpp"
#include "workspace/exchange.hpp"
#include "workspace/results.hpp"
#include "workspace/tls_config.hpp"

namespace orvanel::engine {

inline constexpr const char* kInsecureTlsWarning =
    "\u26a0 TLS certificate verification is DISABLED for this request (insecure_skip_verify). The connection is not "
    "protected against interception \u2014 only use this for trusted dev servers.";

// Sends the request. `hide_secrets` keeps the variables named in secretVars from
// the scripts. A cancelled `cancel` stops the transfer at once and the result is
// the Cancelled error. Blocks the calling thread; keeps nothing after it returns
// but the cookies the responses set in the shared jar.
std::expected<workspace::HttpResponseData, EngineError> execute_http(workspace::HttpRequestSpec spec,
                                                                     bool hide_secrets,
                                                                     const CancelToken* cancel = nullptr);

// The core of the execute_request command: holds back scripts the user has not
// enabled (one note per script at the end of the logs on success), lets scripts
// see secret variables only when the flag allows it, and with a request id
// registers the request so that cancel_request can stop it ("request cancelled").
// The registry entry is removed when the request ends, unless a newer request
// has taken the id meanwhile.
std::expected<workspace::HttpResponseData, EngineError> execute_request(
    workspace::HttpRequestSpec spec, const std::optional<std::string>& request_id,
    const script_trust::ScriptTrust& trust, const script_secrets::ScriptSecretsFlag& secrets);

// The body of the cancel_request command.
void cancel_request(const std::string& request_id);

// The request as it would be sent, for copying as code: resolved like a sent
// request, query rows and a query API key in the pair encoding, the header rows,
// the authentication header and a Content-Type; file and multipart bodies are not
// shown. Sends nothing, reads no file and no cookie; never fails.
workspace::RenderedRequest render_request_spec(workspace::HttpRequestSpec spec);

// The header that bearer, Basic, header API keys and OAuth2 (with a token) add.
std::optional<std::pair<std::string, std::string>> auth_header(const workspace::Auth& auth);
// The (key, value) of an API key placed in the query.
std::optional<std::pair<std::string, std::string>> auth_query_pair(const workspace::Auth& auth);

// The variables a script may see: without the secret names when `hide` is set.
std::map<std::string, std::string> script_visible_vars(const std::map<std::string, std::string>& vars,
                                                       const std::set<std::string>& secret_names, bool hide);

// Template resolution before sending: the one place the engine asks the variables
// service to fill in the spec (templates, secrets, host certificate rule, stored
// OAuth2 token). The result's vars is empty.
workspace::HttpRequestSpec resolve_for_sending(workspace::HttpRequestSpec spec);

}  // namespace orvanel::engine
