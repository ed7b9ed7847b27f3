/*
 * Resolves a request path to a record of the built-in asset table, inflates its Brotli bytes and
 * labels the result with a content type and, for HTML, a content-security policy. serve_asset
 * drives the path: find_asset normalises the path and tries candidate keys through lookup's binary
 * search, decompress inflates the record, and asset_content_type and page_policy fill in the rest.
 * The table is only read here.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

#include "base/expected.hpp"
#include "shell/context.hpp"

namespace orvanel::shell {

const AssetTable& embedded_assets() { return generated::asset_table(); }

namespace {

// Returns the value of one hex digit in either case, or -1 for any other character, which
// percent_decode treats as no escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes each "%XY" with two hex digits into its byte, so "a%20b" becomes "a b". A "%" without
// two hex digits after it is kept as written. Decoded bytes are not scanned again, so "%2541"
// yields "%41".
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The bound makes sure both digits exist, so a "%" in one of the last two places is copied as
    // is.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

const AssetRecord* lookup(const AssetTable& table, std::string_view relative) {
  // Table keys carry a leading "/", so "index.html" is looked up as "/index.html".
  const std::string key = "/" + std::string(relative);
  // This is a binary search, so the records must be sorted ascending by key or present entries can
  // be missed.
  auto it = std::lower_bound(table.records.begin(), table.records.end(), key,
                             [](const AssetRecord& r, const std::string& k) { return r.key < k; });
  if (it != table.records.end() && it->key == key) return &*it;
  return nullptr;
}

std::expected<std::string, AssetError> decompress(std::span<const unsigned char> packed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::unexpected(AssetError{"out of memory"});
  std::string out;
  std::size_t avail_in = packed.size();
  const uint8_t* next_in = packed.data();
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // Each pass offers a fresh 64 KiB buffer and keeps what the decoder wrote into it. The loop
  // stops on success, on an error, or when input runs out before the stream ends, and only success
  // is accepted.
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t buf[65536];
    std::size_t avail_out = sizeof buf;
    uint8_t* next_out = buf;
    r = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
  }
  // The decoder is released on every path before the result is checked.
  BrotliDecoderDestroyInstance(state);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::unexpected(AssetError{"embedded file is corrupt"});
  return out;
}

}  // namespace

const AssetRecord* find_asset(const AssetTable& table, std::string_view request_path) {
  std::string_view p = request_path;
  if (p.ends_with('/')) p.remove_suffix(1);
  std::string path = percent_decode(p);
  if (path.starts_with('/')) path.erase(0, 1);
  if (path.empty()) path = "index.html";
  // For example, "/docs/" becomes "docs" and tries "/docs", "/docs.html", "/docs/index.html", then
  // "/index.html". The last candidate makes any unknown path fall back to the start page.
  for (const std::string& candidate : {path, path + ".html", path + "/index.html", std::string("index.html")})
    if (const AssetRecord* r = lookup(table, candidate)) return r;
  return nullptr;
}

std::string asset_content_type(std::string_view key, std::string_view bytes) {
  static constexpr std::string_view kPng = "\x89PNG\r\n\x1a\n";
  // The signature is checked before the key, so PNG bytes under any name are typed image/png.
  if (bytes.starts_with(kPng)) return "image/png";
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"}, {".css", "text/css"},          {".js", "text/javascript"},
      {".json", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
      {".ico", "image/x-icon"}, {".woff2", "font/woff2"},
  };
  // The first extension in table order that ends the key wins, and unmatched keys get
  // application/octet-stream.
  for (const auto& [ext, type] : kTypes)
    if (key.ends_with(ext)) return std::string(type);
  return "application/octet-stream";
}

std::string page_policy(const AssetTable& table, const AssetRecord& page) {
  std::string policy(kContentSecurityPolicy);
  policy += "; script-src 'self'";
  // Each hash is appended after a space, with the table-wide script hashes before the page's own.
  for (std::string_view h : table.script_hashes) (policy += ' ') += h;
  for (std::string_view h : page.page_hashes) (policy += ' ') += h;
  return policy;
}

std::expected<ServedAsset, AssetError> serve_asset(const AssetTable& table, std::string_view request_path) {
  const AssetRecord* record = find_asset(table, request_path);
  // find_asset returns null only when even "/index.html" is absent, hence this message.
  if (!record) return std::unexpected(AssetError{"the interface holds no index.html"});
  ServedAsset served;
  served.key = std::string(record->key);
  served.bytes = TRY(decompress(record->compressed));
  served.content_type = asset_content_type(record->key, served.bytes);
  // Only keys ending in ".html" get a policy, and every other asset leaves it empty.
  if (record->key.ends_with(".html")) served.policy = page_policy(table, *record);
  return served;
}

}  // namespace orvanel::shell
