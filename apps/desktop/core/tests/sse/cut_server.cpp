#include "cut_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace orvanel::test {

CutServer::CutServer(CutScript script) : script_(std::move(script)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The zeroed address has port 0, so the kernel chooses a free port; getsockname then reads back
  // which one.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listen_fd_, 16);
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      // The 50 ms timeout lets the loop recheck stop_ even when no client connects.
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      std::lock_guard lock(mutex_);
      // threads_ is guarded because the destructor swaps it out from another thread.
      threads_.emplace_back([this, fd] { serve(fd); });
    }
  });
}

CutServer::~CutServer() {
  stop_ = true;
  // The acceptor is joined first so no new thread can be added after the swap below.
  acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
  ::close(listen_fd_);
}

std::string CutServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> CutServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void CutServer::serve(int fd) {
  // Waits up to `ms`, ending early when the server stops or the client has gone.
  auto pause = [&](int ms) {
    // A peek returning 0 means the peer has closed; MSG_PEEK leaves any sent data unread.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stop_ && std::chrono::steady_clock::now() < until) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 10) > 0) {
        char c;
        if (::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0) return false;
      }
    }
    return !stop_;
  };
  std::string head;
  char buf[4096];
  // Reads until the blank line that ends the head; any body is ignored, and stop_ ends the wait.
  while (head.find("\r\n\r\n") == std::string::npos && !stop_) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    long n = ::recv(fd, buf, sizeof buf, 0);
    // On error or close, whatever part of the head has arrived is still recorded.
    if (n <= 0) break;
    head.append(buf, static_cast<size_t>(n));
  }
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(head);
  }
  auto write_all = [&](const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
      // MSG_NOSIGNAL makes a write to a closed client return an error instead of raising SIGPIPE
      // in the test process.
      long n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  };
  bool ok = write_all(script_.head);
  for (const auto& piece : script_.pieces) {
    // Each piece waits its pause first, and the script stops once a write fails or the client is
    // gone.
    if (!ok || !pause(piece.pause_ms)) break;
    ok = write_all(piece.bytes);
  }
  // With hold_open, the connection stays until the client leaves or the server stops.
  if (ok && script_.hold_open)
    while (pause(50)) {
    }
  ::close(fd);
}

}  // namespace orvanel::test
