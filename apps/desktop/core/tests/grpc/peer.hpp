/*
 * Test helpers for the gRPC tests. GrpcPeer spawns node on the peer script with extra arguments,
 * learns its port from the first line the script prints on stdout, and stops it on destruction.
 * TlsFiles writes the test PKI's CA, server and client PEM files into a temporary directory so
 * they can be passed to a peer and to calls as paths. Events hands out a sink callback that stores
 * a call's events, and lets a test wait either for a count of events or for the release of every
 * copy of that sink.
 */
#pragma once
// The grpc-js test peer (peer/server.js) started on 127.0.0.1 for one test, and a
// collector of a call's events.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "grpc/calls.hpp"
#include "grpc/records.hpp"
#include "support/support.hpp"
#include "test_pki.hpp"

// Declared here so posix_spawnp can hand the test's own environment, including the PATH used to
// find node, to the child.
extern char** environ;

namespace orvanel::test {

// Built from the compile-time ORVANEL_SOURCE_DIR, so it does not depend on the working directory
// the tests run from.
inline std::string test_protos() { return std::string(ORVANEL_SOURCE_DIR) + "/apps/desktop/core/tests/grpc/protos/demo"; }

class GrpcPeer {
 public:
  // `args` go to server.js after its path, e.g. {"--reflection", "v1alpha"}.
  explicit GrpcPeer(std::vector<std::string> args = {}) {
    // argv holds pointers into the strings of `all`, so `all` must stay alive until posix_spawnp
    // has returned.
    std::vector<std::string> all = {"node", std::string(ORVANEL_SOURCE_DIR) + "/apps/desktop/core/tests/grpc/peer/server.js"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // `in` becomes the child's stdin and `out` its stdout. In the child, in[0] is duplicated to fd
    // 0 and out[1] to fd 1, and the parent's ends are closed there.
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    // If the spawn fails, pid_ is -1, the read loop is skipped and port_ stays 0, which the tests
    // check with ASSERT_GT.
    if (posix_spawnp(&pid_, "node", &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    std::string line;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls every 200 ms for up to 20 s until a newline has arrived. End of file or a read error
    // stops the loop early.
    while (pid_ > 0 && line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
      pollfd p{stdout_, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char buf[64];
      ssize_t n = ::read(stdout_, buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
    // For example "PORT 40123\n" gives substr(5) = "40123\n", and stoi stops at the newline,
    // giving 40123. A first line of any other form leaves port_ at 0.
    if (line.starts_with("PORT ")) port_ = std::stoi(line.substr(5));
  }
  ~GrpcPeer() {
    // Closing stdin first gives the child end of file. SIGTERM then stops it, and waitpid reaps it
    // so no zombie remains.
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int st;
      ::waitpid(pid_, &st, 0);
    }
    if (stdout_ >= 0) ::close(stdout_);
  }
  // A copy would terminate and close the same process and pipes a second time.
  GrpcPeer(const GrpcPeer&) = delete;

  int port() const { return port_; }
  std::string target() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  int port_ = 0;
};

// A TLS peer with the test certificates; the files stay in `dir`.
struct TlsFiles {
  std::string ca, server_cert, server_key, client_cert, client_key;
  explicit TlsFiles(const TempDir& dir) {
    const Pki& pki = test_pki();
    ca = dir.write("ca.pem", pki.ca.cert_pem).string();
    server_cert = dir.write("server.pem", pki.server.cert_pem).string();
    server_key = dir.write("server.key", pki.server.key_pem).string();
    client_cert = dir.write("client.pem", pki.client.cert_pem).string();
    client_key = dir.write("client.key", pki.client.key_pem).string();
  }
};

// The events of one call, and whether its sink has been released.
class Events {
 public:
  grpc::GrpcEventSink sink() {
    // A null shared_ptr with a custom deleter. The deleter runs when the last copy of the returned
    // sink is destroyed, and sets `released`. So `released` means the code under test has dropped
    // every copy of the sink.
    auto release = std::shared_ptr<void>(nullptr, [state = state_](void*) {
      std::lock_guard lock(state->mutex);
      state->released = true;
      state->cv.notify_all();
    });
    // The sink captures state_ by shared_ptr, so it stays valid even if the Events object is gone.
    // Each event is copied under the mutex and waiters are woken.
    return [state = state_, release](const grpc::GrpcEvent& e) {
      std::lock_guard lock(state->mutex);
      state->events.push_back(e);
      state->cv.notify_all();
    };
  }

  // Waits until the sink is released (every event is in), at most `limit`.
  std::vector<grpc::GrpcEvent> all(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(state_->mutex);
    // Returns on release or when `limit` elapses. The events collected so far are returned in
    // either case, after a non-fatal failure if the sink was not released.
    state_->cv.wait_for(lock, limit, [&] { return state_->released; });
    EXPECT_TRUE(state_->released) << "the call's events did not close";
    return state_->events;
  }

  // Waits until at least `n` events arrived.
  std::vector<grpc::GrpcEvent> first(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(state_->mutex);
    // Returns every event so far, which may be more than `n`, or fewer on timeout. Callers check
    // the size themselves.
    state_->cv.wait_for(lock, limit, [&] { return state_->events.size() >= n; });
    return state_->events;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<grpc::GrpcEvent> events;
    bool released = false;
  };
  // Shared by this object and every sink it hands out.
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace orvanel::test
