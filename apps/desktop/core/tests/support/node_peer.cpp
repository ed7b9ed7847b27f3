/*
 * Starts node with the given script and arguments, its standard input and output on pipes, and
 * takes the port from its first output line. The constructor waits at most 15 s for that line;
 * when no "PORT " line arrives, port_ stays 0 and started() is false. The destructor closes
 * standard input first, gives node about 2 s to exit, then kills and reaps it.
 */
#include "support/node_peer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace orvanel::test {

NodePeer::NodePeer(const std::vector<std::string>& script_and_args) {
  int in[2], out[2];
  // When either pipe fails, pid_ stays -1 and port_ stays 0.
  if (::pipe2(in, O_CLOEXEC) != 0) return;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return;
  }
  std::vector<std::string> args = {"node"};
  args.insert(args.end(), script_and_args.begin(), script_and_args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The pipes are close-on-exec, but the dup2 copies on 0 and 1 are not, so node keeps only these
  // two ends.
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  const int rc = ::posix_spawnp(&pid_, "node", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  // The parent keeps the write end of `in` and the read end of `out`. Closing the child's ends
  // here means a read sees end of file once node exits.
  in_ = in[1];
  out_ = out[0];
  if (rc != 0) {
    pid_ = -1;
    return;
  }
  std::string line;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  // Polls in 100 ms steps so the 15 s deadline is rechecked; a read of 0 (node exited) ends the
  // wait.
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    const long n = ::read(out_, buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  // For example, "PORT 41234\n" gives stoi("41234\n") = 41234.
  if (line.rfind("PORT ", 0) == 0) port_ = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
}

NodePeer::~NodePeer() {
  // Closed standard input is node's cue to exit; the loop below waits 100 × 20 ms before SIGKILL.
  if (in_ >= 0) ::close(in_);
  if (pid_ > 0) {
    int status = 0;
    for (int i = 0; i < 100 && pid_ > 0; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
      else std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
  if (out_ >= 0) ::close(out_);
}

}  // namespace orvanel::test
