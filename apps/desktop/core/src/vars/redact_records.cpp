/*
 * Builds redacted copies of request specs, responses, history entries and saved examples. The
 * record-level functions create one SecretMasker from exchange_secret_values of the record's spec
 * and response. They pass it, with the API-key query name from the same spec, to redact_spec_with
 * and redact_response, so both halves of a record are masked with one set of values. Auth and TLS
 * credential fields go through mask_if_set whatever the masker holds. Free texts go through the
 * masker, URLs through redact_url and header rows through redact_header_rows. Each result is built
 * field by field into a fresh record, so any field not assigned keeps its default value.
 */
#include "vars/redact_records.hpp"

#include <type_traits>
#include <variant>
#include "base/ascii.hpp"
#include "vars/run_secrets.hpp"

namespace orvanel::vars {

namespace w = workspace;

namespace {

// Turns the owned optional name into the view form redact_url takes; the view points into `name`,
// so that optional must stay alive while the view is used.
std::optional<std::string_view> name_view(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  return std::string_view(*name);
}

}  // namespace

// Uses the spec's own variable map; a secret name missing from it, or mapped to an empty value,
// contributes nothing.
std::vector<std::string> collect_secret_values(const w::HttpRequestSpec& spec) {
  return collect_secret_values(spec.secret_vars, VarLookup(spec.vars));
}

// Only ApiKey auth placed in the query with a non-empty key name gives a name; every other auth
// kind or placement gives none.
std::optional<std::string> api_key_query_name(const w::HttpRequestSpec& spec) {
  const auto* key = std::get_if<w::Auth::ApiKey>(&spec.auth.value);
  if (!key || key->location != w::ApiKeyLocation::Query || key->key.empty()) return std::nullopt;
  return key->key;
}

// Same test as api_key_query_name, but for the header placement.
std::optional<std::string> api_key_header_name(const w::HttpRequestSpec& spec) {
  const auto* key = std::get_if<w::Auth::ApiKey>(&spec.auth.value);
  if (!key || key->location != w::ApiKeyLocation::Header || key->key.empty()) return std::nullopt;
  return key->key;
}

// Copies the auth, then blanks the credential fields of whichever kind it holds; a kind with no
// branch below is returned exactly as copied. Bearer token "abc" becomes "***", while an empty
// token stays "".
w::Auth redact_auth(const w::Auth& auth) {
  w::Auth out = auth;
  std::visit(
      [](auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, w::Auth::Bearer>) {
          a.token = mask_if_set(a.token);
        } else if constexpr (std::is_same_v<T, w::Auth::Basic> || std::is_same_v<T, w::Auth::Digest>) {
          a.password = mask_if_set(a.password);
        } else if constexpr (std::is_same_v<T, w::Auth::SigV4>) {
          a.secret_key = mask_if_set(a.secret_key);
          a.session_token = mask_if_set(a.session_token);
        } else if constexpr (std::is_same_v<T, w::Auth::ApiKey>) {
          a.value = mask_if_set(a.value);
        } else if constexpr (std::is_same_v<T, w::Auth::OAuth2>) {
          a.client_secret = mask_if_set(a.client_secret);
          a.access_token = mask_if_set(a.access_token);
        }
      },
      out.value);
  return out;
}

// Only the client key PEM and the certificate password are masked; every other TLS field is copied
// as is.
w::TlsConfig redact_tls_config(const w::TlsConfig& tls) {
  w::TlsConfig out = tls;
  out.client_key_pem = mask_if_set(tls.client_key_pem);
  out.client_cert_password = mask_if_set(tls.client_cert_password);
  return out;
}

// An empty masker leaves non-sensitive values untouched, so only the values of sensitive headers
// change here.
std::vector<w::KeyValue> redact_header_rows(const std::vector<w::KeyValue>& rows) {
  return redact_header_rows(rows, SecretMasker());
}

std::vector<w::KeyValue> redact_header_rows(const std::vector<w::KeyValue>& rows, const SecretMasker& masker,
                                            const std::optional<std::string>& api_key_header) {
  std::vector<w::KeyValue> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    // The API-key header test runs first, so a row is hidden even when is_sensitive_header does
    // not know its name. With key name "X-My-Key", a row "x-my-key: s3cr3t" is stored as "***".
    // Row order, keys and enabled flags are kept.
    std::string value = api_key_header && base::ascii_iequals(row.key, *api_key_header)
                            ? mask_if_set(row.value)
                            : redact_header_value(row.key, row.value, masker);
    out.push_back({row.key, std::move(value), row.enabled});
  }
  return out;
}

namespace {

w::RequestBody redact_body(const w::RequestBody& body, const SecretMasker& masker) {
  w::RequestBody out = body;
  // With no secret values there is nothing to mask in the body, so the plain copy is returned.
  if (masker.empty()) return out;
  std::visit(
      [&](auto& b) {
        using T = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<T, w::RequestBody::Raw>) {
          b.content = masker.mask(b.content);
        } else if constexpr (std::is_same_v<T, w::RequestBody::FormUrlencoded>) {
          for (auto& f : b.fields) f.value = masker.mask(f.value);
        } else if constexpr (std::is_same_v<T, w::RequestBody::Multipart>) {
          // Only text fields of a multipart body are masked; other field kinds are copied
          // unchanged.
          for (auto& f : b.fields)
            if (auto* text = std::get_if<w::MultipartField::Text>(&f.value)) text->value = masker.mask(text->value);
        } else if constexpr (std::is_same_v<T, w::RequestBody::GraphQl>) {
          b.query = masker.mask(b.query);
          b.variables = masker.mask(b.variables);
        }
      },
      out.value);
  return out;
}

// Only the listed fields are carried over, so the stored spec keeps no variable map and no secret
// variable names. Query rows keep their keys and only their values are masked. The scripts are
// copied unmasked.
w::HttpRequestSpec redact_spec_with(const w::HttpRequestSpec& spec, const SecretMasker& masker,
                                    const std::optional<std::string>& key_name) {
  w::HttpRequestSpec out;
  out.method = spec.method;
  out.url = redact_url(spec.url, masker, name_view(key_name));
  // The API-key header name is derived from the spec here, while the query name comes from the
  // caller.
  out.headers = redact_header_rows(spec.headers, masker, api_key_header_name(spec));
  out.query.reserve(spec.query.size());
  for (const auto& row : spec.query) out.query.push_back({row.key, masker.mask(row.value), row.enabled});
  out.body = redact_body(spec.body, masker);
  out.follow_redirects = spec.follow_redirects;
  out.max_redirects = spec.max_redirects;
  out.timeout_ms = spec.timeout_ms;
  // vars and secretVars stay empty.
  out.auth = redact_auth(spec.auth);
  out.tls = redact_tls_config(spec.tls);
  out.pre_script = spec.pre_script;
  out.post_script = spec.post_script;
  return out;
}

}  // namespace

w::HttpRequestSpec redact_spec(const w::HttpRequestSpec& spec) {
  // Masks with the secret variables' values alone, unlike the record-level functions, which also
  // add the resolved credentials. Auth and TLS fields are hidden by mask_if_set either way.
  return redact_spec_with(spec, SecretMasker(collect_secret_values(spec)), api_key_query_name(spec));
}

w::HttpResponseData redact_response(const w::HttpResponseData& response, const std::vector<std::string>& values,
                                    const std::optional<std::string>& key_name,
                                    const std::optional<std::string>& key_header) {
  return redact_response(response, SecretMasker(values), key_name, key_header);
}

// Response header rows get no API-key header name, so one of them is hidden only when its name is
// sensitive or its text contains a masked value. Only the sent request's headers use key_header.
// Test names, test errors, logs and the values of env_changes are masked, but the keys of
// env_changes are not.
w::HttpResponseData redact_response(const w::HttpResponseData& response, const SecretMasker& masker,
                                    const std::optional<std::string>& key_name,
                                    const std::optional<std::string>& key_header) {
  const auto name = name_view(key_name);
  w::HttpResponseData out;
  out.status = response.status;
  out.status_text = response.status_text;
  out.headers = redact_header_rows(response.headers, masker);
  out.body = masker.mask(response.body);
  out.body_base64 = response.body_base64;
  out.content_type = response.content_type;
  out.size_bytes = response.size_bytes;
  out.timing_ms = response.timing_ms;
  out.final_url = redact_url(response.final_url, masker, name);
  out.redirects.reserve(response.redirects.size());
  for (const auto& hop : response.redirects)
    out.redirects.push_back({redact_url(hop.url, masker, name), hop.status, redact_url(hop.location, masker, name)});
  out.http_version = response.http_version;
  out.logs.reserve(response.logs.size());
  for (const auto& line : response.logs) out.logs.push_back(masker.mask(line));
  out.tests.reserve(response.tests.size());
  for (const auto& t : response.tests) {
    w::TestResult r{masker.mask(t.name), t.passed, std::nullopt};
    if (t.error) r.error = masker.mask(*t.error);
    out.tests.push_back(std::move(r));
  }
  for (const auto& [k, v] : response.env_changes) out.env_changes.emplace(k, masker.mask(v));
  if (response.script_error) out.script_error = masker.mask(*response.script_error);
  if (response.sent_request) {
    const auto& sent = *response.sent_request;
    out.sent_request = w::SentRequest{sent.method, redact_url(sent.url, masker, name),
                                      redact_header_rows(sent.headers, masker, key_header), masker.mask(sent.body)};
  }
  return out;
}

namespace {

// The masker of a stored exchange: the one collection of its secret values.
SecretMasker exchange_masker(const w::HttpRequestSpec& spec, const std::optional<w::HttpResponseData>& response) {
  // A missing response is replaced by an empty one, so the resolved spec's credentials are still
  // collected; there are just no sent-request headers to add.
  return SecretMasker(exchange_secret_values(spec, response ? *response : w::HttpResponseData{}));
}

}  // namespace

w::HistoryEntry redact_history_entry(const w::HistoryEntry& entry) {
  // The masker is built once and shared by the entry URL, the spec and the response, so every copy
  // of a value is hidden the same way.
  const SecretMasker masker = exchange_masker(entry.spec, entry.response);
  const auto key_name = api_key_query_name(entry.spec);
  w::HistoryEntry out;
  out.ts = entry.ts;
  out.name = entry.name;
  out.method = entry.method;
  out.url = redact_url(entry.url, masker, name_view(key_name));
  out.status = entry.status;
  out.timing_ms = entry.timing_ms;
  out.spec = redact_spec_with(entry.spec, masker, key_name);
  if (entry.response) out.response = redact_response(*entry.response, masker, key_name, api_key_header_name(entry.spec));
  out.source_path = entry.source_path;
  return out;
}

w::Example redact_example(const w::Example& example) {
  // Same construction as redact_history_entry; the example's id, name, timestamp and status are
  // copied as they are.
  const SecretMasker masker = exchange_masker(example.spec, example.response);
  const auto key_name = api_key_query_name(example.spec);
  w::Example out;
  out.id = example.id;
  out.name = example.name;
  out.ts = example.ts;
  out.status = example.status;
  out.spec = redact_spec_with(example.spec, masker, key_name);
  if (example.response)
    out.response = redact_response(*example.response, masker, key_name, api_key_header_name(example.spec));
  return out;
}

}  // namespace orvanel::vars
