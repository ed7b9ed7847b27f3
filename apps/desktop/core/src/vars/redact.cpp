#include "vars/redact.hpp"

#include <algorithm>
#include <unordered_set>

#include "base/json_text.hpp"
#include "url/url.hpp"

namespace orvanel::vars {

std::vector<std::string> collect_secret_values(const std::vector<std::string>& secret_names, VarLookup vars) {
  std::vector<std::string> values;
  for (const auto& name : secret_names) {
    const std::string* v = vars.find(name);
    if (v && !v->empty()) values.push_back(*v);
  }
  return longest_first(std::move(values));
}

std::vector<std::string> longest_first(std::vector<std::string> values) {
  std::stable_sort(values.begin(), values.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  std::vector<std::string> unique;
  for (auto& v : values)
    if (std::find(unique.begin(), unique.end(), v) == unique.end()) unique.push_back(std::move(v));
  return unique;
}

namespace {

// The text as the inside of a JSON string, escaped the way the JSON writer does,
// or with every "/" written "\/" besides (the other standard spelling, which many
// servers write). The writer's escapes hold no "/", so each one left is the text's.
std::string json_escaped(std::string_view v, bool slash_escaped) {
  std::string out;
  base::append_json_escaped(out, v);
  if (!slash_escaped || out.find('/') == std::string::npos) return out;
  std::string slashed;
  slashed.reserve(out.size() + 8);
  for (char c : out) {
    if (c == '/') slashed += '\\';
    slashed += c;
  }
  return slashed;
}

// The value itself and the encoded forms in which the system writes it: query rows and
// form bodies (form serialiser), signed and rendered pairs (all but unreserved), text
// typed into a URL (the parser's path, query and fragment encodings). Each of them
// also as a server may echo it inside a JSON string (GraphQL bodies, JSON answers),
// with "/" plain or escaped, and that spelling inside a JSON string once more (a JSON
// text a server echoes as a string).
std::vector<std::string> search_forms(const std::vector<std::string>& values) {
  std::vector<std::string> forms;
  std::unordered_set<std::string> seen;
  auto add = [&](std::string s) {
    if (!s.empty() && seen.insert(s).second) forms.push_back(std::move(s));
  };
  for (const auto& v : values) {
    add(v);
    add(url::form_urlencode(v));
    add(url::percent_encode(v, url::kUnreservedComplementSet));
    add(url::percent_encode(v, url::kComponentSet));
    add(url::percent_encode(v, url::kUserinfoSet));
    add(url::percent_encode(v, url::kPathSet));
    add(url::percent_encode(v, url::kSpecialQuerySet));
    add(url::percent_encode(v, url::kQuerySet));
    add(url::percent_encode(v, url::kFragmentSet));
  }
  const std::size_t encoded = forms.size();
  for (std::size_t i = 0; i < encoded; ++i)
    for (bool slashed : {false, true}) {
      std::string once = json_escaped(forms[i], slashed);
      for (bool slashed_again : {false, true}) add(json_escaped(once, slashed_again));
      add(std::move(once));
    }
  return forms;
}

}  // namespace

// A secret can reach a text in another letter case (a URL scheme or host name is
// lower-cased on the way, percent-encoding may use either case of hex digits), so
// the forms are found without regard to ASCII letter case.
SecretMasker::SecretMasker(const std::vector<std::string>& values)
    : search_(search_forms(values), base::AhoCorasick::Case::AsciiInsensitive) {}

std::string SecretMasker::mask(std::string_view text) const {
  if (search_.empty()) return std::string(text);
  // Units: leftmost-longest occurrences, each one "***".
  const auto units = search_.find_leftmost_longest(text);
  if (units.empty()) return std::string(text);
  // An occurrence not wholly inside the units (it overlaps one and reaches beyond it)
  // joins the units it touches into one region. Every occurrence lies inside one of
  // the longest-per-end ones, so those are enough to check. They come by end offset,
  // so the regions they can touch are always the last ones taken.
  std::vector<std::pair<std::size_t, std::size_t>> regions;
  std::size_t next_unit = 0;
  for (const auto& m : search_.find_longest_per_end(text)) {
    while (next_unit < units.size() && units[next_unit].begin < m.end) {
      regions.emplace_back(units[next_unit].begin, units[next_unit].end);
      ++next_unit;
    }
    // The regions overlapping [m.begin, m.end) form a tail of `regions`.
    std::size_t first = regions.size();
    while (first > 0 && regions[first - 1].second > m.begin) --first;
    bool covered = first < regions.size() && regions[first].first <= m.begin && regions.back().second >= m.end;
    for (std::size_t k = first; covered && k + 1 < regions.size(); ++k)
      if (regions[k].second != regions[k + 1].first) covered = false;
    if (covered) continue;
    std::size_t b = m.begin, e = m.end;
    if (first < regions.size()) {
      b = std::min(b, regions[first].first);
      e = std::max(e, regions.back().second);
    }
    regions.resize(first);
    regions.emplace_back(b, e);
  }
  for (; next_unit < units.size(); ++next_unit) regions.emplace_back(units[next_unit].begin, units[next_unit].end);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (const auto& [b, e] : regions) {
    out.append(text.substr(pos, b - pos));
    out += kMask;
    pos = e;
  }
  out.append(text.substr(pos));
  return out;
}

std::string mask_secrets(std::string_view text, const std::vector<std::string>& values) {
  if (values.empty()) return std::string(text);
  return SecretMasker(values).mask(text);
}

std::string mask_if_set(std::string_view value) { return value.empty() ? std::string() : std::string(kMask); }

bool is_sensitive_header(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "authorization", "proxy-authorization", "cookie",       "set-cookie",
      "api-key",       "x-api-key",           "x-auth-token", "x-amz-security-token",
  };
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return std::find(std::begin(kNames), std::end(kNames), lower) != std::end(kNames);
}

std::string redact_header_value(std::string_view name, std::string_view value, const SecretMasker& masker) {
  if (is_sensitive_header(name)) return mask_if_set(value);
  return masker.mask(value);
}

std::string redact_url(std::string_view text, const SecretMasker& masker,
                       std::optional<std::string_view> api_key_query_name) {
  std::string masked = masker.mask(text);
  // Only a URL that may carry a password or whose API key must go is parsed at all.
  if (!api_key_query_name && masked.find('@') == std::string::npos) return masked;
  auto parsed = url::parse(masked);
  if (!parsed) return masked;
  bool rewritten = false;
  // A password written into the URL is a credential like any other.
  if (!parsed->password.empty()) {
    parsed->password = std::string(kMask);
    rewritten = true;
  }
  if (api_key_query_name && parsed->query) {
    auto pairs = parsed->query_pairs();
    for (auto& [name, value] : pairs)
      if (name == *api_key_query_name) value = std::string(kMask);
    parsed->query.emplace();
    parsed->append_query_pairs(pairs);
    rewritten = true;
  }
  return rewritten ? parsed->href() : masked;
}

std::string redact_url(std::string_view text, const std::vector<std::string>& values,
                       std::optional<std::string_view> api_key_query_name) {
  return redact_url(text, SecretMasker(values), api_key_query_name);
}

}  // namespace orvanel::vars
