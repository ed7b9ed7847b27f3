#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for transport tests: plain or TLS (with an
// optional client-certificate requirement). It records every request as it
// arrived on the wire and answers through a handler.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace orvanel::test {

struct Received {
  std::string method, target, version;
  std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order
  std::string body;
  std::string client_cert_cn;  // the verified client certificate's CN, if any

  // Every value of a header (name compared without regard to case).
  std::vector<std::string> all(const std::string& name) const;
  std::optional<std::string> get(const std::string& name) const;
};

struct Reply {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int delay_ms = 0;       // wait before answering (ends early when the server stops)
  bool no_length = false; // leave Content-Length out (and close after the body)
};

struct ServerTls {
  std::string cert_pem, key_pem;
  std::string client_ca_pem;  // when set, a client certificate signed by it is required
};

class TestServer {
 public:
  using Handler = std::function<Reply(const Received&)>;
  explicit TestServer(Handler handler, std::optional<ServerTls> tls = std::nullopt);
  ~TestServer();
  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path = "/") const;
  std::vector<Received> requests() const;
  int connections() const { return connections_.load(); }

 private:
  void accept_loop();
  void serve(int fd);

  Handler handler_;
  SSL_CTX* ctx_ = nullptr;
  bool tls_ = false;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Received> requests_;
  std::vector<int> fds_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace orvanel::test
