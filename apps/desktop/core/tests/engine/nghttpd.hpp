/*
 * Runs nghttpd as a child process on a free loopback port, using the test server key and
 * certificate, serving a temporary docs folder and echoing uploads. Its verbose standard output
 * goes to a log file, which received() scans afterwards for header lines. The constructor waits up
 * to about two seconds for the port to accept connections. running() reports whether the spawn
 * succeeded and the port still answers. The destructor stops the child with SIGTERM and waits for
 * it.
 */
#pragma once
// Debian's nghttpd as a real HTTP/2 peer for tests: started on 127.0.0.1 with the
// test certificate, serving a small folder and echoing uploads, its log read back
// to see the headers it received.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/support.hpp"
#include "test_pki.hpp"

extern char** environ;

namespace orvanel::test {

inline std::uint16_t free_port() { return free_loopback_port(); }

// Probes with a plain TCP connect to 127.0.0.1. A successful connect means something is listening.
// The socket is closed either way.
inline bool port_open(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

class Nghttpd {
 public:
  explicit Nghttpd(const test::TempDir& dir) : log_(dir.path() / "nghttpd.log") {
    const auto& pki = test::test_pki();
    auto key = dir.write("srv.key", pki.server.key_pem).string();
    auto cert = dir.write("srv.pem", pki.server.cert_pem).string();
    auto docs = dir.path() / "docs";
    dir.write("docs/hello.txt", "hello over h2\n");
    port_ = free_port();
    std::vector<std::string> args = {"/usr/sbin/nghttpd", "-v", "--echo-upload", "-a", "127.0.0.1",
                                     "-d", docs.string(), std::to_string(port_), key, cert};
    std::vector<char*> argv;
    // argv points into the strings held by args, so args must stay alive until posix_spawn has
    // returned.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // nghttpd's stdout (fd 1) is sent to the log, which is truncated on each start. Its stdin is
    // /dev/null.
    posix_spawn_file_actions_addopen(&fa, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // When the spawn fails, pid_ is set to -1. That skips the wait loop below and the kill in the
    // destructor.
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    // Polls every 10 ms, at most 200 times, which is roughly two seconds before giving up.
    for (int i = 0; i < 200 && pid_ > 0 && !port_open(port_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~Nghttpd() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int st;
      ::waitpid(pid_, &st, 0);
    }
  }
  bool running() const { return pid_ > 0 && port_open(port_); }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  // Header lines the server received, "name: value", in order.
  std::vector<std::string> received() const {
    std::vector<std::string> out;
    std::ifstream in(log_);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t pos = 0;
    const std::string mark = "recv (stream_id=";
    while ((pos = text.find(mark, pos)) != std::string::npos) {
      // The header text starts two characters past the ") " that closes the stream id and runs to
      // the end of that line.
      auto start = text.find(") ", pos) + 2;
      auto end = text.find('\n', start);
      out.push_back(text.substr(start, end - start));
      // The next search resumes at the newline, so each log line yields at most one entry.
      pos = end;
    }
    return out;
  }

 private:
  std::filesystem::path log_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace orvanel::test
