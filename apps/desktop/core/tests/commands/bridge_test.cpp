// The bridge's contract through the real executable: start line, refusals,
// invocation, the event stream, the stand-ins and the end.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "support/bridge.hpp"

namespace orvanel::test {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// True when the bridge has closed the connection within `limit`.
bool closed_within(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
  char c;
  return ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

bool send_text(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// What the bridge sends on each of `fds` (in their order) until it closes that
// connection or `limit` passes, and how many it closed.
struct Received {
  std::vector<std::string> texts;
  size_t closed = 0;
};
Received read_until_closed(const std::vector<int>& fds, std::chrono::milliseconds limit) {
  Received out;
  out.texts.resize(fds.size());
  std::vector<pollfd> open;
  for (int fd : fds) open.push_back({fd, POLLIN, 0});
  const auto until = Clock::now() + limit;
  while (out.closed < fds.size() && Clock::now() < until) {
    if (::poll(open.data(), open.size(), 100) <= 0) continue;
    for (size_t i = 0; i < open.size(); ++i) {
      if (open[i].fd < 0 || !open[i].revents) continue;
      char buf[4096];
      ssize_t n = ::recv(open[i].fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        out.texts[i].append(buf, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        ++out.closed;
        open[i].fd = -1;  // poll skips it from now on
      }
    }
  }
  return out;
}

size_t count_starting(const std::vector<std::string>& texts, std::string_view start) {
  return static_cast<size_t>(std::ranges::count_if(texts, [&](const std::string& t) { return t.starts_with(start); }));
}

TEST(Bridge, PrintsOneStartLineWithAFreshToken) {
  Bridge a, b;
  ASSERT_TRUE(a.started() && b.started());
  EXPECT_EQ(a.token().size(), 64u);
  EXPECT_EQ(a.token().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a.token(), b.token());
}

TEST(Bridge, RefusesWhatIsNotItsOwn) {
  Bridge bridge;
  std::string port = std::to_string(bridge.port());
  std::string bearer = "Bearer " + bridge.token();
  struct Case {
    const char* what;
    Headers headers;
    int status;
  } cases[] = {
      {"no token", {}, 401},
      {"wrong token", {{"Authorization", "Bearer " + std::string(64, '0')}}, 401},
      {"token without Bearer", {{"Authorization", bridge.token()}}, 401},
      {"foreign Host", {{"Host", "evil.test:" + port}, {"Authorization", bearer}}, 403},
      {"Host with another port", {{"Host", "127.0.0.1:1"}, {"Authorization", bearer}}, 403},
      {"foreign Origin", {{"Origin", "http://evil.test"}, {"Authorization", bearer}}, 403},
      {"Origin of another port", {{"Origin", "http://127.0.0.1:1"}, {"Authorization", bearer}}, 403},
      {"localhost Host", {{"Host", "localhost:" + port}, {"Authorization", bearer}}, 200},
      {"own Origin", {{"Origin", "http://127.0.0.1:" + port}, {"Authorization", bearer}}, 200},
  };
  for (auto& c : cases) {
    c.headers.emplace_back("Content-Type", "application/json");
    auto r = bridge.raw("POST", "/invoke/accept_terms", c.headers, "{}");
    EXPECT_EQ(r.status, c.status) << c.what;
    if (c.status == 200) {
      EXPECT_EQ(r.body, R"({"ok":null})") << c.what;
    }
  }
  // Only the two accepted calls ran: refused ones left no acceptance behind them.
  EXPECT_EQ(bridge.raw("GET", "/events").status, 401);
  EXPECT_EQ(bridge.raw("GET", "/test/log").status, 401);
  EXPECT_EQ(bridge.raw("GET", "/events?token=" + bridge.token(), {{"Host", "evil.test"}}).status, 403);
}

TEST(Bridge, RefusedCallsRunNothing) {
  Bridge bridge;
  auto r = bridge.raw("POST", "/invoke/accept_terms", {{"Content-Type", "application/json"}}, "{}");
  EXPECT_EQ(r.status, 401);
  r = bridge.raw("POST", "/invoke/accept_terms",
                 {{"Authorization", "Bearer " + bridge.token()}, {"Origin", "http://evil.test"}}, "{}");
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(bridge.invoke("terms_accepted").value, false);
  EXPECT_FALSE(std::filesystem::exists(bridge.user_dir() / "terms-acceptance.json"));
}

TEST(Bridge, InvokesByPercentDecodedNameAndReportsUnknownNames) {
  Bridge bridge;
  auto pong = bridge.invoke("ping", Json{{"extra", 1}});
  EXPECT_TRUE(pong.ok);
  EXPECT_EQ(pong.value, "pong from Orvanel core v0.3.0");
  EXPECT_EQ(bridge.call("POST", "/invoke/p%69ng", "{}").body, R"({"ok":"pong from Orvanel core v0.3.0"})");
  for (const char* name : {"Ping", "ping ", ""}) {
    auto r = bridge.invoke(name);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error(), std::string("Command ") + name + " not found");
  }
  auto bytes = bridge.invoke_bytes("set_secret", "raw");
  EXPECT_EQ(bytes.error(), "invalid args `reference` for command `set_secret`: command set_secret expected a value "
                           "for key reference but the IPC call used a bytes payload");
  EXPECT_EQ(bridge.raw("GET", "/").status, 200);  // the embedded interface needs no token
}

TEST(Bridge, EventsReachEveryStreamInOrderBeforeTheAnswer) {
  TempDir folder_a, folder_b;
  Bridge bridge;
  auto one = bridge.events();
  auto two = bridge.events();
  bridge.launch({"-v", folder_a.path().string()});
  bridge.launch({"--flag", "/definitely/not/here"});
  bridge.launch({folder_b.path().string()});
  for (auto* stream : {&one, &two}) {
    for (int i = 0; i < 2; ++i) {
      auto e = stream->next();
      ASSERT_TRUE(e) << i;
      EXPECT_EQ(e->name, "open-path");
      EXPECT_TRUE(e->payload.is_null());
    }
    EXPECT_FALSE(stream->next(200)) << "a start without a folder emits nothing";
  }
  // Only the later folder is pending, and only once.
  EXPECT_EQ(bridge.invoke("take_launch_path").value, folder_b.path().string());
  EXPECT_TRUE(bridge.invoke("take_launch_path").value.is_null());
  auto window = bridge.log()["window"];
  EXPECT_EQ(window, Json::array({"set_focus", "set_focus", "set_focus"}));
}

TEST(Bridge, ArgumentsNestedPastTheLimitAreRefused) {
  Bridge bridge;
  std::string deep = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  auto r = bridge.call("POST", "/invoke/ping", deep);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "the body is not JSON: recursion limit exceeded at line 1 column 133\n");
  EXPECT_TRUE(bridge.invoke("ping").ok);
}

TEST(Bridge, LaunchFolderComesFromTheArguments) {
  TempDir folder;
  Bridge bridge({.args = {"--port", "0", "-x", "/not/a/folder", folder.path().string()}});
  EXPECT_EQ(bridge.invoke("take_launch_path").value, folder.path().string());
  EXPECT_TRUE(bridge.invoke("take_launch_path").value.is_null());
}

TEST(Bridge, EndsOnEndOfInputAndSignalsWithTheExitHandling) {
  for (int sig : {0, SIGTERM, SIGINT}) {
    Bridge bridge;
    auto pointer = bridge.user_dir() / "active-workspace.json";
    std::filesystem::create_directories(pointer.parent_path());
    std::ofstream(pointer) << "{}";
    EXPECT_EQ(bridge.stop(sig), 0) << sig;
    EXPECT_FALSE(std::filesystem::exists(pointer)) << "cleared on exit, signal " << sig;
  }
  Bridge keep;
  std::filesystem::create_directories(keep.user_dir());
  std::ofstream(keep.user_dir() / "mcp-clear-on-exit.json") << "false";
  std::ofstream(keep.user_dir() / "active-workspace.json") << "{}";
  EXPECT_EQ(keep.stop(), 0);
  EXPECT_TRUE(std::filesystem::exists(keep.user_dir() / "active-workspace.json"));
}

TEST(Bridge, CallsAreServedConcurrently) {
  Bridge bridge;
  std::vector<std::thread> threads;
  std::atomic<int> pongs{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 10; ++k) {
        if (bridge.invoke("ping").value == "pong from Orvanel core v0.3.0") ++pongs;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(pongs.load(), 80);
}

// Host, Origin and token are checked on the headers: the refusal comes at once,
// whatever body is announced or on its way, and a body past the limit is refused
// before it is read.
TEST(Bridge, RefusesOnTheHeadersWithoutReadingTheBody) {
  Bridge bridge;
  const std::string port = std::to_string(bridge.port());
  const std::string host = "Host: 127.0.0.1:" + port + "\r\n";
  const std::string token = "Authorization: Bearer " + bridge.token() + "\r\n";
  struct Case {
    const char* what;
    std::string head;
    std::string sent;
    int status;
  } cases[] = {
      {"no token", host + "Content-Length: 943718400\r\n", "", 401},
      {"foreign Origin", host + token + "Origin: http://evil.test\r\nContent-Length: 943718400\r\n", "", 403},
      {"foreign Host", "Host: evil.test:" + port + "\r\n" + token + "Content-Length: 943718400\r\n", "", 403},
      {"no token, a part of the body sent", host + "Content-Length: 536870912\r\n", std::string(1 << 20, '{'), 401},
      {"a body past the limit", host + token + "Content-Length: 1073741825\r\n", "", 413},
      {"a chunk past the limit", host + token + "Transfer-Encoding: chunked\r\n", "40000001\r\n{}", 413},
  };
  for (const auto& c : cases) {
    auto r = http_exchange_text(bridge.port(),
                                "POST /invoke/accept_terms HTTP/1.1\r\n" + c.head +
                                    "Content-Type: application/json\r\n\r\n" + c.sent,
                                10000);
    EXPECT_EQ(r.status, c.status) << c.what;
  }
  EXPECT_EQ(bridge.invoke("terms_accepted").value, false);
  // A body within the limit still reaches its command.
  EXPECT_TRUE(bridge.invoke("ping", Json{{"pad", std::string(8 << 20, 'x')}}).ok);
}

// Connections that never finish their headers neither hold the bridge's
// descriptors nor lock a caller out: past a cap the oldest is closed.
TEST(Bridge, IdleConnectionsLockNoCallerOut) {
  Bridge bridge({.open_files = 256});
  ASSERT_TRUE(bridge.started());
  std::vector<int> idle;
  for (int i = 0; i < 300; ++i) {
    int fd = connect_to(bridge.port());
    ASSERT_GE(fd, 0) << i;
    idle.push_back(fd);
  }
  // The bridge closes all but the newest of them.
  std::vector<pollfd> open;
  for (int fd : idle) open.push_back({fd, POLLIN, 0});
  size_t closed = 0;
  const auto until = Clock::now() + 8s;  // before the header deadline closes any of them
  while (closed < 300 - 128 && Clock::now() < until) {
    if (::poll(open.data(), open.size(), 100) <= 0) continue;
    for (auto& p : open) {
      char c;
      if (p.fd >= 0 && (p.revents & (POLLIN | POLLHUP)) && ::recv(p.fd, &c, 1, MSG_DONTWAIT) <= 0) {
        ++closed;
        p.fd = -1;  // poll skips it from now on
      }
    }
  }
  EXPECT_GE(closed, 300u - 128u);
  auto pong = http_exchange(bridge.port(), "POST", "/invoke/ping", {{"Authorization", "Bearer " + bridge.token()}},
                            "{}", 10000);
  EXPECT_EQ(pong.status, 200);
  EXPECT_EQ(pong.body, R"({"ok":"pong from Orvanel core v0.3.0"})");
  for (int fd : idle) ::close(fd);
}

// A request for the interface's files carries no body: one that announces a body
// is refused on its headers, and what it sends is never held in memory.
TEST(Bridge, InterfaceRequestsAnnouncingABodyAreRefusedOnTheirHeaders) {
  Bridge bridge;
  const std::string host = "Host: 127.0.0.1:" + std::to_string(bridge.port()) + "\r\n";
  const std::string heads[] = {
      "POST / HTTP/1.1\r\n" + host + "Content-Length: 419430400\r\n\r\n",
      "POST / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n",
      "GET /index.html HTTP/1.1\r\n" + host + "Content-Length: 10\r\n\r\n",
      "POST /nowhere HTTP/1.1\r\n" + host + "Content-Length: 10\r\n\r\n",
  };
  for (const auto& head : heads) {
    auto r = http_exchange_text(bridge.port(), head, 10000);
    EXPECT_EQ(r.status, 413) << head;
    EXPECT_EQ(r.body, "a request for the interface's files carries no body\n") << head;
  }
  // Three large bodies on their way at once.
  const auto peak_before = bridge.peak_memory_kib();
  std::vector<int> fds;
  std::vector<std::thread> senders;
  for (int i = 0; i < 3; ++i) {
    int fd = connect_to(bridge.port());
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
    senders.emplace_back([fd, head = heads[0]] {
      const std::string piece(1 << 20, '{');
      for (int k = 0; k < 32 && send_text(fd, k == 0 ? head + piece : piece); ++k) {
      }
    });
  }
  auto received = read_until_closed(fds, 15s);
  for (auto& t : senders) t.join();
  for (int fd : fds) ::close(fd);
  EXPECT_EQ(received.closed, 3u);
  EXPECT_EQ(count_starting(received.texts, "HTTP/1.1 413 "), 3u);
  EXPECT_LT(bridge.peak_memory_kib() - peak_before, 32u << 10) << "KiB more at the peak";
  EXPECT_EQ(bridge.raw("GET", "/").status, 200);
}

// Connections that announce a body and never send it hold none of the
// descriptors that callers need.
TEST(Bridge, BodiesThatNeverComeLockNoCallerOut) {
  Bridge bridge({.open_files = 256});
  ASSERT_TRUE(bridge.started());
  const std::string head =
      "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(bridge.port()) + "\r\nContent-Length: 10\r\n\r\n";
  std::vector<int> fds;
  for (int i = 0; i < 300; ++i) {
    int fd = connect_to(bridge.port());
    ASSERT_GE(fd, 0) << i;
    fds.push_back(fd);
    ASSERT_TRUE(send_text(fd, head)) << i;
  }
  auto received = read_until_closed(fds, 30s);
  EXPECT_EQ(received.closed, 300u);
  EXPECT_EQ(count_starting(received.texts, "HTTP/1.1 413 "), 300u);
  auto pong = http_exchange(bridge.port(), "POST", "/invoke/ping", {{"Authorization", "Bearer " + bridge.token()}},
                            "{}", 10000);
  EXPECT_EQ(pong.status, 200);
  for (int fd : fds) ::close(fd);
}

// A call's body must keep coming: one that stalls is cut off at a deadline, one
// that comes slowly but steadily reaches its command.
TEST(Bridge, BodiesThatStallAreCutOffAndSlowOnesGoOn) {
  Bridge bridge;
  const std::string head = "POST /invoke/ping HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(bridge.port()) +
                           "\r\nAuthorization: Bearer " + bridge.token() +
                           "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: 10\r\n\r\n";
  const std::string body = R"({"a":1234})";
  int stalled = connect_to(bridge.port()), slow = connect_to(bridge.port());
  ASSERT_TRUE(stalled >= 0 && slow >= 0);
  ASSERT_TRUE(send_text(stalled, head) && send_text(slow, head));
  const auto began = Clock::now();
  std::optional<Clock::duration> cut;
  // One byte of the slow body every 1.2 s: twelve seconds in all, longer than a
  // stalled body may wait.
  for (char c : body) {
    if (!cut && closed_within(stalled, 1200ms)) cut = Clock::now() - began;
    if (cut) std::this_thread::sleep_for(1200ms);
    ASSERT_TRUE(send_text(slow, std::string(1, c)));
  }
  auto answer = read_until_closed({slow}, 10s);
  EXPECT_EQ(answer.closed, 1u);
  EXPECT_NE(answer.texts[0].find(R"({"ok":"pong from Orvanel core v0.3.0"})"), std::string::npos) << answer.texts[0];
  if (!cut && closed_within(stalled, 20000ms)) cut = Clock::now() - began;
  ASSERT_TRUE(cut) << "the stalled body holds its connection";
  EXPECT_GE(*cut, 5s) << "a caller gets time to send its body";
  ::close(stalled);
  ::close(slow);
}

// A flood of connections that never finish their headers, reconnecting whenever
// they are closed, closes no caller whose headers are on their way.
TEST(Bridge, HeaderChurnFailsNoCall) {
  Bridge bridge({.open_files = 1024});
  ASSERT_TRUE(bridge.started());
  const std::string host = "Host: 127.0.0.1:" + std::to_string(bridge.port()) + "\r\n";
  std::atomic<bool> flooding{false}, stop{false};
  std::atomic<int> reconnects{0};
  std::thread flood([&] {
    auto open_one = [&] {
      int fd = connect_to(bridge.port());
      if (fd >= 0) send_text(fd, "GET / HTTP/1.1\r\n" + host);
      return fd;
    };
    std::vector<pollfd> fds;
    for (int i = 0; i < 300; ++i) fds.push_back({open_one(), POLLIN, 0});
    flooding = true;
    while (!stop) {
      if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
      for (auto& p : fds) {
        char c;
        if (p.fd >= 0 && p.revents && ::recv(p.fd, &c, 1, MSG_DONTWAIT) <= 0) {
          ::close(p.fd);
          p.fd = open_one();
          ++reconnects;
        }
      }
    }
    for (auto& p : fds) ::close(p.fd);
  });
  while (!flooding) std::this_thread::sleep_for(10ms);
  // Each caller sends the rest of its headers once the bridge has closed 500 of the
  // flood's connections (more than it can have taken before the caller's and in
  // the 128 after it), or after five seconds.
  std::atomic<int> pongs{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 20; ++i) {
    callers.emplace_back([&] {
      int fd = connect_to(bridge.port());
      if (fd < 0 || !send_text(fd, "POST /invoke/ping HTTP/1.1\r\n" + host)) return;
      const int from = reconnects;
      const auto until = Clock::now() + 5s;
      bool closed = false;
      while (!closed && reconnects < from + 500 && Clock::now() < until) closed = closed_within(fd, 20ms);
      if (!closed && send_text(fd, "Authorization: Bearer " + bridge.token() +
                                       "\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}")) {
        auto answer = read_until_closed({fd}, 10s);
        if (answer.texts[0].find(R"({"ok":"pong from Orvanel core v0.3.0"})") != std::string::npos) ++pongs;
      }
      ::close(fd);
    });
  }
  for (auto& t : callers) t.join();
  stop = true;
  flood.join();
  EXPECT_EQ(pongs.load(), 20);
}

// A request's headers must be complete within a deadline, however slowly they come.
TEST(Bridge, HeadersThatTrickleInAreCutOffAtTheDeadline) {
  Bridge bridge;
  int fd = connect_to(bridge.port());
  ASSERT_GE(fd, 0);
  const std::string start = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(bridge.port()) + "\r\n";
  ASSERT_EQ(::send(fd, start.data(), start.size(), MSG_NOSIGNAL), static_cast<ssize_t>(start.size()));
  const auto began = Clock::now();
  bool closed = false;
  while (!closed && Clock::now() - began < 30s) {
    closed = closed_within(fd, 500ms);
    if (!closed && ::send(fd, "X-Slow: 1\r\n", 11, MSG_NOSIGNAL) != 11) closed = true;
  }
  EXPECT_TRUE(closed);
  EXPECT_GE(Clock::now() - began, 5s) << "a caller gets time to send its headers";
  ::close(fd);
  EXPECT_EQ(bridge.raw("GET", "/").status, 200);
}

}  // namespace
}  // namespace orvanel::test
