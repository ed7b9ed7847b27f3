#include "base/files.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvanel::base {
namespace fs = std::filesystem;

namespace {
std::string sys_error(const std::string& what, const fs::path& p) {
  return what + " " + p.string() + ": " + std::strerror(errno);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}
}  // namespace

std::expected<std::string, int> read_rest(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

namespace {
// The whole file, or the errno of the failed open or read.
std::expected<std::string, int> read_all(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  auto out = read_rest(fd);
  ::close(fd);
  return out;
}
}  // namespace

std::expected<std::string, std::string> read_file(const fs::path& path) {
  auto bytes = read_all(path);
  if (!bytes) return std::unexpected("cannot read " + path.string() + ": " + std::strerror(bytes.error()));
  return std::move(*bytes);
}

std::expected<std::string, std::string> read_file_reason(const fs::path& path) {
  auto bytes = read_all(path);
  if (!bytes) return std::unexpected(std::string(std::strerror(bytes.error())));
  return std::move(*bytes);
}

namespace {

// The tail of a temporary sibling's name: the marker, then this many of these
// characters at random.
constexpr std::string_view kSiblingMarker = ".~";
constexpr std::string_view kSiblingChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr size_t kSiblingRandom = 5;
static_assert(kTemporarySiblingExtra == 1 + kSiblingMarker.size() + kSiblingRandom);

// A failed step of a write through a temporary sibling: what was being done and errno.
struct StepError {
  const char* what;
  int err;
};

// Creates a new, uniquely named temporary sibling of `target` ("." + name + ".~XXXXX")
// with `create_mode` (less the umask). Returns the descriptor and fills `tmp`.
std::expected<int, StepError> create_sibling(const fs::path& target, unsigned create_mode, std::string& tmp) {
  fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "." + target.filename().string() + std::string(kSiblingMarker);
    for (size_t i = 0; i < kSiblingRandom; ++i) name.push_back(kSiblingChars[random() % kSiblingChars.size()]);
    tmp = (dir / name).string();
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(create_mode));
    if (fd >= 0) return fd;
    if (errno != EEXIST && errno != EINTR) return std::unexpected(StepError{"cannot create a temporary file beside", errno});
  }
  return std::unexpected(StepError{"cannot create a temporary file beside", EEXIST});
}

// Flushes the folder holding `path`, so that a rename in it survives a crash.
void sync_folder_of(const fs::path& path) {
  fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  (void)::fsync(dfd);
  ::close(dfd);
}

struct SiblingMode {
  unsigned create = 0600;                 // mode given at creation (less the umask)
  std::optional<unsigned> exact;          // mode set afterwards, umask or not
  std::optional<std::pair<uid_t, gid_t>> owner;  // owner to keep, where allowed
};

// How the written sibling takes the target's name.
enum class Placing {
  Replace,    // rename over whatever is there
  NoReplace,  // only where nothing is (EEXIST otherwise)
};

// The one write path: a temporary sibling of `target`, written, flushed, renamed
// to `target`, then the folder flushed. Nothing is left behind on failure.
std::expected<void, StepError> write_through_sibling(const fs::path& target, std::string_view bytes,
                                                     const SiblingMode& mode, Placing placing = Placing::Replace) {
  std::string tmp;
  auto created = create_sibling(target, mode.create, tmp);
  if (!created) return std::unexpected(created.error());
  int fd = *created;
  auto fail = [&](const char* what) -> std::expected<void, StepError> {
    StepError e{what, errno};
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(e);
  };
  if (mode.owner) (void)::fchown(fd, mode.owner->first, mode.owner->second);
  if (mode.exact && ::fchmod(fd, static_cast<mode_t>(*mode.exact)) != 0) return fail("cannot set the mode of");
  if (!write_all(fd, bytes)) return fail("cannot write");
  if (::fsync(fd) != 0) return fail("cannot flush");
  if (::close(fd) != 0) {
    StepError e{"cannot write", errno};
    ::unlink(tmp.c_str());
    return std::unexpected(e);
  }
  if (placing == Placing::NoReplace) {
    if (auto placed = rename_no_replace(tmp, target); !placed) {
      StepError e{"cannot create", placed.error()};
      ::unlink(tmp.c_str());
      return std::unexpected(e);
    }
  } else if (::rename(tmp.c_str(), target.c_str()) != 0) {
    StepError e{"cannot replace", errno};
    ::unlink(tmp.c_str());
    return std::unexpected(e);
  }
  sync_folder_of(target);
  return {};
}

// Reserves `to` with an empty entry of the source's kind, then renames over that
// reservation: rename replaces an empty folder or a file just created, and
// nothing else can be lost because the reservation was exclusive.
std::expected<void, int> rename_over_reservation(const fs::path& from, const fs::path& to, bool is_dir) {
  if (is_dir) {
    if (::mkdir(to.c_str(), 0700) != 0) return std::unexpected(errno);
  } else {
    int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(errno);
    ::close(fd);
  }
  if (::rename(from.c_str(), to.c_str()) != 0) {
    int err = errno;
    if (is_dir)
      ::rmdir(to.c_str());
    else
      ::unlink(to.c_str());
    return std::unexpected(err);
  }
  return {};
}

// The file at the end of the links starting at `path` (`path` itself when it is
// no link, or names nothing yet).
std::expected<fs::path, int> final_target(const fs::path& path) {
  fs::path p = path;
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    std::error_code ec;
    fs::path next = fs::read_symlink(p, ec);
    if (ec) return std::unexpected(ec.value());
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  return std::unexpected(ELOOP);
}

}  // namespace

std::expected<void, std::string> write_file_atomic(const fs::path& path, std::string_view bytes,
                                                   unsigned mode) {
  SiblingMode m;
  m.exact = mode;
  auto written = write_through_sibling(path, bytes, m);
  if (!written) {
    errno = written.error().err;
    return std::unexpected(sys_error(written.error().what, path));
  }
  return {};
}

std::expected<void, std::error_code> replace_file(const fs::path& path, std::string_view bytes, unsigned new_mode) {
  auto target = final_target(path);
  if (!target) return std::unexpected(std::error_code(target.error(), std::generic_category()));
  SiblingMode m;
  struct stat st {};
  if (::stat(target->c_str(), &st) == 0) {
    m.exact = static_cast<unsigned>(st.st_mode & 07777);
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) m.owner = std::make_pair(st.st_uid, st.st_gid);
  } else {
    m.create = new_mode;
  }
  auto written = write_through_sibling(*target, bytes, m);
  if (!written) return std::unexpected(std::error_code(written.error().err, std::generic_category()));
  return {};
}

std::expected<void, std::error_code> create_file(const fs::path& path, std::string_view bytes, unsigned new_mode) {
  SiblingMode m;
  m.create = new_mode;
  auto written = write_through_sibling(path, bytes, m, Placing::NoReplace);
  if (!written) return std::unexpected(std::error_code(written.error().err, std::generic_category()));
  return {};
}

namespace detail {

std::expected<void, int> rename_no_replace_fallback(const fs::path& from, const fs::path& to) {
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return std::unexpected(errno);
  if (S_ISDIR(st.st_mode)) return rename_over_reservation(from, to, true);

  // link() refuses an existing target atomically and does not follow a link.
  if (::link(from.c_str(), to.c_str()) != 0) {
    int err = errno;
    if (err == EPERM || err == EOPNOTSUPP || err == EMLINK) return rename_over_reservation(from, to, false);
    return std::unexpected(err);
  }
  if (::unlink(from.c_str()) != 0) {
    int err = errno;
    ::unlink(to.c_str());
    return std::unexpected(err);
  }
  return {};
}

}  // namespace detail

std::expected<void, int> rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int err = errno;
  // EINVAL also means "a folder into itself"; the fallback meets the same refusal.
  if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) return detail::rename_no_replace_fallback(from, to);
  return std::unexpected(err);
}

std::expected<void, std::string> write_file(const fs::path& path, std::string_view bytes, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(sys_error("cannot write", path));
  bool ok = write_all(fd, bytes);
  if (::close(fd) != 0) ok = false;
  if (!ok) return std::unexpected(sys_error("cannot write", path));
  return {};
}

std::optional<std::string_view> temporary_sibling_target(std::string_view name) {
  if (name.size() <= kTemporarySiblingExtra || name.front() != '.') return std::nullopt;
  const std::string_view tail = name.substr(name.size() - kSiblingRandom);
  if (tail.find_first_not_of(kSiblingChars) != std::string_view::npos) return std::nullopt;
  name.remove_suffix(kSiblingRandom);
  if (!name.ends_with(kSiblingMarker)) return std::nullopt;
  name.remove_suffix(kSiblingMarker.size());
  return name.substr(1);
}

}  // namespace orvanel::base
