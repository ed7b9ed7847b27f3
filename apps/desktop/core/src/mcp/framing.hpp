#pragma once
// Newline-delimited framing of MCP's stdio transport: every message is one line of
// JSON ended by a line feed, and no message holds a raw line feed.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace orvanel::mcp {

// The most one message may hold, over either transport and on either side: a
// client session fails and closes past it (as the event streams bound one
// block); the server answers a line past it with a parse error and reads on.
inline constexpr std::size_t kMaxMessageBytes = 16u * 1024 * 1024;
inline constexpr const char* kMessageTooLarge = "MCP message exceeds 16 MiB; the connection was closed";

// Why LineReader::next_line found no line.
struct LineError {
  enum class Kind {
    Failed,   // the read failed, or the reader was stopped: no more lines come
    TooLong,  // the line is longer than the reader's bound: it is skipped, and the
              // next call goes on after its line feed
  };
  Kind kind;
  std::string text;  // the system's text for a failed read, or kMessageTooLarge
};

// Reads lines from a file descriptor (standard input, or a child's output pipe).
// The descriptor is not owned.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // With `wake_fd`: a read also ends, with an error, once `wake_fd` becomes readable,
  // so that another thread can stop a reader blocked on a silent peer.
  // With `max_line`: a line of more than that many bytes (a carriage return before
  // its line feed not counted) is a TooLong error, found before more than a few
  // bytes past the bound are held; what follows of it up to its line feed is
  // read and let go without being kept.
  LineReader(int fd, int wake_fd, std::size_t max_line = SIZE_MAX)
      : fd_(fd), wake_fd_(wake_fd), max_line_(max_line) {}

  // The next line without its line feed (and without a carriage return before it).
  // nullopt at the end of the input; a last line without a line feed still counts.
  std::expected<std::optional<std::string>, LineError> next_line();

 private:
  // Reads more into buffer_ (or, while a long line is skipped, past it); false at
  // the end of the input.
  std::expected<bool, LineError> fill();

  int fd_;
  int wake_fd_ = -1;
  std::size_t max_line_ = SIZE_MAX;
  std::string buffer_;
  std::size_t scanned_ = 0;  // bytes of buffer_ already known to hold no line feed
  bool skipping_ = false;    // the rest of a line past the bound is being let go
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
