#pragma once
// Redaction of exchange records before they are stored (history lines, saved
// examples) or shown by the MCP server. Credential fields become "***" when set,
// sensitive header values likewise, the secret variables' values are masked in
// every free text, and a stored request keeps no variable map.
//
// Everything here is pure: a new record is returned, nothing fails.
#include <optional>
#include <string>
#include <vector>

#include "vars/redact.hpp"
#include "workspace/records.hpp"

namespace orvanel::vars {

// The values of the spec's secret variables (secretVars looked up in vars), longest
// first, without empty or repeated values.
std::vector<std::string> collect_secret_values(const workspace::HttpRequestSpec& spec);

// The query parameter that carries an API key: the key's name when the spec sends an
// API key in the query under a non-empty name; none otherwise.
std::optional<std::string> api_key_query_name(const workspace::HttpRequestSpec& spec);

// The header that carries an API key: the key's name when the spec sends an API key in
// a header under a non-empty name; none otherwise. Its value is a credential whatever
// the name, so stored records hide it like the well-known credential headers.
std::optional<std::string> api_key_header_name(const workspace::HttpRequestSpec& spec);

// Credential fields replaced by "***" when non-empty (empty stays empty); every other
// field copied.
workspace::Auth redact_auth(const workspace::Auth& auth);
workspace::TlsConfig redact_tls_config(const workspace::TlsConfig& tls);

// Header rows with the value of every sensitive header replaced by "***" when
// non-empty; other rows copied unchanged.
std::vector<workspace::KeyValue> redact_header_rows(const std::vector<workspace::KeyValue>& rows);
// The same rule, with the values of the other rows masked by `masker`; a row named
// `api_key_header` (compared without regard to ASCII case) counts as sensitive too.
std::vector<workspace::KeyValue> redact_header_rows(const std::vector<workspace::KeyValue>& rows,
                                                    const SecretMasker& masker,
                                                    const std::optional<std::string>& api_key_header = std::nullopt);

workspace::HttpRequestSpec redact_spec(const workspace::HttpRequestSpec& spec);
// `api_key_header_name`: the spec's (api_key_header_name), so that the sent request's
// API-key header is hidden.
workspace::HttpResponseData redact_response(const workspace::HttpResponseData& response,
                                            const std::vector<std::string>& values,
                                            const std::optional<std::string>& api_key_query_name,
                                            const std::optional<std::string>& api_key_header_name = std::nullopt);
workspace::HttpResponseData redact_response(const workspace::HttpResponseData& response,
                                            const SecretMasker& masker,
                                            const std::optional<std::string>& api_key_query_name,
                                            const std::optional<std::string>& api_key_header_name = std::nullopt);

// The API-key name comes from the record's own spec, the masked values are
// exchange_secret_values of its spec and response: the secret variables and the
// credentials of the authentication, wherever a server echoed them.
workspace::HistoryEntry redact_history_entry(const workspace::HistoryEntry& entry);
workspace::Example redact_example(const workspace::Example& example);

}  // namespace orvanel::vars
