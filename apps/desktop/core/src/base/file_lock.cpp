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
  if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the lock
}

// ---- ByteLocks ----

struct ByteLocks::Descriptor {
  std::filesystem::path path;
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  Descriptor() = default;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  // Whether the name still leads to this file.
  bool named() const {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino;
  }
};

namespace {

// One byte at `offset`: taken (F_WRLCK, waiting) or let go (F_UNLCK).
int byte_lock(int fd, short type, std::int64_t offset) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(offset);
  range.l_len = 1;
  int rc;
  do rc = ::fcntl(fd, type == F_UNLCK ? F_OFD_SETLK : F_OFD_SETLKW, &range);
  while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

}  // namespace

ByteLocks::Held::~Held() {
  if (file_) (void)byte_lock(file_->fd, F_UNLCK, offset_);
}

std::expected<std::shared_ptr<ByteLocks::Descriptor>, std::string> ByteLocks::open(const fs::path& file, bool reopen) {
  std::lock_guard guard(mutex_);
  if (current_ && current_->path == file && !reopen) return current_;
  if (prepare_) {
    if (auto ready = prepare_(file); !ready) return std::unexpected(ready.error());
  }
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected("cannot open " + file.string() + ": " + std::strerror(errno));
  auto d = std::make_shared<Descriptor>();
  d->path = file;
  d->fd = fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0)  // d closes fd
    return std::unexpected("cannot open " + file.string() + ": " + std::strerror(errno));
  d->dev = st.st_dev;
  d->ino = st.st_ino;
  current_ = d;  // holders of an earlier one keep it open until they let go
  return d;
}

std::expected<ByteLocks::Held, std::string> ByteLocks::lock(const fs::path& file, std::uint64_t key) {
  // Offsets stay below 2^62, so that no range passes the largest file offset.
  const auto offset = static_cast<std::int64_t>(key >> 2);
  bool reopen = false;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto d = open(file, reopen);
    if (!d) return std::unexpected(d.error());
    if (int err = byte_lock((*d)->fd, F_WRLCK, offset); err != 0)
      return std::unexpected("cannot lock " + file.string() + ": " + std::strerror(err));
    Held held(std::move(*d), offset);
    // A lock on a file that has been removed or replaced keeps no one out.
    if (held.file_->named()) return held;
    reopen = true;
  }
  return std::unexpected("the lock file " + file.string() + " keeps being replaced");
}

}  // namespace orvanel::base
