/*
 * Adapts base's exclusive rename and its fallback to the store's errors. Base reports an errno,
 * which becomes Io at the source path, and EEXIST becomes a message naming the entry in the way.
 */
#include "store/fsops.hpp"

#include <cerrno>

#include "base/files.hpp"
#include "store/text.hpp"

namespace orvanel::store {
namespace fs = std::filesystem;

namespace {

// The message shows the target's display path, while the error itself stays at `from` and keeps
// EEXIST as its errno.
StoreError target_exists(const fs::path& from, const fs::path& to) {
  return StoreError::io(from, "cannot rename to '" + display_path(to) + "': an entry of that name already exists",
                        EEXIST);
}

StoreError failed(const fs::path& from, const fs::path& to, int err) {
  if (err == EEXIST) return target_exists(from, to);
  return StoreError::io_errno(from, err);
}

std::expected<void, StoreError> as_store(std::expected<void, int> r, const fs::path& from, const fs::path& to) {
  if (!r) return std::unexpected(failed(from, to, r.error()));
  return {};
}

}  // namespace

namespace detail {

std::expected<void, StoreError> rename_no_replace_fallback(const fs::path& from, const fs::path& to) {
  return as_store(base::detail::rename_no_replace_fallback(from, to), from, to);
}

}  // namespace detail

std::expected<void, StoreError> rename_no_replace(const fs::path& from, const fs::path& to) {
  return as_store(base::rename_no_replace(from, to), from, to);
}

}  // namespace orvanel::store
