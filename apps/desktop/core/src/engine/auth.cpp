/*
 * Computes Authorization header values. Basic and Bearer values are plain string assembly. A
 * Digest answer parses the challenge's parameters, picks a hash from its algorithm, and combines
 * HA1, HA2 and the nonces. AWS Signature Version 4 builds a canonical request, hashes it, and
 * signs it with a key derived by chained HMAC-SHA-256. OpenSSL supplies the digests, the HMAC and
 * the random client nonce, and no state is kept between calls.
 */
#include "engine/auth.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>

#include "base/civil_time.hpp"
#include "base/ascii.hpp"
#include "url/url.hpp"

namespace orvanel::engine {
namespace {

std::string upper(std::string_view s) {
  std::string o(s);
  for (auto& c : o)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return o;
}

std::string_view trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

std::string digest_with(const EVP_MD* md, std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &n, md, nullptr);
  return std::string(reinterpret_cast<char*>(out), n);
}

// Digest challenge parameters (RFC 7616 section 3.3).
struct Challenge {
  std::optional<std::string> realm, nonce, opaque, algorithm, qop;
  bool userhash = false;
};

std::optional<Challenge> parse_challenge(std::string_view text) {
  text = trim(text);
  // The scheme name is matched without regard to case and must be followed by whitespace or by
  // nothing, so "Digestx a=b" is refused.
  if (text.size() < 6 || base::ascii_lower(text.substr(0, 6)) != "digest") return std::nullopt;
  text.remove_prefix(6);
  if (!text.empty() && text.front() != ' ' && text.front() != '\t') return std::nullopt;
  Challenge c;
  size_t i = 0;
  auto skip = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == ',')) ++i;
  };
  // Each round reads one name=value parameter, skipping runs of spaces, tabs and commas between
  // parameters; a name not followed by "=" rejects the whole challenge.
  for (;;) {
    skip();
    if (i >= text.size()) break;
    size_t start = i;
    while (i < text.size() && text[i] != '=' && text[i] != ',' && text[i] != ' ' && text[i] != '\t') ++i;
    std::string name = base::ascii_lower(text.substr(start, i - start));
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= text.size() || text[i] != '=') return std::nullopt;
    ++i;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    std::string value;
    if (i < text.size() && text[i] == '"') {
      ++i;
      bool closed = false;
      while (i < text.size()) {
        char ch = text[i++];
        // Inside quotes a backslash takes the next character literally, so "a\"b" yields a"b; a
        // quote left unclosed rejects the challenge.
        if (ch == '\\' && i < text.size()) {
          value += text[i++];
        } else if (ch == '"') {
          closed = true;
          break;
        } else {
          value += ch;
        }
      }
      if (!closed) return std::nullopt;
    } else {
      size_t vs = i;
      while (i < text.size() && text[i] != ',' && text[i] != ' ' && text[i] != '\t') ++i;
      value = std::string(text.substr(vs, i - vs));
    }
    // A parameter such as "=x" has an empty name and rejects the challenge; a repeated known name
    // overwrites its earlier value.
    if (name.empty()) return std::nullopt;
    if (name == "realm") c.realm = value;
    else if (name == "nonce") c.nonce = value;
    else if (name == "opaque") c.opaque = value;
    else if (name == "algorithm") c.algorithm = value;
    else if (name == "qop") c.qop = value;
    else if (name == "userhash") c.userhash = base::ascii_lower(value) == "true";
    // domain, stale, charset and unknown parameters take no part in the answer.
  }
  // No answer can be formed without the nonce and the realm.
  if (!c.nonce || !c.realm) return std::nullopt;
  return c;
}

std::string quoted(std::string_view name, std::string_view value) {
  std::string out(name);
  out += "=\"";
  for (char ch : value) {
    // This is the reverse of the parser's unescaping: each quote and backslash gets a backslash
    // before it.
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  out += '"';
  return out;
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent escapes decoded, then every byte but the unreserved ones encoded.
std::string sigv4_encode(std::string_view s) {
  std::string decoded;
  for (size_t i = 0; i < s.size(); ++i) {
    // Escapes are decoded first, so raw and already-encoded input give the same result: "a b" and
    // "a%20b" both become "a%20b". A "%" without two hex digits after it stays a literal byte and
    // is then encoded as "%25".
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 &&
        hex_value(s[i + 2]) >= 0) {
      decoded += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      decoded += s[i];
    }
  }
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : decoded) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The high nibble comes first and the hex digits are upper case, so byte 0x2F becomes "%2F".
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string hex_lower(std::string_view bytes) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

std::string sha256_raw(std::string_view bytes) { return digest_with(EVP_sha256(), bytes); }

std::string hmac_sha256(std::string_view key, std::string_view message) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), out, &n);
  return std::string(reinterpret_cast<char*>(out), n);
}

std::string sigv4_payload_hash(std::string_view bytes) { return hex_lower(sha256_raw(bytes)); }

std::string basic_authorization(std::string_view username, std::string_view password) {
  std::string pair(username);
  pair += ':';
  pair += password;
  return "Basic " + base64_standard(pair);
}

std::string bearer_authorization(std::string_view token) { return "Bearer " + std::string(token); }

std::optional<std::string> answer_digest_challenge(std::string_view username, std::string_view password,
                                                   std::string_view challenge, std::string_view method,
                                                   std::string_view uri, std::string_view cnonce_in) {
  auto c = parse_challenge(challenge);
  if (!c) return std::nullopt;

  // The algorithm is MD5 when the challenge names none, and upper-casing makes the match
  // case-insensitive. A "-SESS" suffix is stripped and remembered, so "sha-256-sess" selects
  // SHA-256 with the session variant.
  std::string alg = upper(c->algorithm.value_or("MD5"));
  bool sess = false;
  if (alg.size() > 5 && alg.compare(alg.size() - 5, 5, "-SESS") == 0) {
    sess = true;
    alg.resize(alg.size() - 5);
  }
  const EVP_MD* md = nullptr;
  std::string alg_name;
  if (alg == "MD5") {
    md = EVP_md5();
    alg_name = "MD5";
  } else if (alg == "SHA-256") {
    md = EVP_sha256();
    alg_name = "SHA-256";
  } else if (alg == "SHA-512-256") {
    md = EVP_sha512_256();
    alg_name = "SHA-512-256";
  } else {
    return std::nullopt;
  }
  // The algorithm is echoed back in its canonical spelling, with a lower-case "-sess".
  if (sess) alg_name += "-sess";
  auto H = [&](std::string_view s) { return hex_lower(digest_with(md, s)); };

  bool use_qop = false;
  if (c->qop) {
    bool any = false;
    std::string_view list = *c->qop;
    // Every listed qop token must be auth or auth-int, and a list holding no tokens is refused.
    // When qop is present, the answer always uses "auth".
    while (true) {
      auto comma = list.find(',');
      auto tok = trim(list.substr(0, comma));
      if (!tok.empty()) {
        std::string t = base::ascii_lower(tok);
        if (t != "auth" && t != "auth-int") return std::nullopt;
        any = true;
      }
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
    if (!any) return std::nullopt;
    use_qop = true;  // always "auth": no request body is hashed
  }

  std::string cnonce(cnonce_in);
  // An empty cnonce is replaced by 16 random bytes written as 32 hex digits; if OpenSSL cannot
  // supply them, no answer is given.
  if (cnonce.empty()) {
    unsigned char rnd[16];
    if (RAND_bytes(rnd, sizeof rnd) != 1) return std::nullopt;
    cnonce = hex_lower(std::string_view(reinterpret_cast<char*>(rnd), sizeof rnd));
  }
  // Each answer is treated as the first use of its nonce, so the nonce count is fixed at 1.
  const std::string nc = "00000001";
  const std::string& realm = *c->realm;
  const std::string& nonce = *c->nonce;
  const std::string user(username);

  std::string ha1 = H(user + ":" + realm + ":" + std::string(password));
  // For the -sess variants, HA1 is hashed again together with the server and client nonces.
  if (sess) ha1 = H(ha1 + ":" + nonce + ":" + cnonce);
  std::string ha2 = H(upper(method) + ":" + std::string(uri));
  // With qop, the response also binds the nonce count and the client nonce; without it, the
  // response hashes only HA1, the nonce and HA2.
  std::string response = use_qop ? H(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2)
                                 : H(ha1 + ":" + nonce + ":" + ha2);

  // With userhash, the username is sent as H(user ":" realm) instead of in plain text.
  std::string shown_user = c->userhash ? H(user + ":" + realm) : user;
  std::string out = "Digest " + quoted("username", shown_user) + ", " + quoted("realm", realm) + ", " +
                    quoted("nonce", nonce) + ", " + quoted("uri", uri);
  if (use_qop) out += ", qop=auth, nc=" + nc + ", " + quoted("cnonce", cnonce);
  out += ", " + quoted("response", response);
  if (c->opaque) out += ", " + quoted("opaque", *c->opaque);
  // The algorithm parameter is left out only for plain MD5 without qop.
  if (use_qop || alg != "MD5" || sess) out += ", algorithm=" + alg_name;
  if (c->userhash) out += ", userhash=true";
  return out;
}

std::string digest_request_uri(std::string_view answered_url) {
  auto u = url::parse(answered_url);
  if (!u) return {};
  return u->path_and_query();
}

std::string sigv4_request_date(std::int64_t t) {
  // Negative times are clamped to the epoch, so 0 or less formats as "19700101T000000Z".
  if (t < 0) t = 0;
  base::CivilTime c = base::civil_from_unix(t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld%02u%02uT%02u%02u%02uZ", static_cast<long long>(c.date.year), c.date.month,
                c.date.day, c.hour, c.minute, c.second);
  return buf;
}

std::string sigv4_canonical_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    // Empty pieces from "&&" or a trailing "&" are skipped, and a piece without "=" gets an empty
    // value, so "b=1&a" becomes "a=&b=1".
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    auto eq = piece.find('=');
    std::string_view name = piece.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    pairs.emplace_back(sigv4_encode(name), sigv4_encode(value));
  }
  // Pairs sort by encoded name, then by encoded value, which gives every equivalent query the same
  // canonical text.
  std::stable_sort(pairs.begin(), pairs.end());
  std::string out;
  for (const auto& [n, v] : pairs) {
    if (!out.empty()) out += '&';
    out += n + "=" + v;
  }
  return out;
}

std::vector<HeaderPair> sign_sigv4(const SigV4Credentials& creds, std::string_view method, std::string_view path,
                                   std::string_view query, std::string_view host,
                                   const std::optional<std::string>& content_type, std::string_view payload_hash,
                                   std::int64_t unix_seconds) {
  const std::string date = sigv4_request_date(unix_seconds);
  // The first 8 characters of the date are its YYYYMMDD day, which is used in the scope and the
  // key.
  const std::string stamp = date.substr(0, 8);
  std::vector<HeaderPair> signed_headers;
  // Header names are lower case and sorted. The one sorted list feeds both the canonical header
  // block and SignedHeaders, so the two always match.
  if (content_type) signed_headers.emplace_back("content-type", std::string(trim(*content_type)));
  signed_headers.emplace_back("host", std::string(host));
  signed_headers.emplace_back("x-amz-date", date);
  if (!creds.session_token.empty()) signed_headers.emplace_back("x-amz-security-token", creds.session_token);
  std::stable_sort(signed_headers.begin(), signed_headers.end(),
                   [](const HeaderPair& a, const HeaderPair& b) { return a.first < b.first; });
  std::string canonical_headers, names;
  for (const auto& [n, v] : signed_headers) {
    canonical_headers += n + ":" + v + "\n";
    if (!names.empty()) names += ';';
    names += n;
  }
  // An empty path is signed as "/".
  const std::string canonical_uri = path.empty() ? std::string("/") : std::string(path);
  const std::string canonical_request = std::string(method) + "\n" + canonical_uri + "\n" +
                                        sigv4_canonical_query(query) + "\n" + canonical_headers + "\n" + names + "\n" +
                                        std::string(payload_hash);
  const std::string scope = stamp + "/" + creds.region + "/" + creds.service + "/aws4_request";
  const std::string to_sign =
      "AWS4-HMAC-SHA256\n" + date + "\n" + scope + "\n" + hex_lower(sha256_raw(canonical_request));
  // The signing key starts from "AWS4" plus the secret key and is narrowed by HMAC over the day,
  // the region, the service and "aws4_request", in that order.
  std::string key = hmac_sha256("AWS4" + creds.secret_key, stamp);
  key = hmac_sha256(key, creds.region);
  key = hmac_sha256(key, creds.service);
  key = hmac_sha256(key, "aws4_request");
  const std::string signature = hex_lower(hmac_sha256(key, to_sign));
  std::vector<HeaderPair> out;
  // The returned headers carry the same date and token that went into the signature, so the
  // request must send exactly these.
  out.emplace_back("x-amz-date", date);
  out.emplace_back("Authorization", "AWS4-HMAC-SHA256 Credential=" + creds.access_key + "/" + scope +
                                        ", SignedHeaders=" + names + ", Signature=" + signature);
  if (!creds.session_token.empty()) out.emplace_back("x-amz-security-token", creds.session_token);
  return out;
}

}  // namespace orvanel::engine
