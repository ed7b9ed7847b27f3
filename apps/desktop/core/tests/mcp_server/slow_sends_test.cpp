// The real `orvanel mcp` with many sends in flight to a server on 127.0.0.1
// that never answers: other calls are still answered at once.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <vector>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/support.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using orvanel::test::ProcOptions;
using orvanel::test::spawn_orvanel;
using orvanel::test::TempDir;

// A server on 127.0.0.1 that takes every connection and never answers: every
// request sent to it waits, until close() hangs up on all of them.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 128), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::lock_guard lock(mutex_);
        held_.push_back(c);
      }
    });
  }
  ~SilentServer() { close(); }
  void close() {
    if (fd_ < 0) return;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
    fd_ = -1;
    for (int c : held_) {
      ::shutdown(c, SHUT_RDWR);
      ::close(c);
    }
    held_.clear();
  }
  int port() const { return port_; }
  // Waits until `n` connections are held, at most `ms`.
  bool wait_connected(size_t n, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (held_.size() >= n) return true;
      }
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<int> held_;
};

std::string message(int id, const std::string& method, const Json& params) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump() + "\n";
}

TEST(SlowSends, APingIsAnsweredAtOnceWhileManySendsAreInFlight) {
  SilentServer silent;
  TempDir dir;
  dir.write("ws/orvanel.workspace.yaml", "name: W\n");
  dir.write("ws/slow.request.yaml", "id: s\nname: Slow\nmethod: GET\nurl: 'http://127.0.0.1:" +
                                        std::to_string(silent.port()) + "/never'\n");
  fs::create_directories(dir.path() / "user");
  ProcOptions o;
  o.env["LOCALAPPDATA"] = (dir.path() / "user").string();
  o.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (dir.path() / "no-bus").string();
  o.env["http_proxy"] = std::nullopt;
  o.env["HTTP_PROXY"] = std::nullopt;
  o.env["all_proxy"] = std::nullopt;
  o.env["ALL_PROXY"] = std::nullopt;
  auto server = spawn_orvanel({"mcp", "--workspace", (dir.path() / "ws").string()}, o);
  server->write(message(0, "initialize",
                        {{"protocolVersion", "2025-06-18"},
                         {"capabilities", Json::object()},
                         {"clientInfo", {{"name", "test"}, {"version", "1"}}}}));
  ASSERT_TRUE(server->read_line(20000).has_value());
  server->write(R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n");

  // More slow sends than this machine has hardware threads, and at least 32.
  const int sends = std::max(32, 2 * static_cast<int>(std::thread::hardware_concurrency()));
  std::string burst;
  for (int i = 1; i <= sends; ++i)
    burst += message(i, "tools/call", {{"name", "run_request"}, {"arguments", {{"path", "slow.request.yaml"}}}});
  ASSERT_TRUE(server->write(burst));
  // Every send is under way: each holds a connection the silent server never answers.
  ASSERT_TRUE(silent.wait_connected(static_cast<size_t>(sends), 60000)) << "not every send reached the server";

  // While all of them wait, quick calls are still answered: none of the sends
  // can end before the server goes, so an answer here was not queued behind them.
  for (int round = 0; round < 3; ++round) {
    const int id = 1000 + round;
    ASSERT_TRUE(server->write(message(id, round == 2 ? "tools/list" : "ping", Json::object())));
    std::optional<Json> answer;
    while (!answer) {
      auto line = server->read_line(20000);
      ASSERT_TRUE(line.has_value()) << "no answer to call " << id;
      Json m = Json::parse(*line);
      ASSERT_NE(m["id"], Json(1)) << "a send ended before the quick call: " << *line;
      if (m["id"] == id) answer = m;
    }
    EXPECT_TRUE(answer->contains("result")) << answer->dump();
  }

  // The silent server goes away: every send ends, each with its own answer.
  silent.close();
  std::set<int> answered;
  while (answered.size() < static_cast<size_t>(sends)) {
    auto line = server->read_line(20000);
    ASSERT_TRUE(line.has_value()) << answered.size() << " of " << sends << " sends answered";
    answered.insert(Json::parse(*line)["id"].get<int>());
  }
  server->close_input();
  EXPECT_EQ(server->wait(), 0);
}

}  // namespace
