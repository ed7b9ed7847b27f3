#pragma once
// A node program of a test peer folder, started for one test: it prints
// "PORT <n>" on its first line once it listens on 127.0.0.1, and is stopped
// (standard input closed, then killed if it lingers) with the object.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace orvanel::test {

class NodePeer {
 public:
  // `script` and its arguments, run with the node found on PATH.
  explicit NodePeer(const std::vector<std::string>& script_and_args);
  ~NodePeer();
  NodePeer(const NodePeer&) = delete;
  NodePeer& operator=(const NodePeer&) = delete;
  bool started() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace orvanel::test
