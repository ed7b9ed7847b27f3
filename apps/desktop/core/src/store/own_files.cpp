/*
 * Checks that a store file leads inside the workspace holding a given folder. Paths are made
 * absolute and resolved as the system follows links; the root is found by walking up from the
 * resolved folder to the first one holding a manifest entry, and a file passes only when its
 * resolved path lies within that root.
 */
#include "store/own_files.hpp"

#include "store/layout.hpp"
#include "store/probe.hpp"
#include "workspace/guard.hpp"

namespace orvanel::store {
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> resolved(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return std::nullopt;
  return workspace::resolve_as_system(absolute.native());
}

}  // namespace

std::optional<fs::path> holding_workspace(const fs::path& folder) {
  auto real = resolved(folder);
  if (!real) return std::nullopt;
  // Every component of `real` is a plain folder: no link can make a folder
  // outside look like the one holding it.
  for (fs::path p = *real;; p = p.parent_path()) {
    if (entry_present(p / std::string(kManifestFile))) return p;
    // The file-system root is its own parent, which ends the walk; with no manifest found, the
    // resolved folder itself serves as the root.
    if (p == p.parent_path()) break;
  }
  return real;
}

bool leads_inside(const fs::path& resolved_root, const fs::path& file) {
  auto real = resolved(file);
  return real && is_within(*real, resolved_root);
}

std::expected<fs::path, StoreError> check_own_file(const fs::path& base, const fs::path& file) {
  auto root = holding_workspace(base);
  if (!root || !leads_inside(*root, file)) return std::unexpected(StoreError::outside_workspace());
  return file;
}

fs::path environment_root_of(const fs::path& environment_file) {
  return parent_or_current(parent_or_current(environment_file));
}

}  // namespace orvanel::store
