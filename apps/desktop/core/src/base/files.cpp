#include "base/files.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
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

namespace {
// The whole file, or the errno of the failed open or read.
std::expected<std::string, int> read_all(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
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

std::expected<void, std::string> write_file_atomic(const fs::path& path, std::string_view bytes,
                                                   unsigned mode) {
  fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  std::string tmpl = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return std::unexpected(sys_error("cannot create a temporary file beside", path));
  auto fail = [&](const std::string& what) -> std::expected<void, std::string> {
    auto err = sys_error(what, path);
    ::close(fd);
    ::unlink(tmpl.c_str());
    return std::unexpected(err);
  };
  if (::fchmod(fd, mode) != 0) return fail("cannot set the mode of");
  if (!write_all(fd, bytes)) return fail("cannot write");
  if (::fsync(fd) != 0) return fail("cannot flush");
  if (::close(fd) != 0) {
    auto err = sys_error("cannot write", path);
    ::unlink(tmpl.c_str());
    return std::unexpected(err);
  }
  if (::rename(tmpl.c_str(), path.c_str()) != 0) {
    auto err = sys_error("cannot replace", path);
    ::unlink(tmpl.c_str());
    return std::unexpected(err);
  }
  return {};
}

std::expected<void, std::string> write_file(const fs::path& path, std::string_view bytes, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(sys_error("cannot write", path));
  bool ok = write_all(fd, bytes);
  if (::close(fd) != 0) ok = false;
  if (!ok) return std::unexpected(sys_error("cannot write", path));
  return {};
}

}  // namespace orvanel::base
