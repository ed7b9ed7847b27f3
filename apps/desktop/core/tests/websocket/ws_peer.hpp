#pragma once
// The npm ws server of peer/server.mjs, started on 127.0.0.1 for one test and
// stopped (standard input closed, then killed if need be) with the object.
#include <cstdint>
#include <optional>
#include <string>

#include "support/node_peer.hpp"

namespace orvanel::test {

class WsPeer {
 public:
  // Plain ws, or wss with the certificate and key files given.
  explicit WsPeer(std::optional<std::pair<std::string, std::string>> tls = std::nullopt);
  WsPeer(const WsPeer&) = delete;
  WsPeer& operator=(const WsPeer&) = delete;
  bool started() const { return node_.started(); }
  std::uint16_t port() const { return node_.port(); }
  std::string url(const std::string& path) const;  // ws://127.0.0.1:PORT/path (wss:// with TLS)
  std::string log_url() const;                      // http(s)://127.0.0.1:PORT/log
  static std::string folder();

 private:
  bool tls_ = false;
  NodePeer node_;
};

}  // namespace orvanel::test
