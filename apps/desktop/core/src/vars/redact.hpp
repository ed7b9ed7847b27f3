#pragma once
// Masking of secret values in the copies of exchanges that are stored (history lines,
// saved examples) and in what the MCP server shows. Every replacement is "***".
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/aho_corasick.hpp"
#include "vars/template.hpp"

namespace orvanel::vars {

inline constexpr std::string_view kMask = "***";

// The values of the secret variables: for each name, in order, its value in `vars`
// when present and non-empty; longest first (stable for equal lengths), each value
// once.
std::vector<std::string> collect_secret_values(const std::vector<std::string>& secret_names, VarLookup vars);

// The values longest first (stable for equal lengths), each once.
std::vector<std::string> longest_first(std::vector<std::string> values);

// Finds the secret values in any text and masks them, together with the encoded forms
// in which the system itself writes them: percent-encoded into URLs, query rows and
// form bodies; and each of those escaped inside a JSON string, with "/" plain or
// written "\/", also when that string is escaped inside a JSON string again. Every
// form matches without regard to ASCII letter case. Built once per record, used for
// every text of it.
//
// Masking is sound whatever the values: every byte that belongs to an occurrence of a
// value is hidden. Occurrences are taken leftmost-longest and each becomes one "***";
// an occurrence that overlaps another without lying inside it joins it into a single
// "***", so no rest of either value stays visible.
class SecretMasker {
 public:
  SecretMasker() = default;
  explicit SecretMasker(const std::vector<std::string>& values);

  bool empty() const { return search_.empty(); }
  std::string mask(std::string_view text) const;

 private:
  base::AhoCorasick search_;
};

// One-off form of SecretMasker: `text` with every secret value of `values` masked.
// An empty list gives the text unchanged.
std::string mask_secrets(std::string_view text, const std::vector<std::string>& values);

// "***" for a non-empty credential, the empty text for an empty one.
std::string mask_if_set(std::string_view value);

// Header names whose values are credentials: authorization, proxy-authorization,
// cookie, set-cookie, api-key, x-api-key, x-auth-token, x-amz-security-token,
// compared after ASCII lower-casing, without trimming.
bool is_sensitive_header(std::string_view name);

// The stored value of one header row: mask_if_set for a sensitive name, the value
// through `masker` otherwise (an empty masker leaves it as it is).
std::string redact_header_value(std::string_view name, std::string_view value, const SecretMasker& masker);

// A URL text with the secret values masked. When the masked text parses as an absolute
// URL, a password in it becomes "***", and, when `api_key_query_name` is given and the
// URL has a query, every query pair of that (decoded, case-sensitive) name gets the
// value "***" and all pairs are written again with the form serialiser; the URL is then
// serialised. A text that does not parse (still holding "{{base}}", for instance), or
// that needs neither change, is only masked.
std::string redact_url(std::string_view url, const SecretMasker& masker,
                       std::optional<std::string_view> api_key_query_name);
std::string redact_url(std::string_view url, const std::vector<std::string>& values,
                       std::optional<std::string_view> api_key_query_name);

}  // namespace orvanel::vars
