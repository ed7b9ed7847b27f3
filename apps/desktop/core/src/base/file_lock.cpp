#include "base/file_lock.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace orvanel::base {
namespace fs = std::filesystem;

namespace {

bool denied(int err) { return err == EACCES || err == EPERM || err == EROFS; }

LockError system_error(int err) { return {LockError::Kind::System, std::strerror(err)}; }
LockError system_error(const std::string& what, int err) {
  return {LockError::Kind::System, what + ": " + std::strerror(err)};
}

LockError busy_error(const fs::path& lock_file) {
  return {LockError::Kind::Busy, "another process holds the lock file " + lock_file.string() + " (gave up after " +
                                     std::to_string(kLockWait.count()) + " s)"};
}

// Runs `attempt` (which answers 0 when it took the lock, else the errno) until
// it takes the lock, fails for a reason other than `busy`, or kLockWait has
// passed; answers the last attempt's.
template <class Attempt, class Busy>
int until_free(Attempt attempt, Busy busy) {
  int err = attempt();
  if (err == 0 || !busy(err)) return err;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + kLockWait;
  std::chrono::microseconds pause{1000};
  constexpr std::chrono::microseconds kLongestPause{25000};
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline) return err;
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    err = attempt();
    if (err == 0 || !busy(err)) return err;
    pause = std::min(pause * 2, kLongestPause);
  }
}

// Takes the lock `operation` on the open `fd` of `lock_file`; the fd is closed on failure.
std::expected<int, LockError> lock_fd(int fd, int operation, const fs::path& lock_file) {
  const int err = until_free(
      [&] {
        int rc;
        do rc = ::flock(fd, operation | LOCK_NB);
        while (rc != 0 && errno == EINTR);
        return rc == 0 ? 0 : errno;
      },
      [](int e) { return e == EWOULDBLOCK; });
  if (err == 0) return fd;
  ::close(fd);
  if (err == EWOULDBLOCK) return std::unexpected(busy_error(lock_file));
  return std::unexpected(system_error(err));
}

}  // namespace

std::expected<FileLock, LockError> FileLock::acquire(const fs::path& lock_path) {
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(system_error(errno));
  auto held = lock_fd(fd, LOCK_EX, lock_path);
  if (!held) return std::unexpected(held.error());
  return FileLock(*held);
}

std::expected<FileLock, LockError> FileLock::acquire_shared(const fs::path& lock_path) {
  int fd = ::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && denied(errno)) return FileLock(-1);
  }
  if (fd < 0) {
    if (denied(errno)) return FileLock(-1);
    return std::unexpected(system_error(errno));
  }
  auto held = lock_fd(fd, LOCK_SH, lock_path);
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

// One byte at `offset`: taken (F_WRLCK) or let go (F_UNLCK); 0 or the errno.
int byte_lock(int fd, short type, std::int64_t offset) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(offset);
  range.l_len = 1;
  int rc;
  do rc = ::fcntl(fd, F_OFD_SETLK, &range);
  while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

bool byte_busy(int err) { return err == EAGAIN || err == EACCES; }

}  // namespace

ByteLocks::Held::~Held() {
  if (file_) (void)byte_lock(file_->fd, F_UNLCK, offset_);
}

std::expected<std::shared_ptr<ByteLocks::Descriptor>, LockError> ByteLocks::open(const fs::path& file, bool reopen) {
  std::lock_guard guard(mutex_);
  if (current_ && current_->path == file && !reopen) return current_;
  if (prepare_) {
    if (auto ready = prepare_(file); !ready) return std::unexpected(LockError{LockError::Kind::System, ready.error()});
  }
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(system_error("cannot open " + file.string(), errno));
  auto d = std::make_shared<Descriptor>();
  d->path = file;
  d->fd = fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0)  // d closes fd
    return std::unexpected(system_error("cannot open " + file.string(), errno));
  d->dev = st.st_dev;
  d->ino = st.st_ino;
  current_ = d;  // holders of an earlier one keep it open until they let go
  return d;
}

std::expected<ByteLocks::Held, LockError> ByteLocks::lock(const fs::path& file, std::uint64_t key) {
  // Offsets stay below 2^62, so that no range passes the largest file offset.
  const auto offset = static_cast<std::int64_t>(key >> 2);
  bool reopen = false;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto d = open(file, reopen);
    if (!d) return std::unexpected(d.error());
    const int fd = (*d)->fd;
    if (int err = until_free([&] { return byte_lock(fd, F_WRLCK, offset); }, byte_busy); err != 0)
      return std::unexpected(byte_busy(err) ? busy_error(file) : system_error("cannot lock " + file.string(), err));
    Held held(std::move(*d), offset);
    // A lock on a file that has been removed or replaced keeps no one out.
    if (held.file_->named()) return held;
    reopen = true;
  }
  return std::unexpected(
      LockError{LockError::Kind::System, "the lock file " + file.string() + " keeps being replaced"});
}

}  // namespace orvanel::base
