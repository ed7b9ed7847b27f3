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

// Credential fields replaced by "***" when non-empty (empty stays empty); every other
// field copied.
workspace::Auth redact_auth(const workspace::Auth& auth);
workspace::TlsConfig redact_tls_config(const workspace::TlsConfig& tls);

// Header rows with the value of every sensitive header replaced by "***" when
// non-empty; other rows copied unchanged.
std::vector<workspace::KeyValue> redact_header_rows(const std::vector<workspace::KeyValue>& rows);
// The same rule, with the values of the other rows masked by `masker`.
std::vector<workspace::KeyValue> redact_header_rows(const std::vector<workspace::KeyValue>& rows,
                                                    const SecretMasker& masker);

workspace::HttpRequestSpec redact_spec(const workspace::HttpRequestSpec& spec);
workspace::HttpResponseData redact_response(const workspace::HttpResponseData& response,
                                            const std::vector<std::string>& values,
                                            const std::optional<std::string>& api_key_query_name);
workspace::HttpResponseData redact_response(const workspace::HttpResponseData& response,
                                            const SecretMasker& masker,
                                            const std::optional<std::string>& api_key_query_name);

// The secret values and API-key name come from the record's own spec.
workspace::HistoryEntry redact_history_entry(const workspace::HistoryEntry& entry);
workspace::Example redact_example(const workspace::Example& example);

}  // namespace orvanel::vars
