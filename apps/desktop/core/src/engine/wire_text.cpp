/*
 * Turns the parts of a resolved request into wire text (pair and multipart encodings, method
 * tokens, media types) and turns wire data into the shapes the records show (grouped headers, text
 * or base64 bodies). Apart from multipart_boundary, which draws on OpenSSL's random bytes, every
 * function depends only on its arguments. token_char is shared by normalize_method and
 * is_valid_media_type, so both accept the same token bytes. sent_headers builds on group_headers
 * and is_visible_text, and adds the headers the transport adds, under the same rule: only when the
 * request has none of its own.
 */
#include "engine/wire_text.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "engine/auth.hpp"
#include "base/ascii.hpp"
#include "url/encode.hpp"
#include "url/url.hpp"

namespace orvanel::engine {
namespace {

bool alnum(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The c != 0 test is needed because strchr also matches the terminating NUL, which would otherwise
// make byte 0 a token character.
bool token_char(unsigned char c) { return alnum(c) || (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr); }

}  // namespace

std::string pair_encode_pairs(const TextPairs& pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) {
    if (!out.empty()) out += '&';
    // Key and value are encoded alike, e.g. {"a b", "x&y"} gives "a%20b=x%26y".
    url::percent_encode_into(out, k, url::kUnreservedComplementSet);
    out += '=';
    url::percent_encode_into(out, v, url::kUnreservedComplementSet);
  }
  return out;
}

std::string multipart_disposition(std::string_view name, const std::optional<std::string>& filename) {
  std::string out = "Content-Disposition: form-data; ";
  // Controls, bytes from 0x7F up, and the characters that end or confuse a quoted name.
  static constexpr url::EncodeSet kNameSet = url::kC0ControlSet.with(" \"#%/<>?`{}");
  const std::string enc = url::percent_encode(name, kNameSet);
  // The encoding changes the name only when it holds a byte of the set, e.g. "a b" gives
  // name*=utf-8''a%20b while "field" gives name="field".
  if (enc != name) out += "name*=utf-8''" + enc;
  else out += "name=\"" + enc + "\"";
  if (filename) {
    std::string f;
    for (char c : *filename) {
      // Backslash and double quote are escaped so the quoted file name cannot end early.
      if (c == '\\') f += "\\\\";
      else if (c == '"') f += "\\\"";
      else if (c == '\r') f += "\\\r";
      else if (c == '\n') f += "\\\n";
      else f += c;
    }
    out += "; filename=\"" + f + "\"";
  }
  return out;
}

std::string multipart_boundary() {
  unsigned char rnd[32];
  RAND_bytes(rnd, sizeof rnd);
  std::string out;
  // The 32 random bytes are split into four groups of 8, each written as 16 hex digits, giving 67
  // characters in all with the three dashes.
  for (int k = 0; k < 4; ++k) {
    if (k) out += '-';
    out += hex_lower(std::string_view(reinterpret_cast<char*>(rnd + 8 * k), 8));
  }
  return out;
}

std::string multipart_file_name(std::string_view path) {
  // Strips repeatedly, e.g. "a/b/./" becomes "a/b/." and then "a/b", whose last component is "b";
  // a lone "/" is kept and yields an empty component, hence "file".
  for (;;) {
    if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    else if (path.size() >= 2 && path.substr(path.size() - 2) == "/.") path.remove_suffix(2);
    else break;
  }
  auto slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last.empty() || last == ".." || last == "." || !is_valid_utf8(last)) return "file";
  return std::string(last);
}

std::string multipart_boundary_of(const std::optional<std::string>& content_type) {
  if (!content_type || !is_visible_text(*content_type)) return {};
  auto at = content_type->find("boundary=");
  if (at == std::string::npos) return {};
  // The offset 9 is the length of "boundary=", so "multipart/form-data; boundary=abc" yields
  // "abc".
  return content_type->substr(at + 9);
}

std::string encode_multipart(const std::vector<MultipartPart>& parts, std::string_view boundary) {
  std::string out;
  // Each part opens with "--boundary" and CRLF, then its headers and a blank line; the closing
  // delimiter follows the last part, so an empty list gives only "--boundary--".
  for (const auto& p : parts) {
    out += "--";
    out += boundary;
    out += "\r\n";
    out += multipart_disposition(p.name, p.filename) + "\r\n";
    if (p.content_type) out += "Content-Type: " + *p.content_type + "\r\n";
    out += "\r\n";
    out += p.content;
    out += "\r\n";
  }
  out += "--";
  out += boundary;
  out += "--\r\n";
  return out;
}

bool is_valid_media_type(std::string_view s) {
  size_t i = 0;
  auto token = [&] {
    size_t start = i;
    while (i < s.size() && token_char(static_cast<unsigned char>(s[i]))) ++i;
    return i > start;
  };
  auto ows = [&] {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  };
  // Optional whitespace is allowed only after the subtype, after each ";" and after each value, so
  // "text/plain ; a=1" passes but "text / plain" fails.
  if (!token()) return false;
  if (i >= s.size() || s[i] != '/') return false;
  ++i;
  if (!token()) return false;
  ows();
  while (i < s.size()) {
    if (s[i] != ';') return false;
    ++i;
    ows();
    if (!token()) return false;
    if (i >= s.size() || s[i] != '=') return false;
    ++i;
    if (i < s.size() && s[i] == '"') {
      ++i;
      bool closed = false;
      while (i < s.size()) {
        char c = s[i++];
        // A backslash skips the byte after it, so an escaped quote does not close the string.
        if (c == '\\' && i < s.size()) ++i;
        else if (c == '"') {
          closed = true;
          break;
        }
      }
      if (!closed) return false;
    } else if (!token()) {
      return false;
    }
    ows();
  }
  return true;
}

std::optional<std::string> normalize_method(std::string_view method) {
  if (method.empty()) return std::nullopt;
  std::string out;
  for (unsigned char c : method) {
    if (!token_char(c)) return std::nullopt;
    // Only ASCII letters change case, e.g. "patch" gives "PATCH", while "pa tch" gives nothing
    // because space is not a token byte.
    out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c);
  }
  return out;
}

bool is_visible_text(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char ch) {
    unsigned char c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c <= 0x7E);
  });
}

TextPairs group_headers(const TextPairs& headers) {
  // The map sorts names, so order keeps first appearance, e.g. B:1, a:2, b:3 gives b:1, b:3, a:2.
  std::vector<std::string> order;
  std::map<std::string, std::vector<std::string>> values;
  for (const auto& [k, v] : headers) {
    std::string n = base::ascii_lower(k);
    auto [it, fresh] = values.try_emplace(n);
    if (fresh) order.push_back(n);
    it->second.push_back(is_visible_text(v) ? v : std::string());
  }
  TextPairs out;
  for (const auto& n : order)
    for (auto& v : values[n]) out.emplace_back(n, std::move(v));
  return out;
}

bool is_text_content_type(const std::optional<std::string>& ct) {
  if (!ct) return false;
  std::string t = base::ascii_lower(*ct);
  if (t.size() > 4 && t.rfind("text/", 0) == 0) return true;
  // A substring match, so "application/problem+json" also counts as text.
  for (const char* w : {"json", "xml", "javascript", "html", "csv", "x-www-form-urlencoded"})
    if (t.find(w) != std::string::npos) return true;
  return false;
}

RecordBody record_body(std::string_view bytes, const std::optional<std::string>& content_type) {
  if (bytes.empty()) return {};
  // UTF-8 bytes stay text when the type is textual or when they hold no NUL byte; other bytes go
  // to base64.
  if (is_valid_utf8(bytes) && (is_text_content_type(content_type) || bytes.find('\0') == std::string_view::npos))
    return {std::string(bytes), std::nullopt};
  return {std::string(), base64_standard(bytes)};
}

TextPairs sent_headers(const WireRequest& request, const cookies::CookieJar* jar, std::string_view user_agent) {
  TextPairs out;
  auto url = url::parse(request.url);
  // An unparsable URL gives an empty host and also means no jar cookie is added.
  out.emplace_back("host", url ? url->host_and_port() : std::string());
  TextPairs rows;
  for (const auto& h : request.headers) rows.emplace_back(h.name, h.value);
  for (auto& p : group_headers(rows)) out.push_back(std::move(p));
  auto has = [&](std::string_view n) {
    return std::any_of(out.begin(), out.end(), [&](const auto& p) { return p.first == n; });
  };
  if (!has("cookie") && jar && url)
    if (auto c = jar->cookie_header_for(*url)) out.emplace_back("cookie", is_visible_text(*c) ? *c : std::string());
  if (!has("user-agent")) out.emplace_back("user-agent", std::string(user_agent));
  if (!has("accept-encoding")) out.emplace_back("accept-encoding", kAcceptEncoding);
  // Any present body counts, so an empty body "" gives content-length "0"; nullopt gives none.
  if (request.body && !has("content-length")) out.emplace_back("content-length", std::to_string(request.body->size()));
  return out;
}

std::string sent_body_text(const std::optional<std::string>& body) {
  if (!body) return {};
  if (is_valid_utf8(*body)) return *body;
  // E.g. three bytes that are not UTF-8 give "[binary body — 3 bytes]".
  return "[binary body \u2014 " + std::to_string(body->size()) + " bytes]";
}

}  // namespace orvanel::engine
