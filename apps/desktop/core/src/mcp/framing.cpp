#include "mcp/framing.hpp"

#include "base/sigpipe.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace orvanel::mcp {

namespace {

// The length of a line held in `text`, a carriage return at its end not counted.
std::size_t line_length(std::string_view text) {
  return !text.empty() && text.back() == '\r' ? text.size() - 1 : text.size();
}

LineError too_long() { return LineError{LineError::Kind::TooLong, kMessageTooLarge}; }

}  // namespace

std::expected<std::optional<std::string>, LineError> LineReader::next_line() {
  for (;;) {
    if (skipping_ && eof_) {
      skipping_ = false;
      return std::optional<std::string>();
    }
    if (!skipping_) {
      auto nl = buffer_.find('\n', scanned_);
      if (nl != std::string::npos) {
        const std::size_t length = line_length(std::string_view(buffer_).substr(0, nl));
        std::string line = length > max_line_ ? std::string() : buffer_.substr(0, length);
        // A copy of what follows, so that the block of a long line is let go.
        buffer_ = buffer_.substr(nl + 1);
        scanned_ = 0;
        if (length > max_line_) return std::unexpected(too_long());
        return std::optional<std::string>(std::move(line));
      }
      scanned_ = buffer_.size();
      if (line_length(buffer_) > max_line_) {
        std::string().swap(buffer_);
        scanned_ = 0;
        skipping_ = true;  // what follows of the line is let go as it arrives
        return std::unexpected(too_long());
      }
      if (eof_) {
        if (buffer_.empty()) return std::optional<std::string>();
        std::string line = std::move(buffer_);
        buffer_.clear();
        scanned_ = 0;
        line.resize(line_length(line));
        return std::optional<std::string>(std::move(line));
      }
    }
    if (auto more = fill(); !more) return std::unexpected(more.error());
  }
}

std::expected<bool, LineError> LineReader::fill() {
  auto failed = [](std::string text) { return std::unexpected(LineError{LineError::Kind::Failed, std::move(text)}); };
  for (;;) {
    if (wake_fd_ >= 0) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      int rc = ::poll(fds, 2, -1);
      if (rc < 0) {
        if (errno == EINTR) continue;
        return failed(std::string("poll failed: ") + std::strerror(errno));
      }
      if (fds[1].revents != 0) return failed("the connection was stopped");
    }
    char chunk[65536];
    std::size_t want = sizeof chunk;
    // A line that fits leaves room for its carriage return and line feed: no more
    // than those two bytes past the bound is ever held.
    if (!skipping_ && max_line_ < SIZE_MAX - 2) want = std::min(want, max_line_ + 2 - buffer_.size());
    ssize_t n = ::read(fd_, chunk, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(std::string("read failed: ") + std::strerror(errno));
    }
    if (n == 0) {
      eof_ = true;
      return false;
    }
    std::string_view got(chunk, static_cast<std::size_t>(n));
    if (skipping_) {
      auto nl = got.find('\n');
      if (nl == std::string_view::npos) return true;
      skipping_ = false;
      got.remove_prefix(nl + 1);
    }
    buffer_.append(got);
    return true;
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
