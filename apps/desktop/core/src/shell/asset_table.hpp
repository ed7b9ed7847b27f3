#pragma once
// The embedded interface files as the build lays them out: one record per file of
// the interface's build output, its bytes one raw brotli stream, with the script
// hashes the content-security policy needs. Generated at build time
// (embed/embed_assets.cpp); read through shell/assets.hpp.
#include <cstddef>
#include <span>
#include <string_view>

namespace orvanel::shell {

struct AssetRecord {
  std::string_view key;                        // "/index.html", "/_app/version.json", ...
  std::span<const unsigned char> compressed;   // raw brotli stream
  std::span<const std::string_view> page_hashes;  // HTML pages: one per inline script, in order
};

struct AssetTable {
  std::span<const AssetRecord> records;        // sorted by key
  std::span<const std::string_view> script_hashes;  // one per ".js" file
};

namespace generated {
const AssetTable& asset_table();
}

}  // namespace orvanel::shell
