/*
 * Runs one request spec from start to finish. execute_http first runs the pre-request script. It
 * then resolves templates, builds a WireClient, adds the query pairs and authentication (or signs
 * with SigV4), sends, and answers one Digest 401. Finally it records the final response and runs
 * the post-response script. execute_request wraps execute_http: it drops untrusted scripts, reads
 * the secrets flag and registers a cancel token under the request id. render_request_spec resolves
 * the spec the same way but only renders it as text. auth_header and auth_query_pair serve both
 * the sending path and the rendering path, so both show the same authentication.
 */
#include "engine/engine.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <chrono>
#include <ctime>
#include <vector>

#include "engine/auth.hpp"
#include "engine/body.hpp"
#include "engine/script_step.hpp"
#include "engine/wire_text.hpp"
#include "url/url.hpp"
#include "base/ascii.hpp"
#include "script_trust/white_space.hpp"
#include "vars/redact.hpp"

namespace orvanel::engine {
namespace {

using workspace::Auth;
using workspace::HttpRequestSpec;
using workspace::HttpResponseData;
using workspace::KeyValue;
using workspace::RequestBody;
using Clock = std::chrono::steady_clock;

// Uses ICU's root locale, so the case mapping does not depend on the machine's locale. Non-ASCII
// letters are uppercased as well as ASCII ones, for example "get" becomes "GET".
std::string unicode_upper(const std::string& text) {
  std::string out;
  icu::UnicodeString::fromUTF8(text).toUpper(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

// Header rows, the authentication header, the extra headers, then the body (the
// signed bytes when given, else the spec's body). Fails like the HTTP client's
// builder: FileRead from the body, Request for a header it would refuse.
std::expected<WireRequest, EngineError> build_request(const std::string& method, const std::string& url,
                                                      const HttpRequestSpec& spec,
                                                      const std::vector<HeaderPair>& extra,
                                                      const std::optional<SignableBody>& signed_body) {
  WireRequest r;
  r.method = method;
  r.url = url;
  // Header order is: spec rows, then the auth header, then the extra headers. The third WireHeader
  // field is the credential mark, so plain rows are false.
  for (auto& [k, v] : enabled_pairs(spec.headers)) r.headers.push_back(WireHeader{k, v, false});
  if (auto h = auth_header(spec.auth)) {
    // An API key under a header name of the user's choosing is a credential the
    // transport cannot recognise by name: mark it.
    const bool api_key = std::holds_alternative<Auth::ApiKey>(spec.auth.value);
    r.headers.push_back(WireHeader{h->first, h->second, api_key});
  }
  // Extra headers are the SigV4 headers or the Digest answer, so each one is marked as a
  // credential.
  for (const auto& [k, v] : extra) r.headers.push_back(WireHeader{k, v, true});
  // With SigV4 the bytes already hashed must be the bytes sent, so the body is not rebuilt from
  // the spec.
  if (signed_body) {
    if (signed_body->content_type) r.headers.push_back(WireHeader{"Content-Type", *signed_body->content_type, false});
    r.body = signed_body->bytes;
  } else if (auto b = build_body_part(r, spec.body); !b) {
    return std::unexpected(b.error());
  }
  // The check runs last so that it sees every header, including any the body step appended.
  if (auto ok = check_wire_headers(r.headers); !ok) return std::unexpected(ok.error());
  return r;
}

// Moves the elements, leaving `from` holding moved-from values that callers do not read again.
template <class T>
void append(std::vector<T>& to, std::vector<T>& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// Clamps a clock set before the epoch to 0. This value is the SigV4 signing time.
std::int64_t unix_now() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return s.count() < 0 ? 0 : s.count();
}

// Returns the value of the first name that matches case-insensitively in ASCII. For two
// WWW-Authenticate headers, only the first is used.
std::optional<std::string> first_header(const std::vector<std::pair<std::string, std::string>>& headers,
                                        std::string_view name) {
  for (const auto& [k, v] : headers)
    if (base::ascii_iequals(k, name)) return v;
  return std::nullopt;
}

}  // namespace

// Each auth kind yields at most one header. Digest, SigV4 and any other kind fall to the last
// branch with no header, because execute_http handles them separately.
std::optional<std::pair<std::string, std::string>> auth_header(const Auth& auth) {
  using R = std::optional<std::pair<std::string, std::string>>;
  return std::visit(
      [](const auto& a) -> R {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, Auth::Bearer>) {
          return std::pair<std::string, std::string>{"Authorization", bearer_authorization(a.token)};
        } else if constexpr (std::is_same_v<T, Auth::Basic>) {
          return std::pair<std::string, std::string>{"Authorization", basic_authorization(a.username, a.password)};
        } else if constexpr (std::is_same_v<T, Auth::ApiKey>) {
          // A query API key adds no header; auth_query_pair supplies it instead.
          if (a.location != workspace::ApiKeyLocation::Header) return std::nullopt;
          return std::pair<std::string, std::string>{a.key, a.value};
        } else if constexpr (std::is_same_v<T, Auth::OAuth2>) {
          // An empty token adds nothing, rather than a bare "Bearer" value.
          if (a.access_token.empty()) return std::nullopt;
          return std::pair<std::string, std::string>{"Authorization", bearer_authorization(a.access_token)};
        } else {
          return std::nullopt;
        }
      },
      auth.value);
}

std::optional<std::pair<std::string, std::string>> auth_query_pair(const Auth& auth) {
  const auto* a = std::get_if<Auth::ApiKey>(&auth.value);
  if (!a || a->location != workspace::ApiKeyLocation::Query) return std::nullopt;
  return std::pair<std::string, std::string>{a->key, a->value};
}

// Secret names that are absent from `vars` are simply skipped by erase.
std::map<std::string, std::string> script_visible_vars(const std::map<std::string, std::string>& vars,
                                                       const std::set<std::string>& secret_names, bool hide) {
  std::map<std::string, std::string> out = vars;
  if (hide)
    for (const auto& n : secret_names) out.erase(n);
  return out;
}

std::expected<HttpResponseData, EngineError> execute_http(HttpRequestSpec spec, bool hide_secrets,
                                                          const CancelToken* cancel) {
  // 1. Working state.
  std::vector<std::string> logs;
  std::vector<workspace::TestResult> tests;
  std::map<std::string, std::string> env_changes;
  // Kept as a set so that script_visible_vars can erase each name once.
  const std::set<std::string> secret_names(spec.secret_vars.begin(), spec.secret_vars.end());

  // 2. Pre-request script, with the method and URL as written.
  if (!script_trust::is_blank(spec.pre_script)) {
    // The script sees the unresolved method and URL, and the variables before any template
    // substitution.
    auto outcome = run_script_blocking(spec.pre_script, script_visible_vars(spec.vars, secret_names, hide_secrets),
                                       scripting::ScriptRequest{spec.method, spec.url}, std::nullopt, cancel);
    // A failure to run or a cancel is returned as is, while the script's own error is wrapped with
    // its prefix.
    if (!outcome) return std::unexpected(outcome.error());
    if (outcome->error) return std::unexpected(EngineError::other("pre-request script: " + *outcome->error));
    append(logs, outcome->logs);
    append(tests, outcome->tests);
    // Script variables overwrite the spec's, so they take part in substitution. A later env change
    // to the same key replaces an earlier one.
    for (auto& [k, v] : outcome->vars) spec.vars[k] = std::move(v);
    for (auto& [k, v] : outcome->env_changes) env_changes[k] = std::move(v);
  }

  // 3. What the post-response script will see, fixed after the pre-request merge.
  // With secrets hidden, their values are masked wherever the method and URL
  // texts carry them after substitution, as stored copies mask them.
  const std::string post_script = std::move(spec.post_script);
  const bool run_post = !script_trust::is_blank(post_script);
  std::map<std::string, std::string> post_vars;
  std::vector<std::string> post_masked_values;
  if (run_post) {
    post_vars = script_visible_vars(spec.vars, secret_names, hide_secrets);
    // The actual secret values, so they can be masked in the resolved method and URL text.
    if (hide_secrets) post_masked_values = vars::collect_secret_values(spec.secret_vars, spec.vars);
  }

  // Catches a cancel that arrived after the pre-request script returned, before any resolving or
  // network work.
  if (cancel && cancel->cancelled()) return std::unexpected(EngineError::cancelled());

  // 4. Templates, secrets, host certificate rule, stored OAuth2 token.
  HttpRequestSpec resolved = resolve_for_sending(std::move(spec));
  // Uses the resolved text, before the method is normalized and before the query rows are
  // appended.
  scripting::ScriptRequest post_request{resolved.method, resolved.url};
  if (!post_masked_values.empty()) {
    post_request.method = vars::mask_secrets(post_request.method, post_masked_values);
    post_request.url = vars::mask_secrets(post_request.url, post_masked_values);
  }

  // 5. Client.
  WireClientConfig config;
  config.follow_redirects = resolved.follow_redirects;
  config.max_redirects = resolved.max_redirects;
  config.timeout_ms = resolved.timeout_ms;
  config.tls = tls_settings(resolved.tls);
  // The shared jar lets cookies set by earlier responses go out with this request and with later
  // ones.
  config.cookie_jar = &cookies::shared_cookie_jar();
  auto client = WireClient::build(std::move(config));
  if (!client) return std::unexpected(client.error());

  // 6. The TLS warning.
  if (resolved.tls.insecure_skip_verify) logs.emplace_back(kInsecureTlsWarning);

  // 7. Method.
  auto method = normalize_method(resolved.method);
  // The error quotes the resolved method text as written.
  if (!method) return std::unexpected(EngineError::invalid_method(resolved.method));

  // 8. URL.
  auto parsed = url::parse(resolved.url);
  if (!parsed) return std::unexpected(EngineError::invalid_url(resolved.url));
  url::Url target = std::move(*parsed);

  // 9. Query rows, then a query API key.
  auto pairs = enabled_pairs(resolved.query);
  // The query API key goes after the enabled rows, so it is the last pair in the query.
  if (auto q = auth_query_pair(resolved.auth)) pairs.push_back(std::move(*q));
  target.append_query_pairs(pairs);
  // This href, with the appended pairs, is the URL that is sent and re-sent on a Digest retry.
  const std::string url_text = target.href();

  // 10. Timing starts.
  const auto started = Clock::now();

  // 11. The request, signed first for AWS Signature Version 4.
  std::vector<HeaderPair> signed_headers;
  std::optional<SignableBody> signed_body;
  const auto* sigv4 = std::get_if<Auth::SigV4>(&resolved.auth.value);
  if (sigv4) {
    // When there are no signable bytes, the payload hash is the literal "UNSIGNED-PAYLOAD".
    signed_body = signable_body(resolved.body);
    const std::string payload_hash = signed_body ? sigv4_payload_hash(signed_body->bytes) : "UNSIGNED-PAYLOAD";
    SigV4Credentials creds{sigv4->access_key, sigv4->secret_key, sigv4->session_token, sigv4->region,
                           sigv4->service};
    // The signature covers the path, the query ("" when absent), the host with its port, the
    // content type and the payload hash, all at the current Unix time.
    signed_headers = sign_sigv4(creds, *method, target.pathname(), target.query.value_or(""),
                                target.host_and_port(), signed_body ? signed_body->content_type : std::nullopt,
                                payload_hash, unix_now());
  }
  auto request = build_request(*method, url_text, resolved, signed_headers, signed_body);
  if (!request) return std::unexpected(request.error());
  cookies::CookieJar* jar = &cookies::shared_cookie_jar();
  // Recorded before sending, and replaced on a Digest retry so that the record matches the request
  // that produced the final response.
  workspace::SentRequest sent = build_sent_request(*request, resolved.body, jar);

  // 12. Send, following redirects.
  auto response = client->send(*request, cancel);
  if (!response) return std::unexpected(response.error());

  // 13. One answer to a Digest challenge, signed for the URL that answered 401.
  if (!sigv4 && response->status == 401) {
    if (const auto* digest = std::get_if<Auth::Digest>(&resolved.auth.value)) {
      // Only the first WWW-Authenticate header is considered, and only when it is visible text.
      auto challenge = first_header(response->headers, "www-authenticate");
      if (challenge && is_visible_text(*challenge)) {
        auto answer = answer_digest_challenge(digest->username, digest->password, *challenge, *method,
                                              digest_request_uri(response->final_url));
        // Without an answer (for example, a challenge that cannot be used) the 401 response stands
        // as the result.
        if (answer) {
          // The retry is rebuilt from the spec with the answer as an extra header. It is sent
          // once, so a second 401 is returned as is.
          auto retry = build_request(*method, url_text, resolved, {{"Authorization", *answer}}, std::nullopt);
          if (!retry) return std::unexpected(retry.error());
          sent = build_sent_request(*retry, resolved.body, jar);
          auto second = client->send(*retry, cancel);
          if (!second) return std::unexpected(second.error());
          response = std::move(second);
        }
      }
    }
  }

  // 14. The head of the final response.
  HttpResponseData out;
  // Measured from before signing to the head of the final response, so a Digest retry includes the
  // first exchange. For example, 1500 ms gives 1500, and a non-positive span gives 0.
  auto elapsed = response->head_received - started;
  out.timing_ms = elapsed.count() <= 0
                      ? 0
                      : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  out.status = response->status;
  out.http_version = response->http_version;
  out.final_url = response->final_url;
  for (const auto& h : client->hops()) out.redirects.push_back(workspace::RedirectHop{h.url, h.status, h.location});
  for (auto& [k, v] : group_headers(response->headers)) out.headers.push_back(KeyValue{k, v, true});
  // A content type that is not visible text is left unset, and record_body decides without it.
  if (auto ct = first_header(response->headers, "content-type"); ct && is_visible_text(*ct)) out.content_type = *ct;

  // 15. The body.
  out.size_bytes = response->body.size();
  RecordBody body = record_body(response->body, out.content_type);
  out.body = std::move(body.text);
  out.body_base64 = std::move(body.base64);
  // Derived from the status code, not from any reason text the server sent.
  out.status_text = status_reason_phrase(out.status);
  out.sent_request = std::move(sent);

  // 16. Post-response script: its variable changes are dropped, its error is the
  //     response's scriptError.
  if (run_post) {
    // The script sees the recorded body text and the grouped headers, which are filled in just
    // below.
    scripting::ScriptResponse seen{out.status, out.status_text, out.timing_ms, out.body, {}};
    for (const auto& h : out.headers) seen.headers.emplace_back(h.key, h.value);
    auto outcome = run_script_blocking(post_script, std::move(post_vars), std::move(post_request), std::move(seen),
                                       cancel);
    // Failing to run the script, or a cancel, fails the whole request even though a response
    // arrived. The script's own error only sets script_error.
    if (!outcome) return std::unexpected(outcome.error());
    append(logs, outcome->logs);
    append(tests, outcome->tests);
    for (auto& [k, v] : outcome->env_changes) env_changes[k] = std::move(v);
    out.script_error = std::move(outcome->error);
  }

  // 17. Result.
  out.logs = std::move(logs);
  out.tests = std::move(tests);
  out.env_changes = std::move(env_changes);
  return out;
}

std::expected<HttpResponseData, EngineError> execute_request(HttpRequestSpec spec,
                                                             const std::optional<std::string>& request_id,
                                                             const script_trust::ScriptTrust& trust,
                                                             const script_secrets::ScriptSecretsFlag& secrets) {
  std::vector<const char*> held_back;
  // Clearing the text makes execute_http treat the script as blank and skip it.
  if (!trust.is_trusted(spec.pre_script)) {
    spec.pre_script.clear();
    held_back.push_back("Pre-request");
  }
  if (!trust.is_trusted(spec.post_script)) {
    spec.post_script.clear();
    held_back.push_back("Post-response");
  }
  // Scripts see secrets only when the flag is set.
  const bool hide_secrets = !script_secrets::read_script_secrets_flag(secrets);

  std::expected<HttpResponseData, EngineError> result;
  if (request_id) {
    CancelRegistry& registry = cancel_registry();
    CancelToken token = registry.register_request(*request_id);
    result = execute_http(std::move(spec), hide_secrets, &token);
    // Runs on success and on error alike, because the result is captured first.
    registry.unregister_request(*request_id, token);
  } else {
    result = execute_http(std::move(spec), hide_secrets, nullptr);
  }
  // On failure no held-back notes are added, and the error is returned alone.
  if (!result) return result;
  // If both scripts were held back, two notes follow, with "Pre-request" first.
  for (const char* kind : held_back)
    result->logs.push_back(std::string("\u26a0 ") + kind +
                           " script was not run \u2014 it hasn't been enabled. Review it and enable it to run, or "
                           "delete it if you don't trust it.");
  return result;
}

void cancel_request(const std::string& request_id) { cancel_registry().cancel_request(request_id); }

workspace::RenderedRequest render_request_spec(HttpRequestSpec spec) {
  HttpRequestSpec r = resolve_for_sending(std::move(spec));
  workspace::RenderedRequest out;

  auto pairs = enabled_pairs(r.query);
  if (auto q = auth_query_pair(r.auth)) pairs.push_back(std::move(*q));
  out.url = r.url;
  if (!pairs.empty()) {
    out.url += out.url.find('?') != std::string::npos ? "&" : "?";
    out.url += pair_encode_pairs(pairs);
  }

  for (auto& [k, v] : enabled_pairs(r.headers)) out.headers.push_back(KeyValue{k, v, true});
  if (auto h = auth_header(r.auth)) out.headers.push_back(KeyValue{h->first, h->second, true});

  std::optional<std::string> content_type;
  // File and multipart bodies leave the body empty and add no content type.
  if (const auto* raw = std::get_if<RequestBody::Raw>(&r.body.value)) {
    out.body = raw->content;
    if (!raw->content_type.empty()) content_type = raw->content_type;
  } else if (const auto* form = std::get_if<RequestBody::FormUrlencoded>(&r.body.value)) {
    out.body = pair_encode_pairs(enabled_pairs(form->fields));
    content_type = "application/x-www-form-urlencoded";
  } else if (const auto* gql = std::get_if<RequestBody::GraphQl>(&r.body.value)) {
    out.body = graphql_body(gql->query, gql->variables);
    content_type = "application/json";
  }
  // A Content-Type is added only when no header row already names one, compared
  // case-insensitively.
  if (content_type) {
    bool has = false;
    for (const auto& h : out.headers) has = has || base::ascii_iequals(h.key, "content-type");
    if (!has) out.headers.push_back(KeyValue{"Content-Type", *content_type, true});
  }
  // Only uppercased for display, without the normalize_method check the sending path applies.
  out.method = unicode_upper(r.method);
  return out;
}

}  // namespace orvanel::engine
