/*
 * Implements the in-memory cookie jar. store_response_cookies sends each Set-Cookie value through
 * store_one, which applies RFC 6265 parsing and storage rules and hands accepted cookies to keep.
 * cookie_header_for filters, orders and joins the cookies that match a request URL. Every public
 * method holds mutex_ while it touches cookies_, and store_one, keep and record_of run only under
 * that lock. Times are seconds since the Unix epoch from the injected clock, and the creation
 * number from next_seq_ breaks ties in the header order.
 */
#include "cookies/cookie_jar.hpp"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>

#include "base/ascii.hpp"
#include "base/civil_time.hpp"
#include "base/numbers.hpp"

namespace orvanel::cookies {
namespace {

// The earliest and the latest expiry the jar holds.
constexpr std::int64_t kEarliest = INT64_MIN / 2;
constexpr std::int64_t kLatest = INT64_MAX / 2;

// The default Clock: whole seconds since the Unix epoch from the system clock.
std::int64_t system_now() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// Strips only spaces and tabs, so quotes and other characters stay part of names and values.
std::string_view trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

bool is_ipv4(std::string_view h) {
  int parts = 0;
  size_t i = 0;
  // The `<=` makes a trailing dot produce an empty final piece, so "1.2.3.4." is refused.
  while (i <= h.size()) {
    size_t j = h.find('.', i);
    if (j == std::string_view::npos) j = h.size();
    auto piece = h.substr(i, j - i);
    if (piece.empty() || piece.size() > 3) return false;
    int v = 0;
    for (char c : piece) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    if (v > 255) return false;
    ++parts;
    i = j + 1;
  }
  return parts == 4;
}

// A host that starts with '[' is taken as an IPv6 literal.
bool is_ip_address(std::string_view h) { return (!h.empty() && h.front() == '[') || is_ipv4(h); }

// RFC 6265 section 5.1.3.
bool domain_match(std::string_view host, std::string_view domain) {
  // An exact match is tested first, so an IP address still matches a domain equal to itself.
  if (host == domain) return true;
  if (domain.empty() || host.size() <= domain.size()) return false;
  if (host.substr(host.size() - domain.size()) != domain) return false;
  // For host "api.example.com" and domain "example.com", the suffix matches and is preceded by
  // '.', so it matches; "badexample.com" fails here.
  if (host[host.size() - domain.size() - 1] != '.') return false;
  return !is_ip_address(host);
}

// RFC 6265 section 5.1.4.
std::string default_path(std::string_view uri_path) {
  // "/a/b/c" gives "/a/b", "/a" gives "/", and an empty path or one without a leading '/' gives
  // "/".
  if (uri_path.empty() || uri_path.front() != '/') return "/";
  auto last = uri_path.rfind('/');
  if (last == 0) return "/";
  return std::string(uri_path.substr(0, last));
}

// Cookie path "/docs" matches "/docs" and "/docs/x" but not "/docsx"; cookie path "/docs/" matches
// "/docs/x" through the trailing-slash rule.
bool path_match(std::string_view request_path, std::string_view cookie_path) {
  if (request_path == cookie_path) return true;
  if (request_path.size() > cookie_path.size() && request_path.substr(0, cookie_path.size()) == cookie_path) {
    if (!cookie_path.empty() && cookie_path.back() == '/') return true;
    if (request_path[cookie_path.size()] == '/') return true;
  }
  return false;
}

// Besides https, loopback hosts (localhost, [::1], any 127.x.x.x) count as secure, so Secure
// cookies are sent to them over plain http.
bool secure_url(const url::Url& url) {
  if (url.scheme == "https") return true;
  std::string_view h = url.host_text();
  return h == "localhost" || h == "[::1]" || (is_ipv4(h) && h.rfind("127.", 0) == 0);
}

// Tab and the listed punctuation ranges are delimiters; digits, letters and ':' are not, so
// "12:30:00" stays one token.
bool is_delimiter(unsigned char c) {
  return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// 1*max DIGIT at the start of `tok`, optionally followed by anything non-digit.
std::optional<int> leading_digits(std::string_view tok, size_t min, size_t max, bool rest_any) {
  size_t n = 0;
  while (n < tok.size() && is_digit(tok[n])) ++n;
  if (n < min || n > max) return std::nullopt;
  if (!rest_any && n != tok.size()) return std::nullopt;
  int v = 0;
  for (size_t i = 0; i < n; ++i) v = v * 10 + (tok[i] - '0');
  return v;
}

// "9:05:30" gives 9, 5 and 30. Anything after the third field is not checked, so "12:00:00Z" is
// accepted.
bool parse_time(std::string_view tok, int& h, int& mi, int& s) {
  // hms-time = time-field ":" time-field ":" time-field, time-field = 1*2DIGIT
  int vals[3];
  size_t pos = 0;
  for (int k = 0; k < 3; ++k) {
    size_t n = 0;
    while (pos + n < tok.size() && is_digit(tok[pos + n])) ++n;
    if (n < 1 || n > 2) return false;
    vals[k] = 0;
    for (size_t i = 0; i < n; ++i) vals[k] = vals[k] * 10 + (tok[pos + i] - '0');
    pos += n;
    if (k < 2) {
      if (pos >= tok.size() || tok[pos] != ':') return false;
      ++pos;
    }
  }
  h = vals[0];
  mi = vals[1];
  s = vals[2];
  return true;
}

}  // namespace

// Splits the text into delimiter-separated tokens and tests each one in this order: time, day of
// month, month, year. Each field keeps its first match, and a token that no remaining test accepts
// is skipped.
std::optional<std::int64_t> parse_cookie_date(std::string_view text) {
  static const char* months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                 "jul", "aug", "sep", "oct", "nov", "dec"};
  bool found_time = false, found_dom = false, found_month = false, found_year = false;
  int hour = 0, minute = 0, second = 0, dom = 0, month = 0, year = 0;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_delimiter(static_cast<unsigned char>(text[i]))) ++i;
    size_t j = i;
    while (j < text.size() && !is_delimiter(static_cast<unsigned char>(text[j]))) ++j;
    std::string_view tok = text.substr(i, j - i);
    i = j;
    if (tok.empty()) continue;
    int h, mi, s;
    // Once the time is found, later time-shaped tokens fall through to the day, month and year
    // tests.
    if (!found_time && parse_time(tok, h, mi, s)) {
      found_time = true;
      hour = h;
      minute = mi;
      second = s;
      continue;
    }
    if (!found_dom) {
      if (auto v = leading_digits(tok, 1, 2, true)) {
        found_dom = true;
        dom = *v;
        continue;
      }
    }
    if (!found_month && tok.size() >= 3) {
      // Only the first three letters are compared, case-insensitively, so "September" and "SEP"
      // both give month 9.
      std::string p = base::ascii_lower(tok.substr(0, 3));
      bool hit = false;
      for (int k = 0; k < 12; ++k)
        if (p == months[k]) {
          found_month = true;
          month = k + 1;
          hit = true;
          break;
        }
      if (hit) continue;
    }
    if (!found_year) {
      if (auto v = leading_digits(tok, 2, 4, true)) {
        found_year = true;
        year = *v;
        continue;
      }
    }
  }
  if (found_year) {
    // Two-digit years are widened: "94" becomes 1994 and "25" becomes 2025. A three-digit year
    // stays as it is and is refused below as earlier than 1601.
    if (year >= 70 && year <= 99) year += 1900;
    else if (year >= 0 && year <= 69) year += 2000;
  }
  if (!found_time || !found_dom || !found_month || !found_year) return std::nullopt;
  if (dom < 1 || dom > 31 || year < 1601 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  // Reject days the month does not have (e.g. 31 Feb).
  std::int64_t days = base::days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(dom));
  // A day the month lacks does not come back unchanged from the round trip through day numbers, so
  // the month or day comparison fails.
  base::CivilDate back = base::civil_from_days(days);
  if (static_cast<int>(back.month) != month || static_cast<int>(back.day) != dom) return std::nullopt;
  // For example, 2 Jan 1970 00:00:05 is day 1, which gives 86400 + 5 = 86405.
  return days * 86400 + hour * 3600 + minute * 60 + second;
}

CookieJar::CookieJar() : now_(system_now) {}
CookieJar::CookieJar(Clock now) : now_(std::move(now)) {}

// Runs under mutex_. Returns an error text for a refused cookie; every caller shown discards it.
std::expected<void, std::string> CookieJar::store_one(std::string_view set_cookie, const url::Url& url) {
  // Section 5.2: name-value pair, then attributes.
  std::string_view pair = set_cookie, attrs;
  // Only the first ';' separates the name-value pair from the attributes.
  if (auto semi = set_cookie.find(';'); semi != std::string_view::npos) {
    pair = set_cookie.substr(0, semi);
    attrs = set_cookie.substr(semi + 1);
  }
  auto eq = pair.find('=');
  // A value with no '=' in its pair, such as "token", is refused as a whole.
  if (eq == std::string_view::npos) return std::unexpected(std::string("cookie has no name-value pair"));
  Stored c;
  c.name = std::string(trim(pair.substr(0, eq)));
  c.value = std::string(trim(pair.substr(eq + 1)));
  if (c.name.empty()) return std::unexpected(std::string("cookie has an empty name"));

  std::optional<std::int64_t> max_age;
  // Attributes are taken one per ';'. An attribute without '=' gets an empty value, names match
  // case-insensitively, and unknown names are ignored.
  while (!attrs.empty()) {
    std::string_view av = attrs;
    if (auto semi = attrs.find(';'); semi != std::string_view::npos) {
      av = attrs.substr(0, semi);
      attrs = attrs.substr(semi + 1);
    } else {
      attrs = {};
    }
    std::string_view name = av, value;
    if (auto e = av.find('='); e != std::string_view::npos) {
      name = av.substr(0, e);
      value = av.substr(e + 1);
    }
    name = trim(name);
    value = trim(value);
    if (base::ascii_iequals(name, "expires")) {
      // An Expires that does not parse is ignored, and a later valid one overrides an earlier one.
      if (auto t = parse_cookie_date(value)) c.expires_attr = *t;
    } else if (base::ascii_iequals(name, "max-age")) {
      // Section 5.2.2: "-" or a digit, then digits only; otherwise the attribute is
      // ignored. A delta too large to represent is as long as the jar can keep.
      const bool neg = !value.empty() && value[0] == '-';
      auto delta = base::parse_decimal<std::uint64_t>(neg ? value.substr(1) : value, base::PastRange::Clamp);
      if (!delta) continue;
      // "Max-Age=-5" and "Max-Age=0" both give 0. "Max-Age=3600" gives 3600, and anything larger
      // than kLatest is capped at kLatest.
      max_age = neg || *delta == 0 ? 0 : static_cast<std::int64_t>(std::min<std::uint64_t>(*delta, kLatest));
    } else if (base::ascii_iequals(name, "domain")) {
      if (value.empty()) continue;
      // ".example.com" is kept as "example.com"; only one dot is removed.
      if (value.front() == '.') value.remove_prefix(1);
      c.domain_attr = std::string(value);
    } else if (base::ascii_iequals(name, "path")) {
      c.path_attr = std::string(value);
    } else if (base::ascii_iequals(name, "secure")) {
      c.secure = true;
    } else if (base::ascii_iequals(name, "httponly")) {
      c.http_only = true;
    } else if (base::ascii_iequals(name, "samesite")) {
      c.same_site = std::string(value);
    }
  }

  // Section 5.3: storage model.
  const std::int64_t now = now_();
  // Max-Age wins over Expires whatever their order. With now 1000, Max-Age=60 gives expiry 1060,
  // and Max-Age=0 gives kEarliest, which the expiry check below treats as already expired.
  if (max_age) c.expiry = *max_age <= 0 ? kEarliest : std::min(kLatest, base::saturating_add(now, *max_age));
  else if (c.expires_attr) c.expiry = *c.expires_attr;

  const std::string host(url.host_text());
  if (host.empty()) return std::unexpected(std::string("request-uri has no host"));
  if (c.domain_attr && !c.domain_attr->empty()) {
    std::string d = base::ascii_lower(*c.domain_attr);
    // A Domain attribute the host does not match refuses the whole cookie, e.g. host
    // "a.example.com" with Domain=other.com.
    if (!domain_match(host, d)) return std::unexpected(std::string("request-uri does not domain-match the cookie"));
    c.host_only = false;
    c.domain = d;
  } else {
    c.host_only = true;
    c.domain = host;
  }
  // A Path attribute that is empty or lacks a leading '/' is replaced by the request's default
  // path: a request to "/a/b" gives "/a".
  if (c.path_attr && !c.path_attr->empty() && c.path_attr->front() == '/') c.path = *c.path_attr;
  else c.path = default_path(url.pathname());
  if (c.http_only && url.scheme != "http" && url.scheme != "https")
    return std::unexpected(std::string("cookie is HttpOnly but the request-uri is not HTTP"));

  // An already-expired cookie is not stored. Instead it removes any stored cookie of the same
  // domain, path and name.
  if (c.expiry && *c.expiry <= now) {
    std::erase_if(cookies_, [&](const Stored& s) { return s.same_slot(c); });
    return {};
  }
  keep(std::move(c));
  return {};
}

void CookieJar::keep(Stored c) {
  // A replacement takes over the old cookie's creation number, so its place in the Cookie header
  // order does not change.
  auto same = std::find_if(cookies_.begin(), cookies_.end(), [&](const Stored& s) { return s.same_slot(c); });
  if (same != cookies_.end()) {
    c.created = same->created;
    *same = std::move(c);
  } else {
    c.created = next_seq_++;
    cookies_.push_back(std::move(c));
  }
}

void CookieJar::store_response_cookies(const std::vector<std::string>& values, const url::Url& url) {
  std::lock_guard lock(mutex_);
  // Each value is stored or refused on its own; one bad value does not stop the rest.
  for (const auto& v : values) (void)store_one(v, url);
}

void CookieJar::store_response_cookies(const std::vector<std::string>& values, std::string_view url) {
  auto parsed = url::parse(url);
  // A URL that does not parse stores nothing.
  if (!parsed) return;
  store_response_cookies(values, *parsed);
}

std::optional<std::string> CookieJar::cookie_header_for(const url::Url& url) const {
  // `picked` points into cookies_, so it is sorted and read only while the lock is held.
  std::vector<const Stored*> picked;
  std::string header;
  {
    std::lock_guard lock(mutex_);
    const std::string_view host = url.host_text();
    if (host.empty()) return std::nullopt;
    const std::int64_t now = now_();
    const bool secure = secure_url(url);
    for (const auto& c : cookies_) {
      // Host-only cookies need the exact host; domain cookies also reach subdomains through
      // domain_match.
      if (c.host_only ? host != c.domain : !domain_match(host, c.domain)) continue;
      if (!path_match(url.pathname(), c.path)) continue;
      if (c.secure && !secure) continue;
      // Expired cookies stay in the jar (list shows them) but are never sent.
      if (c.expiry && *c.expiry <= now) continue;
      picked.push_back(&c);
    }
    // Longer paths first, then the earlier created.
    std::stable_sort(picked.begin(), picked.end(), [](const Stored* a, const Stored* b) {
      // A cookie with path "/a/b" comes before one with "/a". Equal lengths keep creation order.
      if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
      return a->created < b->created;
    });
    for (const auto* c : picked) {
      if (!header.empty()) header += "; ";
      header += c->name;
      header += '=';
      header += c->value;
    }
  }
  if (header.empty()) return std::nullopt;
  // Any control character other than tab anywhere in the joined header refuses the whole header.
  for (unsigned char ch : header)
    if ((ch <= 8) || (ch >= 10 && ch <= 31) || ch == 127) return std::nullopt;
  return header;
}

std::optional<std::string> CookieJar::cookie_header_for(std::string_view url) const {
  auto parsed = url::parse(url);
  if (!parsed) return std::nullopt;
  return cookie_header_for(*parsed);
}

std::expected<void, std::string> CookieJar::set_cookie(std::string_view domain, std::string_view path,
                                                       std::string_view name, std::string_view value) {
  std::string text = "https://" + std::string(domain) + std::string(path);
  auto url = url::parse(text);
  if (!url) return std::unexpected(std::string(url.error().message()));
  // The cookie is given as parts, so a ";" or "=" inside them cannot act as syntax.
  Stored c;
  c.name = std::string(name);
  c.value = std::string(value);
  std::lock_guard lock(mutex_);
  std::string d = std::string(domain);
  // One leading dot is removed. domain_attr keeps the case as given, while the effective domain is
  // lower-cased.
  if (!d.empty() && d.front() == '.') d.erase(0, 1);
  std::string eff = base::ascii_lower(d);
  // An empty domain is refused here before anything is stored.
  if (eff.empty() || !domain_match(url->host_text(), eff))
    return std::unexpected(std::string("request-uri does not domain-match the cookie"));
  c.domain_attr = d;
  c.domain = eff;
  // Always a domain cookie with no expiry, Secure or HttpOnly, so it lasts for the session.
  c.host_only = false;
  c.path_attr = std::string(path);
  // A path without a leading '/' falls back to the default path of the built URL.
  c.path = (!path.empty() && path.front() == '/') ? std::string(path) : default_path(url->pathname());
  keep(std::move(c));
  return {};
}

CookieRecord CookieJar::record_of(const Stored& c) {
  CookieRecord r;
  // Host-only cookies are listed with an empty domain; others with the Domain attribute as
  // received, minus one leading dot.
  r.domain = c.host_only ? std::string() : c.domain_attr.value_or(c.domain);
  // The listed path is the attribute, not the effective path: a cookie stored under default path
  // "/a" with no Path attribute is listed as "/".
  r.path = c.path_attr ? *c.path_attr : std::string("/");
  if (c.path_attr && c.path_attr->empty()) r.path = "/";
  r.name = c.name;
  r.value = c.value;
  r.secure = c.secure;
  r.http_only = c.http_only;
  // Only an Expires attribute is listed; an expiry that came from Max-Age does not appear.
  if (c.expires_attr) r.expires = workspace::cookie_expiry_text(*c.expires_attr);
  return r;
}

void CookieJar::delete_cookie(std::string_view domain, std::string_view path, std::string_view name) {
  std::lock_guard lock(mutex_);
  // The match is on the listed record, so a host-only cookie is deleted by passing an empty
  // domain.
  std::erase_if(cookies_, [&](const Stored& c) {
    auto r = record_of(c);
    return r.domain == domain && r.path == path && r.name == name;
  });
}

void CookieJar::clear() {
  std::lock_guard lock(mutex_);
  cookies_.clear();
}

std::vector<CookieRecord> CookieJar::list() const {
  std::vector<CookieRecord> out;
  {
    std::lock_guard lock(mutex_);
    out.reserve(cookies_.size());
    for (const auto& c : cookies_) out.push_back(record_of(c));
  }
  // Sorting runs on the copied records after the lock is released.
  std::stable_sort(out.begin(), out.end(), [](const CookieRecord& a, const CookieRecord& b) {
    if (a.domain != b.domain) return a.domain < b.domain;
    return a.name < b.name;
  });
  return out;
}

CookieJar& shared_cookie_jar() {
  // A function-local static, built once on first call and kept until the process ends.
  static CookieJar jar;
  return jar;
}

}  // namespace orvanel::cookies
