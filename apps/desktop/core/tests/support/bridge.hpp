#pragma once
// Drives the real orvanel-bridge: starts it with a fresh per-user folder, reads
// its start line, and calls commands, the event stream and the test stand-ins.
//
//   orvanel::test::Bridge bridge;                       // started and ready
//   auto pong = bridge.invoke("ping");                  // {ok, value}
//   EXPECT_EQ(pong.value, "pong from Orvanel core v0.3.0");
//   auto events = bridge.events();                      // ": ready" already read
//   auto e = events.next();                             // {name, payload}, or none on timeout
//
// Every wait is bounded; the bridge is stopped (standard input closed, then
// killed if it lingers) when the object goes.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/support.hpp"

namespace orvanel::test {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpReply {
  int status = 0;                             // 0: no answer (connection failed or timed out)
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// One HTTP/1.1 exchange with 127.0.0.1:`port` over a fresh connection; `headers`
// are sent as given (add "Host" yourself to test it; it defaults to 127.0.0.1:port).
HttpReply http_exchange(std::uint16_t port, const std::string& method, const std::string& target,
                        const Headers& headers = {}, const std::string& body = "", int timeout_ms = 30000);

// Sends `request` (the whole text of a request, or only its start) over a fresh
// connection to 127.0.0.1:`port`, leaves the connection open for writing, and reads
// the answer until the bridge closes the connection or `timeout_ms` passes.
HttpReply http_exchange_text(std::uint16_t port, const std::string& request, int timeout_ms = 30000);

// The answer of one command: `ok` with the resolved value, or the rejection.
struct CommandAnswer {
  bool ok = false;
  nlohmann::json value;
  // The rejection's text (empty for a resolution or a non-text rejection).
  std::string error() const { return !ok && value.is_string() ? value.get<std::string>() : std::string(); }
};

struct BridgeEvent {
  std::string name;
  nlohmann::json payload;
};

class EventStream {
 public:
  EventStream(EventStream&& other) noexcept;
  ~EventStream();
  // The next event, or none when `timeout_ms` passes first or the stream ends.
  std::optional<BridgeEvent> next(int timeout_ms = 5000);
  bool ok() const { return fd_ >= 0; }

 private:
  friend class Bridge;
  explicit EventStream(int fd, std::string pending) : fd_(fd), buffer_(std::move(pending)) {}
  int fd_ = -1;
  std::string buffer_;
};

struct BridgeOptions {
  std::vector<std::string> args;                          // after the program path
  std::map<std::string, std::optional<std::string>> env;  // on top of the defaults below
  std::optional<std::filesystem::path> cwd;
  std::optional<unsigned> open_files;  // the bridge's limit of open descriptors
  std::optional<unsigned> umask;       // the bridge's umask (the test's own otherwise)
};

class Bridge {
 public:
  // Starts build/orvanel-bridge with LOCALAPPDATA, HOME, XDG_DATA_HOME,
  // XDG_CONFIG_HOME and XDG_RUNTIME_DIR inside a temporary folder and no session
  // bus (so secrets go to the file credential store there), then `options.env`.
  explicit Bridge(BridgeOptions options = {});
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  bool started() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }
  const std::string& start_line() const { return start_line_; }
  // The per-user folder of the bridge: LOCALAPPDATA, else XDG_DATA_HOME, else
  // HOME/.local/share, joined with com.orvanel.app.
  std::filesystem::path user_dir() const;
  // The per-user variables the bridge runs with, for a program that must share its
  // folders and vault (ProcOptions::env of run_orvanel).
  const std::map<std::string, std::optional<std::string>>& user_env() const { return user_env_; }
  // A scratch folder that lives as long as the bridge object.
  const std::filesystem::path& scratch() const { return home_.path(); }

  CommandAnswer invoke(const std::string& name, const nlohmann::json& args = nlohmann::json::object(),
                       int timeout_ms = 30000);
  CommandAnswer invoke_bytes(const std::string& name, const std::string& bytes);
  // A request with the token and Host set.
  HttpReply call(const std::string& method, const std::string& target, const std::string& body = "",
                 const std::string& content_type = "application/json", int timeout_ms = 30000);
  // A request sent exactly as given (no token, Host only when `headers` has none).
  HttpReply raw(const std::string& method, const std::string& target, const Headers& headers = {},
                const std::string& body = "");

  EventStream events();
  void queue_dialogs(const nlohmann::json& answers);
  nlohmann::json log();
  void launch(const std::vector<std::string>& args, const std::string& cwd = "/");
  void opener_fail(std::optional<std::string> text);

  // The most memory the bridge has held so far (its VmHWM), in KiB; 0 when unknown.
  std::uint64_t peak_memory_kib() const;
  // What the bridge wrote to standard error so far.
  std::string stderr_text() const;
  // Ends the bridge by closing its standard input (or with `signal`) and returns its exit code.
  int stop(int signal = 0);

 private:
  TempDir home_;
  std::filesystem::path user_dir_;
  std::map<std::string, std::optional<std::string>> user_env_;
  int pid_ = -1;
  int stdin_fd_ = -1;
  std::uint16_t port_ = 0;
  std::string token_;
  std::string start_line_;
  int exit_code_ = -1;
};

}  // namespace orvanel::test
