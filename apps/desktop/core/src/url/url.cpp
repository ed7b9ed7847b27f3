// The URL parser as a state machine over the input bytes. Non-ASCII bytes never
// steer the machine; they are percent-encoded where they land (the host parser
// decodes its buffer as UTF-8 first).
#include "url/url.hpp"

#include <cstdio>
#include "base/ascii.hpp"
#include "base/numbers.hpp"

namespace orvanel::url {

// The return after the switch covers values outside the listed enumerators.
std::string_view UrlError::message() const {
  switch (kind) {
    case UrlErrorKind::EmptyHost: return "empty host";
    case UrlErrorKind::IdnaError: return "invalid international domain name";
    case UrlErrorKind::InvalidPort: return "invalid port number";
    case UrlErrorKind::InvalidIpv4Address: return "invalid IPv4 address";
    case UrlErrorKind::InvalidIpv6Address: return "invalid IPv6 address";
    case UrlErrorKind::InvalidDomainCharacter: return "invalid domain character";
    case UrlErrorKind::RelativeUrlWithoutBase: return "relative URL without a base";
    case UrlErrorKind::RelativeUrlWithCannotBeABaseBase: return "relative URL with a cannot-be-a-base base";
  }
  return "invalid URL";
}

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// "file" is special but has no default port.
std::optional<std::uint16_t> default_port(std::string_view s) {
  if (s == "http" || s == "ws") return 80;
  if (s == "https" || s == "wss") return 443;
  if (s == "ftp") return 21;
  return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme); }

std::optional<std::uint16_t> Url::port_or_default() const {
  if (port) return port;
  return default_port(scheme);
}

// An opaque path is kept as a single element and returned as it stands. Otherwise each segment
// gets a leading "/", so the segments "a" and "" give "/a/".
std::string Url::pathname() const {
  if (opaque_path) return path.empty() ? std::string() : path.front();
  std::string out;
  for (const auto& segment : path) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::path_and_query() const {
  std::string out = pathname();
  if (query) {
    out += '?';
    out += *query;
  }
  return out;
}

std::string Url::host_and_port() const {
  std::string out(host_text());
  if (port) {
    out += ':';
    out += std::to_string(*port);
  }
  return out;
}

std::string Url::href() const {
  std::string out = scheme;
  out += ':';
  if (host) {
    out += "//";
    if (has_credentials()) {
      out += username;
      // An empty password is written without its colon, so "user:@host" reads back as "user@host".
      if (!password.empty()) {
        out += ':';
        out += password;
      }
      out += '@';
    }
    out += host->text;
    if (port) {
      out += ':';
      out += std::to_string(*port);
    }
  } else if (!opaque_path && path.size() > 1 && path.front().empty()) {
    // Without this a path such as //x would read back as an authority.
    out += "/.";
  }
  out += pathname();
  if (query) {
    out += '?';
    out += *query;
  }
  if (fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> Url::query_pairs() const {
  if (!query) return {};
  return form_urlencoded_parse(*query);
}

// New pairs are joined to any existing query with "&". An empty list leaves the query unchanged,
// even when it is absent.
void Url::append_query_pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
  if (pairs.empty()) return;
  if (!query) query.emplace();
  std::string& q = *query;
  for (const auto& [name, value] : pairs) {
    if (!q.empty()) q += '&';
    form_urlencode_into(q, name);
    q += '=';
    form_urlencode_into(q, value);
  }
}

namespace {

constexpr int kEof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

// "C|" counts as a drive letter, but only "C:" is normalised. starts_with_windows_drive_letter
// also needs the end of the input or a delimiter next, so "C:x" does not count.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// The dot forms include "%2e" in either case, so "%2E%2e" is a double dot.
bool is_single_dot(std::string_view s) { return s == "." || base::ascii_iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || base::ascii_iequals(s, ".%2e") || base::ascii_iequals(s, "%2e.") ||
         base::ascii_iequals(s, "%2e%2e");
}

// In a file URL a lone normalised drive letter is never removed, so ".." cannot climb above "C:".
void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0])) return;
  if (!url.path.empty()) url.path.pop_back();
}

enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// Leading and trailing bytes up to 0x20 (controls and space) are stripped, and tab, LF and CR are
// removed anywhere in the input.
std::string preprocess(std::string_view raw) {
  std::size_t b = 0, e = raw.size();
  while (b < e && static_cast<unsigned char>(raw[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(raw[e - 1]) <= 0x20) --e;
  std::string out;
  out.reserve(e - b);
  for (std::size_t i = b; i < e; ++i)
    if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r') out += raw[i];
  return out;
}

}  // namespace

// Each pass handles byte p, with c = kEof once p reaches n. A state that reconsumes decrements p,
// so the loop's ++p gives the same byte to the next state. This includes kEof, which can pass
// through several states before the loop ends.
std::expected<Url, UrlError> parse(std::string_view raw, const Url* base) {
  const std::string input = preprocess(raw);
  const std::size_t n = input.size();
  Url url;
  State state = State::SchemeStart;
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  auto fail = [](UrlErrorKind k) { return std::unexpected(UrlError{k}); };

  // `p` may step to -1 ("start over"); it is a signed index into the bytes.
  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = p >= 0 && static_cast<std::size_t>(p) < n ? static_cast<unsigned char>(input[static_cast<std::size_t>(p)])
                                                            : kEof;
    auto remaining = [&]() -> std::string_view {
      std::size_t from = static_cast<std::size_t>(p) + 1;
      return from <= n ? std::string_view(input).substr(from) : std::string_view();
    };
    auto rest_from_here = [&]() -> std::string_view {
      std::size_t from = static_cast<std::size_t>(p);
      return from <= n ? std::string_view(input).substr(from) : std::string_view();
    };
    // `special` is recomputed on each pass because the scheme is only set partway through the
    // input.
    const bool special = url.is_special();
    const bool slashish = c == '/' || (special && c == '\\');

    switch (state) {
      case State::SchemeStart:
        if (is_alpha(c)) {
          buffer += lower(c);
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --p;
        }
        break;

      case State::Scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += lower(c);
        } else if (c == ':') {
          url.scheme = std::move(buffer);
          buffer.clear();
          if (url.scheme == "file") {
            state = State::File;
          } else if (url.is_special() && base && base->scheme == url.scheme) {
            state = State::SpecialRelativeOrAuthority;
          } else if (url.is_special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (!remaining().empty() && remaining().front() == '/') {
            state = State::PathOrAuthority;
            ++p;
          } else {
            // A non-special scheme with no slash, as in "mailto:x", takes an opaque path built
            // byte by byte in one segment.
            url.opaque_path = true;
            url.path.assign(1, std::string());
            state = State::OpaquePath;
          }
        } else {
          buffer.clear();
          state = State::NoScheme;
          // Input that does not reach ':' while still a valid scheme, such as "foo/bar", or that
          // reaches kEof first, is reread from byte 0 as schemeless. p becomes -1, and the loop's
          // ++p makes it 0.
          p = -1;
        }
        break;

      case State::NoScheme:
        if (!base) return fail(UrlErrorKind::RelativeUrlWithoutBase);
        // A base with an opaque path can only take a reference that begins with "#".
        if (base->opaque_path && c != '#') return fail(UrlErrorKind::RelativeUrlWithCannotBeABaseBase);
        if (base->opaque_path && c == '#') {
          url.scheme = base->scheme;
          url.opaque_path = true;
          url.path = base->path;
          url.query = base->query;
          url.fragment.emplace();
          state = State::Fragment;
        } else if (base->scheme != "file") {
          state = State::Relative;
          --p;
        } else {
          state = State::File;
          --p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        // "//" after a scheme matching the base starts an authority; anything else is resolved
        // relative to the base.
        if (c == '/' && !remaining().empty() && remaining().front() == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Relative:
        url.scheme = base->scheme;
        if (c == '/' || (url.is_special() && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          // A reference with no leading slash takes the base's authority, path and query. At kEof
          // the result is the base without its fragment.
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query.emplace();
            state = State::Query;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::Fragment;
          } else if (c != kEof) {
            url.query.reset();
            // The base's last segment is dropped before the reference is appended: "b" against
            // "/a/c" gives "/a/b".
            shorten_path(url);
            state = State::Path;
            --p;
          }
        }
        break;

      case State::RelativeSlash:
        if (special && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          state = State::Path;
          --p;
        }
        break;

      case State::SpecialAuthoritySlashes:
        // Missing slashes are tolerated: "http:example.com" is reconsumed into the state that
        // skips slashes, and the host is read from there.
        if (c == '/' && !remaining().empty() && remaining().front() == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::SpecialAuthorityIgnoreSlashes;
          --p;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        // Any number of slashes and backslashes is skipped.
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // Each '@' flushes the buffer into userinfo. A later '@' shows the earlier one was part
          // of the credentials, so "%40" is put in front: "a@b@host" gives username "a%40b". '%'
          // is not in kUserinfoSet, so the prefix is not escaped again.
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char ch : buffer) {
            // Only the first ':' separates username from password. Later colons are escaped into
            // the password.
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            percent_encode_into(password_token_seen ? url.password : url.username, std::string_view(&ch, 1),
                                kUserinfoSet);
          }
          buffer.clear();
        } else if (c == kEof || slashish || c == '?' || c == '#') {
          if (at_sign_seen && buffer.empty()) return fail(UrlErrorKind::EmptyHost);
          // p is rewound to just before the buffered text, so the Host state rereads it. The +1
          // covers the current delimiter, because ++p follows.
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::Host:
        // Colons inside brackets belong to an IPv6 literal and do not start a port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail(UrlErrorKind::EmptyHost);
          auto host = parse_host(buffer, !special);
          if (!host) return std::unexpected(host.error());
          url.host = std::move(*host);
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || slashish || c == '?' || c == '#') {
          --p;
          if (special && buffer.empty()) return fail(UrlErrorKind::EmptyHost);
          auto host = parse_host(buffer, !special);
          if (!host) return std::unexpected(host.error());
          url.host = std::move(*host);
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      case State::Port:
        if (is_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == kEof || slashish || c == '?' || c == '#') {
          if (!buffer.empty()) {
            auto value = base::parse_decimal<std::uint16_t>(buffer);
            if (!value) return fail(UrlErrorKind::InvalidPort);
            auto def = default_port(url.scheme);
            if (def && *def == *value) url.port.reset();
            else url.port = *value;
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          // Any other byte in a port, as in "h:8a", fails.
          return fail(UrlErrorKind::InvalidPort);
        }
        break;

      case State::File:
        url.scheme = "file";
        url.host = Host{HostKind::Empty, ""};
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base && base->scheme == "file") {
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query.emplace();
            state = State::Query;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::Fragment;
          } else if (c != kEof) {
            url.query.reset();
            // A reference that starts with a drive letter replaces the base path entirely instead
            // of shortening it.
            if (!starts_with_windows_drive_letter(rest_from_here())) shorten_path(url);
            else url.path.clear();
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base && base->scheme == "file") {
            url.host = base->host;
            if (!starts_with_windows_drive_letter(rest_from_here()) && !base->path.empty() &&
                is_normalized_windows_drive_letter(base->path[0]))
              url.path.push_back(base->path[0]);
          }
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            // The buffer stays: it is the first path segment.
            state = State::Path;
          } else if (buffer.empty()) {
            url.host = Host{HostKind::Empty, ""};
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return std::unexpected(host.error());
            // "localhost" becomes the empty host.
            if (host->text == "localhost") host = Host{HostKind::Empty, ""};
            url.host = std::move(*host);
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::PathStart:
        // For special schemes a leading slash or backslash is consumed here, since Path treats
        // slashes as separators.
        if (special) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query.emplace();
          state = State::Query;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path:
        if (c == kEof || slashish || c == '?' || c == '#') {
          // ".." pops a segment, and "." adds nothing. When either comes last, an empty segment is
          // pushed to keep the trailing slash: "/a/b/.." gives the segments "a" and "", which is
          // "/a/".
          if (is_double_dot(buffer)) {
            shorten_path(url);
            if (!slashish) url.path.emplace_back();
          } else if (is_single_dot(buffer) && !slashish) {
            url.path.emplace_back();
          } else if (!is_single_dot(buffer)) {
            // A leading "C|" in a file URL is normalised to "C:".
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
            url.path.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query.emplace();
            state = State::Query;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::Fragment;
          }
        } else {
          char ch = static_cast<char>(c);
          percent_encode_into(buffer, std::string_view(&ch, 1), kPathSet);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          url.query.emplace();
          state = State::Query;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::Fragment;
        } else if (c != kEof) {
          char ch = static_cast<char>(c);
          // An opaque path escapes only control and non-ASCII bytes.
          percent_encode_into(url.path[0], std::string_view(&ch, 1), kC0ControlSet);
        }
        break;

      case State::Query:
        if (c == '#') {
          url.fragment.emplace();
          state = State::Fragment;
        } else if (c != kEof) {
          char ch = static_cast<char>(c);
          // Special schemes also escape "'" in the query.
          percent_encode_into(*url.query, std::string_view(&ch, 1), special ? kSpecialQuerySet : kQuerySet);
        }
        break;

      case State::Fragment:
        if (c != kEof) {
          char ch = static_cast<char>(c);
          percent_encode_into(*url.fragment, std::string_view(&ch, 1), kFragmentSet);
        }
        break;
    }
    // The loop stops after the pass that handled p at or past n. A state that stepped back at kEof
    // leaves p below n, so the loop continues.
    if (p >= static_cast<std::ptrdiff_t>(n)) break;
  }
  return url;
}

}  // namespace orvanel::url
