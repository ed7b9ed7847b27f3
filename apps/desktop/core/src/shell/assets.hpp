#pragma once
// Serving the embedded interface: the same rules for the window's URI scheme and
// for the loopback bridge.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/asset_table.hpp"

namespace orvanel::shell {

struct AssetError {
  std::string message;
};

struct ServedAsset {
  std::string key;           // the table key that answered ("/index.html" for every fallback)
  std::string bytes;         // decompressed
  std::string content_type;  // "text/html", "text/javascript", ...
  std::optional<std::string> policy;  // HTML pages: the content-security policy with its script directive
};

// The table built into the executable.
const AssetTable& embedded_assets();

// The record a request path resolves to: the trailing "/" dropped, percent escapes
// decoded, the leading "/" dropped, empty meaning "index.html"; then the path, the
// path + ".html", the path + "/index.html" and finally "index.html". Null only when
// the table holds no "index.html".
const AssetRecord* find_asset(const AssetTable& table, std::string_view request_path);

// The content type: PNG by its signature, the rest by the key's extension.
std::string asset_content_type(std::string_view key, std::string_view bytes);

// The policy served with an HTML page: the configured directives and a script
// directive holding 'self', every script file's hash and the page's own hashes.
std::string page_policy(const AssetTable& table, const AssetRecord& page);

// Resolves, decompresses and types one request path (its query already removed).
std::expected<ServedAsset, AssetError> serve_asset(const AssetTable& table, std::string_view request_path);

}  // namespace orvanel::shell
