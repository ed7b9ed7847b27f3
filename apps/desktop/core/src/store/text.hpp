#pragma once
// UTF-8 checks and the display text of paths, for names read from the disk.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/utf8.hpp"

namespace orvanel::store {

// The UTF-8 check and U+FFFD replacement of base/utf8.hpp.
using base::is_valid_utf8;
using base::lossy_utf8;

// How a path is shown in error texts and results: its bytes, with ill-formed
// UTF-8 replaced by U+FFFD so the text is always valid UTF-8.
std::string display_path(const std::filesystem::path& path);

// The SHA-256 digest of `text` as 64 lower-case hex digits, for names of
// per-user files made from a path.
std::string sha256_hex(std::string_view text);

}  // namespace orvanel::store
