#include "mcp/framing.hpp"

#include "base/sigpipe.hpp"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace orvanel::mcp {

std::expected<std::optional<std::string>, std::string> LineReader::next_line() {
  for (;;) {
    auto nl = buffer_.find('\n', scanned_);
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      scanned_ = 0;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return std::optional<std::string>(std::move(line));
    }
    scanned_ = buffer_.size();
    if (buffer_.size() > max_line_) return std::unexpected(std::string(kMessageTooLarge));
    if (eof_) {
      if (buffer_.empty()) return std::optional<std::string>();
      std::string line = std::move(buffer_);
      buffer_.clear();
      scanned_ = 0;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return std::optional<std::string>(std::move(line));
    }
    if (wake_fd_ >= 0) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      int rc = ::poll(fds, 2, -1);
      if (rc < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(std::string("poll failed: ") + std::strerror(errno));
      }
      if (fds[1].revents != 0) return std::unexpected(std::string("the connection was stopped"));
    }
    char chunk[65536];
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string("read failed: ") + std::strerror(errno));
    }
    if (n == 0) {
      eof_ = true;
      continue;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

std::expected<void, std::string> LineWriter::write_line(std::string_view line) {
  std::lock_guard lock(mutex_);
  base::SigpipeGuard held;  // a reader that has gone shows as a failed write
  if (failed_) return std::unexpected(*failed_);
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line);
  text.push_back('\n');
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      failed_ = std::string("write failed: ") + std::strerror(errno);
      return std::unexpected(*failed_);
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace orvanel::mcp
