#pragma once
// Newline-delimited framing of MCP's stdio transport: every message is one line of
// JSON ended by a line feed, and no message holds a raw line feed.
#include <cstddef>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace orvanel::mcp {

// Reads lines from a file descriptor (standard input, or a child's output pipe).
// The descriptor is not owned.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // With `wake_fd`: a read also ends, with an error, once `wake_fd` becomes readable,
  // so that another thread can stop a reader blocked on a silent peer.
  LineReader(int fd, int wake_fd) : fd_(fd), wake_fd_(wake_fd) {}

  // The next line without its line feed (and without a carriage return before it).
  // nullopt at the end of the input; a last line without a line feed still counts.
  // An error value is the system's text for a failed read.
  std::expected<std::optional<std::string>, std::string> next_line();

 private:
  int fd_;
  int wake_fd_ = -1;
  std::string buffer_;
  std::size_t scanned_ = 0;  // bytes of buffer_ already known to hold no line feed
  bool eof_ = false;
};

// Writes whole lines to a file descriptor; safe to call from several threads, each
// line is written entirely before the next one starts. The descriptor is not owned.
// SIGPIPE is held back during the write, so that a reader that has gone shows as a
// failed write.
class LineWriter {
 public:
  explicit LineWriter(int fd) : fd_(fd) {}

  // Writes `line` and a line feed. After a failure (the reader has gone) every later
  // call fails at once.
  std::expected<void, std::string> write_line(std::string_view line);

 private:
  int fd_;
  std::mutex mutex_;
  std::optional<std::string> failed_;
};

}  // namespace orvanel::mcp
