#pragma once
// A path of the workspace as the user reads it: relative to the root.
#include <filesystem>
#include <string>
#include <string_view>

namespace orvanel::store {

// `path` with the leading components of `root` removed, as text; `path` itself when
// it does not lie under `root`; the empty text for the root itself. Bytes that are
// not UTF-8 become U+FFFD.
std::string workspace_relative_path(const std::filesystem::path& root, std::string_view path);

}  // namespace orvanel::store
