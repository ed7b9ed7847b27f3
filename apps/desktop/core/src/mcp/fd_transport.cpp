/*
 * Carries newline-framed messages over a pair of descriptors it does not close. A reader thread
 * pulls lines from `in_fd` and hands each non-blank one to `sink.message`. When reading ends it
 * calls `sink.closed` with the reason. Sends go through a LineWriter on `out_fd`. A self-pipe
 * `wake_` lets `stop` break a read blocked on a silent peer before joining the thread.
 */
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "mcp/framing.hpp"
#include "mcp/transport.hpp"

namespace orvanel::mcp {

namespace {

class FdTransport final : public Transport {
 public:
  FdTransport(int in_fd, int out_fd) : in_fd_(in_fd), writer_(out_fd) {}
  ~FdTransport() override { stop(); }

  std::expected<void, std::string> start(Sink sink) override {
    // O_CLOEXEC keeps the wake pipe out of child processes spawned later.
    if (::pipe2(wake_, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe failed: ") + std::strerror(errno));
    sink_ = std::move(sink);
    try {
      thread_ = std::thread([this] { read_loop(); });
    } catch (const std::system_error& e) {
      return std::unexpected(std::string("thread failed: ") + e.what());
    }
    return {};
  }

  std::expected<void, std::string> send(const Message& message) override {
    return writer_.write_line(serialize_message(message));
  }

  void stop() override {
    std::call_once(stopped_, [this] {
      // A byte on the wake pipe makes the reader's poll fail with "the connection was stopped",
      // which ends the loop. If `start` never ran, there is neither a pipe nor a thread.
      if (wake_[1] >= 0) {
        char one = 1;
        (void)!::write(wake_[1], &one, 1);
      }
      if (thread_.joinable()) thread_.join();
      for (int& fd : wake_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
      }
    });
  }

 private:
  void read_loop() {
    // Both kinds of LineError end the loop, so a line over kMaxMessageBytes closes the connection
    // with kMessageTooLarge as its reason.
    LineReader reader(in_fd_, wake_[0], kMaxMessageBytes);
    std::string reason = "connection closed";
    for (;;) {
      auto line = reader.next_line();
      if (!line) {
        reason = line.error().text;
        break;
      }
      // nullopt is the end of input, which keeps the default reason.
      if (!*line) break;
      if ((*line)->find_first_not_of(" \t\r") == std::string::npos) continue;
      if (!sink_.message) continue;
      // An error from the sink, such as ClientConnection's over-limit nesting, ends reading.
      if (auto taken = sink_.message(**line); !taken) {
        reason = taken.error();
        break;
      }
    }
    // `sink.closed` is called once, on the reader thread, whatever ended the loop.
    if (sink_.closed) sink_.closed(reason);
  }

  int in_fd_;
  LineWriter writer_;
  int wake_[2] = {-1, -1};
  Sink sink_;
  std::thread thread_;
  std::once_flag stopped_;
};

}  // namespace

std::unique_ptr<Transport> fd_transport(int in_fd, int out_fd) {
  return std::make_unique<FdTransport>(in_fd, out_fd);
}

}  // namespace orvanel::mcp
