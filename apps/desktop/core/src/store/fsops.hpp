#pragma once
// File-system steps of the store that plain std::filesystem gets wrong for it.
#include <expected>
#include <filesystem>

#include "store/error.hpp"

namespace orvanel::store {

// Renames `from` to `to` without ever replacing an entry already at `to`
// (files, folders and links alike; a link is renamed, not followed). When `to`
// exists the error is Io at `from` saying so, with os_errno() == EEXIST; other
// failures are Io at `from` with the system's reason. Where the file system
// does not support an exclusive rename, a file is linked to its new name and
// unlinked from the old, and a folder is renamed onto an empty folder created
// for it, so an existing entry is still never replaced.
std::expected<void, StoreError> rename_no_replace(const std::filesystem::path& from,
                                                  const std::filesystem::path& to);

namespace detail {
// The path taken when the exclusive rename is not supported; exposed for tests.
std::expected<void, StoreError> rename_no_replace_fallback(const std::filesystem::path& from,
                                                           const std::filesystem::path& to);
}  // namespace detail

}  // namespace orvanel::store
