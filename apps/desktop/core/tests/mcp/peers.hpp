#pragma once
// The MCP client tests' peers: the official test server (npm, from the lock file
// beside this file) over its standard streams or streamable HTTP on 127.0.0.1, the
// built `orvanel mcp`, and a collector of one call's events.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/process.hpp"
#include "mcp/client.hpp"
#include "support/bridge.hpp"
#include "workspace/mcp_transport.hpp"

namespace orvanel::mcp::test {

// The test server's entry script.
std::string everything_script();

// node with the test server on its standard streams.
workspace::McpTransport everything_stdio();

// The test server over streamable HTTP on a free port of 127.0.0.1, stopped with
// the object.
class EverythingHttp {
 public:
  EverythingHttp();
  ~EverythingHttp();
  EverythingHttp(const EverythingHttp&) = delete;
  EverythingHttp& operator=(const EverythingHttp&) = delete;
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/mcp"; }
  int port() const { return port_; }

 private:
  int port_ = 0;
  std::optional<base::Child> child_;
};

// A free TCP port on 127.0.0.1 (bound, then let go).
int free_port();

// The "mcp:event" payloads of one call on a bridge's event stream, up to and with
// its last event ("end" or "error"), or what came within `limit_ms`.
std::vector<nlohmann::json> call_events(orvanel::test::EventStream& events, const std::string& id,
                                        int limit_ms = 20000);

// The events of one call: the sender to hand to mcp_call_tool, and waits bounded in
// time. `closed` tells that every copy of the sender has been released.
class Events {
 public:
  Events();
  McpEventSender sender();
  // Waits until `done` holds for the events so far (at most `limit`).
  bool wait(const std::function<bool(const std::vector<McpEvent>&)>& done,
            std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Waits for an "end" or "error" event.
  bool wait_last(std::chrono::milliseconds limit = std::chrono::seconds(20));
  bool wait_closed(std::chrono::milliseconds limit = std::chrono::seconds(20));
  std::vector<McpEvent> events() const;
  std::vector<std::string> kinds() const;

 private:
  struct State {
    mutable std::mutex mutex;
    std::condition_variable cv;
    std::vector<McpEvent> events;
    bool closed = false;
  };
  struct Closer {
    std::shared_ptr<State> state;
    ~Closer();
  };
  std::shared_ptr<State> state_;
  std::shared_ptr<Closer> closer_;
};

}  // namespace orvanel::mcp::test
