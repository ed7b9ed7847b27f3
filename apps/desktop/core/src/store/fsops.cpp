#include "store/fsops.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "store/text.hpp"

namespace orvanel::store {
namespace fs = std::filesystem;

namespace {

StoreError target_exists(const fs::path& from, const fs::path& to) {
  return StoreError::io(from, "cannot rename to '" + display_path(to) + "': an entry of that name already exists",
                        EEXIST);
}

StoreError failed(const fs::path& from, const fs::path& to, int err) {
  if (err == EEXIST) return target_exists(from, to);
  return StoreError::io_errno(from, err);
}

// Reserves `to` with an empty entry of the source's kind, then renames over that
// reservation: rename replaces an empty folder or a file we just created, and
// nothing else can be lost because the reservation was exclusive.
std::expected<void, StoreError> rename_over_reservation(const fs::path& from, const fs::path& to, bool is_dir) {
  if (is_dir) {
    if (::mkdir(to.c_str(), 0700) != 0) return std::unexpected(failed(from, to, errno));
  } else {
    int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(failed(from, to, errno));
    ::close(fd);
  }
  if (::rename(from.c_str(), to.c_str()) != 0) {
    int err = errno;
    if (is_dir)
      ::rmdir(to.c_str());
    else
      ::unlink(to.c_str());
    return std::unexpected(failed(from, to, err));
  }
  return {};
}

}  // namespace

namespace detail {

std::expected<void, StoreError> rename_no_replace_fallback(const fs::path& from, const fs::path& to) {
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return std::unexpected(failed(from, to, errno));
  if (S_ISDIR(st.st_mode)) return rename_over_reservation(from, to, true);

  // link() refuses an existing target atomically and does not follow a link.
  if (::link(from.c_str(), to.c_str()) != 0) {
    int err = errno;
    if (err == EPERM || err == EOPNOTSUPP || err == EMLINK) return rename_over_reservation(from, to, false);
    return std::unexpected(failed(from, to, err));
  }
  if (::unlink(from.c_str()) != 0) {
    int err = errno;
    ::unlink(to.c_str());
    return std::unexpected(failed(from, to, err));
  }
  return {};
}

}  // namespace detail

std::expected<void, StoreError> rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int err = errno;
  if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) {
    // EINVAL also means "a folder into itself"; the fallback meets the same refusal.
    return detail::rename_no_replace_fallback(from, to);
  }
  return std::unexpected(failed(from, to, err));
}

}  // namespace orvanel::store
