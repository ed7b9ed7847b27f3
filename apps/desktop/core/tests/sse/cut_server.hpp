#pragma once
// An HTTP/1.1 server on 127.0.0.1 that answers every connection with a script of
// writes: each piece of bytes goes out on its own after a pause, so the test
// decides where the client's reads are cut. After the script it closes the
// connection, or holds it open until the client goes away or the server stops.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvanel::test {

struct Cut {
  std::string bytes;
  int pause_ms = 30;  // before these bytes are written
};

struct CutScript {
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n";
  std::vector<Cut> pieces;
  bool hold_open = false;
};

class CutServer {
 public:
  explicit CutServer(CutScript script);
  ~CutServer();
  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path = "/") const;
  // The request heads received so far, as they arrived.
  std::vector<std::string> requests() const;

 private:
  void serve(int fd);
  CutScript script_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace orvanel::test
