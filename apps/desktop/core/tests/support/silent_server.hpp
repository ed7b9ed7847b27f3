#pragma once
// A peer whose handshake never comes, for connects that must still end.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/bridge.hpp"

namespace orvanel::test {

// A TCP listener on 127.0.0.1 that takes connections, reads what they send and
// never answers; it counts the peers that closed their end.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 16), 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { loop(); });
  }
  ~SilentServer() {
    stop_ = true;
    thread_.join();
    for (int fd : peers_) ::close(fd);
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  // Waits until `n` peers connected (or closed), at most `ms`.
  bool wait_connected(int n, int ms) const { return wait([&] { return connected_.load() >= n; }, ms); }
  bool wait_closed(int n, int ms) const { return wait([&] { return closed_.load() >= n; }, ms); }

 private:
  template <class F>
  static bool wait(F done, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  void loop() {
    std::vector<bool> open;
    while (!stop_) {
      std::vector<pollfd> fds = {{fd_, POLLIN, 0}};
      for (size_t i = 0; i < peers_.size(); ++i)
        if (open[i]) fds.push_back({peers_[i], POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer >= 0) {
          peers_.push_back(peer);
          open.push_back(true);
          ++connected_;
        }
      }
      for (size_t k = 1; k < fds.size(); ++k) {
        if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[4096];
        if (::read(fds[k].fd, buf, sizeof buf) > 0) continue;
        for (size_t i = 0; i < peers_.size(); ++i)
          if (peers_[i] == fds[k].fd) open[i] = false;
        ++closed_;
      }
    }
  }
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connected_{0}, closed_{0};
  std::vector<int> peers_;
  std::thread thread_;
};

// Starts command `connect`, which reaches `server` and waits for a handshake that
// never comes; then `close` must answer null, end the connect with `rejection`
// and let its socket go.
inline void expect_close_ends_connect(Bridge& bridge, const SilentServer& server, const std::string& connect,
                                      const nlohmann::json& connect_args, const std::string& close,
                                      const nlohmann::json& close_args, const std::string& rejection) {
  auto pending = std::async(std::launch::async, [&] { return bridge.invoke(connect, connect_args); });
  ASSERT_TRUE(server.wait_connected(1, 15000));
  auto closed = bridge.invoke(close, close_args);
  EXPECT_TRUE(closed.ok && closed.value.is_null()) << closed.error();
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(pending.get().error(), rejection);
  EXPECT_TRUE(server.wait_closed(1, 15000));  // the socket was let go
}

}  // namespace orvanel::test
