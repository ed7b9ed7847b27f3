#pragma once
// UTF-8 checks and the display text of paths, for names read from the disk.
#include <filesystem>
#include <string>
#include <string_view>

namespace orvanel::store {

// True when `bytes` is well-formed UTF-8 (no surrogates, no overlong forms).
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// How a path is shown in error texts and results: its bytes, with ill-formed
// UTF-8 replaced by U+FFFD so the text is always valid UTF-8.
std::string display_path(const std::filesystem::path& path);

}  // namespace orvanel::store
