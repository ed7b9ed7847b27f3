/*
 * Provides the peers for the MCP client tests. These are launchers for the test server over its
 * standard streams or over HTTP on a loopback port, and a filter that pulls one call's events from
 * a bridge event stream. There is also a thread-safe collector whose sender closure is handed to
 * the code under test. The collector's State is shared by the Events object and every sender copy.
 * A separate Closer marks the channel closed when its last owner goes away.
 */
#include "peers.hpp"

#include <arpa/inet.h>
#include <csignal>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace orvanel::mcp::test {

std::string everything_script() {
  return std::string(ORVANEL_SOURCE_DIR) +
         "/apps/desktop/core/tests/mcp/peer/node_modules/@modelcontextprotocol/server-everything/dist/index.js";
}

workspace::McpTransport everything_stdio() {
  return workspace::McpTransport{workspace::McpTransport::Stdio{"node", {everything_script(), "stdio"}, {}}};
}

// Binding to port 0 lets the kernel pick a free port, which getsockname reads back. The socket is
// closed before returning so the server can bind that port.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::vector<nlohmann::json> call_events(orvanel::test::EventStream& events, const std::string& id, int limit_ms) {
  std::vector<nlohmann::json> out;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  // Each poll waits up to 500 ms, so the loop may overrun the deadline by that much. Events with
  // another name or another call's id are skipped.
  while (std::chrono::steady_clock::now() < deadline) {
    auto e = events.next(500);
    if (!e || e->name != "mcp:event" || e->payload["id"] != id) continue;
    out.push_back(e->payload);
    auto kind = e->payload["kind"];
    if (kind == "end" || kind == "error") break;
  }
  return out;
}

namespace {

// Tells whether something listens on the port by trying a loopback connection.
bool accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

// Failures are recorded with ADD_FAILURE and the object is still built, so a test using it goes on
// and fails rather than aborting here.
EverythingHttp::EverythingHttp() {
  port_ = free_port();
  base::SpawnSpec spec;
  spec.argv = {"node", everything_script(), "streamableHttp"};
  spec.env = {{"PORT", std::to_string(port_)}};
  spec.out = base::Stdio::Null;  // its chatter stays out of the test's output
  spec.err = base::Stdio::Null;
  auto child = base::spawn(spec);
  if (!child) {
    ADD_FAILURE() << "cannot start the test server: " << child.error().message();
    return;
  }
  child_.emplace(std::move(*child));
  // Polls for up to 300 × 50 ms = 15 s until the server accepts a connection.
  for (int i = 0; i < 300 && !accepts(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (!accepts(port_)) ADD_FAILURE() << "the test server does not listen on port " << port_;
}

EverythingHttp::~EverythingHttp() {
  // There is nothing to stop when spawning failed. Otherwise the child is asked to end and then
  // reaped, so no process outlives the test.
  if (!child_) return;
  (void)child_->kill(SIGTERM);
  (void)child_->wait();
}

// state_ is shared with every sender, while closer_ holds the only Closer until sender() takes it.
Events::Events() : state_(std::make_shared<State>()), closer_(std::make_shared<Closer>(Closer{state_})) {}

// Runs when the last owner of the Closer is gone, setting closed and waking wait_closed.
Events::Closer::~Closer() {
  std::lock_guard lock(state->mutex);
  state->closed = true;
  state->cv.notify_all();
}

McpEventSender Events::sender() {
  // The collector's own reference goes with the first sender handed out, so that
  // the channel closes once the service lets go of every copy.
  auto closer = std::move(closer_);
  auto state = state_;
  return [state, closer](McpEvent e) {
    std::lock_guard lock(state->mutex);
    state->events.push_back(std::move(e));
    state->cv.notify_all();
  };
}

bool Events::wait(const std::function<bool(const std::vector<McpEvent>&)>& done, std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  // wait_for rechecks done under the mutex on each wake and once more at the deadline, so the
  // result is done's last answer. done must not take the mutex itself.
  return state_->cv.wait_for(lock, limit, [&] { return done(state_->events); });
}

bool Events::wait_last(std::chrono::milliseconds limit) {
  return wait(
      [](const std::vector<McpEvent>& events) {
        for (const auto& e : events)
          if (e.kind == "end" || e.kind == "error") return true;
        return false;
      },
      limit);
}

bool Events::wait_closed(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  return state_->cv.wait_for(lock, limit, [&] { return state_->closed; });
}

// Returns a copy, so callers read the events without holding the lock.
std::vector<McpEvent> Events::events() const {
  std::lock_guard lock(state_->mutex);
  return state_->events;
}

std::vector<std::string> Events::kinds() const {
  std::vector<std::string> out;
  for (const auto& e : events()) out.push_back(e.kind);
  return out;
}

}  // namespace orvanel::mcp::test
