#pragma once
// The store's own files: the order lists, folder settings, the manifest, the
// examples files, the ".env" folder with its environment files, and
// ".orvanel". The store names them itself, beside a folder it was given; in a
// cloned repository any of them may be a link with any target. Each is read,
// written or copied only where it leads (links followed as the system follows
// them) inside the workspace holding the folder it belongs to. Elsewhere the
// operation fails with "path is outside the open workspace"; the lenient
// readers read nothing.
#include <expected>
#include <filesystem>
#include <optional>

#include "store/error.hpp"

namespace orvanel::store {

// The workspace holding `folder`: the nearest folder at or above where
// `folder` leads (links resolved) that holds a manifest entry, or where
// `folder` leads when none does. nullopt when it cannot be resolved.
std::optional<std::filesystem::path> holding_workspace(const std::filesystem::path& folder);

// `file` itself, a store's own file belonging to `base` (the folder holding an
// order list, settings or examples file; the root for the manifest, ".env"
// and ".orvanel"), when it leads inside the workspace holding `base`.
// OutsideWorkspace otherwise.
std::expected<std::filesystem::path, StoreError> check_own_file(const std::filesystem::path& base,
                                                                const std::filesystem::path& file);

// The same test against a workspace root already resolved (holding_workspace's
// answer, or the root a walk keeps): true when `file` leads inside it.
bool leads_inside(const std::filesystem::path& resolved_root, const std::filesystem::path& file);

// The root an environment file belongs to: the folder holding its ".env".
std::filesystem::path environment_root_of(const std::filesystem::path& environment_file);

}  // namespace orvanel::store
