#include "base/file_lock.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvanel::base {
namespace fs = std::filesystem;

namespace {

bool denied(int err) { return err == EACCES || err == EPERM || err == EROFS; }

// Waits for the lock `operation` on the open `fd`; the fd is closed on failure.
std::expected<int, std::string> lock_fd(int fd, int operation) {
  while (::flock(fd, operation) != 0) {
    if (errno == EINTR) continue;
    std::string err = std::strerror(errno);
    ::close(fd);
    return std::unexpected(err);
  }
  return fd;
}

}  // namespace

std::expected<FileLock, std::string> FileLock::acquire(const fs::path& lock_path) {
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  auto held = lock_fd(fd, LOCK_EX);
  if (!held) return std::unexpected(held.error());
  return FileLock(*held);
}

std::expected<FileLock, std::string> FileLock::acquire_transient(const fs::path& lock_path) {
  for (;;) {
    int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    auto held = lock_fd(fd, LOCK_EX);
    if (!held) return std::unexpected(held.error());
    // The file is the lock only while the name still leads to it: a holder
    // removes it before letting go, and whoever waited on it starts again.
    struct stat mine {}, named {};
    if (::fstat(fd, &mine) == 0 && ::lstat(lock_path.c_str(), &named) == 0 && mine.st_dev == named.st_dev &&
        mine.st_ino == named.st_ino)
      return FileLock(fd, lock_path);
    ::close(fd);
  }
}

std::expected<FileLock, std::string> FileLock::acquire_shared(const fs::path& lock_path) {
  int fd = ::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && denied(errno)) return FileLock(-1);
  }
  if (fd < 0) {
    if (denied(errno)) return FileLock(-1);
    return std::unexpected(std::string(std::strerror(errno)));
  }
  auto held = lock_fd(fd, LOCK_SH);
  if (!held) return std::unexpected(held.error());
  return FileLock(*held);
}

FileLock::~FileLock() {
  if (fd_ < 0) return;
  if (!remove_.empty()) ::unlink(remove_.c_str());  // still held: no one else has the file
  ::close(fd_);  // closing the descriptor releases the lock
}

std::expected<void, std::string> ensure_private_folder(const fs::path& dir) {
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(std::string(std::strerror(ENOTDIR)));
  }
  std::error_code ec;
  if (!dir.parent_path().empty()) fs::create_directories(dir.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(std::string(std::strerror(errno)));
  return {};
}

}  // namespace orvanel::base
