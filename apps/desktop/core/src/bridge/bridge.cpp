#include "bridge/bridge.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <csignal>
#include <cstdio>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "base/poll.hpp"
#include "codec/codec.hpp"
#include "commands/dispatch.hpp"
#include "commands/events.hpp"
#include "lib/main_loop.hpp"
#include "lib/menu_events.hpp"
#include "lib/setup.hpp"
#include "lib/shell_commands.hpp"
#include "lib/stand_ins.hpp"
#include "lib/updater_commands.hpp"
#include "shell/context.hpp"

namespace orvanel::bridge {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Json = nlohmann::json;

namespace {

std::mutex& asset_mutex() {
  static std::mutex m;
  return m;
}
AssetSource& asset_source() {
  static AssetSource source;
  return source;
}

// Writes all of `data` to a socket; false when the peer is gone or stalls.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Every open event stream. An event is written to each of them before emit
// returns, so it reaches the streams before the answer of the call that emitted it.
class EventHub {
 public:
  // Adds the stream and writes its ": ready" line under the same lock, so that it
  // carries exactly the events emitted after that line.
  bool open(int fd) {
    std::lock_guard lock(mutex_);
    if (!send_all(fd, ": ready\n\n")) return false;
    fds_.push_back(fd);
    return true;
  }
  void close(int fd) {
    std::lock_guard lock(mutex_);
    std::erase(fds_, fd);
  }
  void send(std::string_view name, std::string_view payload) {
    std::string text = "event: ";
    text.append(name).append("\ndata: ").append(payload).append("\n\n");
    std::lock_guard lock(mutex_);
    std::erase_if(fds_, [&](int fd) {
      if (send_all(fd, text)) return false;
      ::shutdown(fd, SHUT_RDWR);  // the reading side sees the end and closes it
      return true;
    });
  }

 private:
  std::mutex mutex_;
  std::vector<int> fds_;
};

using Clock = std::chrono::steady_clock;

// A request's headers must be complete this long after the bridge starts waiting
// for them (on a new connection, or for the next request of a kept-alive one).
constexpr auto kHeaderTime = std::chrono::seconds(10);
// A body must keep coming: a wait for its next bytes ends after this long, however
// long the whole body takes.
constexpr auto kBodyIdleTime = std::chrono::seconds(10);
// A caller sends its headers at once: a connection that has waited longer than
// this for them may be closed to make room for a new one.
constexpr auto kGraceTime = std::chrono::seconds(2);
// The largest body a call may carry: a response saved to a file arrives as its
// text and its base64 form, and responses have no size limit of their own.
constexpr std::uint64_t kMaxBody = std::uint64_t{1} << 30;

// How many connections may wait for a request's headers or owe its body at once:
// half of the descriptors the process may open (the other half stays for the
// commands' own files, sockets and pipes, and for the calls being served), and
// never more threads than the machine can comfortably keep waiting.
std::size_t connection_cap() {
  constexpr std::size_t kLeast = 16, kMost = 4096;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMost;
  return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur / 2), kLeast, kMost);
}

// The connections that wait for a request's headers or still owe its body. At the
// cap a new connection is taken only when one of them leaves, or when the one that
// has waited longest for its headers is past the grace time and can be closed for
// it; until then the new one stays in the listening socket's backlog. So idle
// connections cannot use up the descriptors and threads that callers need, and a
// flood of them closes no caller whose headers are on their way.
class Connections {
 public:
  class Entry {
   public:
    // Lists `fd` as waiting for a request's headers from now on.
    Entry(Connections& connections, int fd) : connections_(connections) { connections_.enter(this, fd); }
    // Called before the connection's descriptor is closed, so a shutdown never
    // reaches a reused descriptor.
    ~Entry() { connections_.leave(this); }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    // The headers have come and the body they announce is the caller's: the
    // connection still counts, but is no longer closed for a newer one. False when
    // it already has been.
    bool keep() { return connections_.keep(this); }

   private:
    friend class Connections;
    enum class State { Waiting, Kept, Closed };
    Connections& connections_;
    int fd_ = -1;
    State state_ = State::Waiting;
    Clock::time_point since_;
    std::list<Entry*>::iterator at_;
  };

  // Blocks until a new connection can be taken.
  void wait_for_room() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (waiting_.size() + kept_ < cap_) return;
      if (waiting_.empty()) {
        room_.wait(lock);
        continue;
      }
      auto closable = waiting_.front()->since_ + kGraceTime;
      if (Clock::now() >= closable) return;
      room_.wait_until(lock, closable);
    }
  }

 private:
  void enter(Entry* entry, int fd) {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    if (waiting_.size() + kept_ >= cap_ && !waiting_.empty() && waiting_.front()->since_ + kGraceTime <= now) {
      Entry* oldest = waiting_.front();
      waiting_.pop_front();
      oldest->state_ = Entry::State::Closed;
      ::shutdown(oldest->fd_, SHUT_RDWR);  // its reader wakes up at the end of the stream
    }
    entry->fd_ = fd;
    entry->since_ = now;
    entry->at_ = waiting_.insert(waiting_.end(), entry);
  }
  bool keep(Entry* entry) {
    std::lock_guard lock(mutex_);
    if (entry->state_ != Entry::State::Waiting) return entry->state_ == Entry::State::Kept;
    waiting_.erase(entry->at_);
    entry->state_ = Entry::State::Kept;
    ++kept_;
    return true;
  }
  void leave(Entry* entry) {
    std::lock_guard lock(mutex_);
    if (entry->state_ == Entry::State::Waiting) waiting_.erase(entry->at_);
    if (entry->state_ == Entry::State::Kept) --kept_;
    entry->state_ = Entry::State::Closed;
    room_.notify_all();
  }

  const std::size_t cap_ = connection_cap();
  std::mutex mutex_;
  std::condition_variable room_;
  std::list<Entry*> waiting_;  // oldest first
  std::size_t kept_ = 0;
};

// A connected socket whose reads fail with `timed_out` once a deadline has passed,
// or, while it reads a body, once no bytes have come for a while.
class TimedSocket {
 public:
  explicit TimedSocket(tcp::socket& socket) : socket_(socket) {}
  void deadline(Clock::time_point at) { deadline_ = at, idle_.reset(); }
  void idle(Clock::duration limit) { idle_ = limit, deadline_.reset(); }

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, beast::error_code& ec) {
    if ((deadline_ || idle_) && !wait_readable(ec)) return 0;
    return socket_.read_some(buffers, ec);
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    beast::error_code ec;
    std::size_t n = read_some(buffers, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers, beast::error_code& ec) {
    return socket_.write_some(buffers, ec);
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers) {
    return socket_.write_some(buffers);
  }

 private:
  bool wait_readable(beast::error_code& ec) {
    const auto until = idle_ ? Clock::now() + *idle_ : *deadline_;
    switch (base::wait_fd(socket_.native_handle(), POLLIN, until)) {
      case base::FdWait::Ready: return true;
      case base::FdWait::Failed: ec.assign(errno, beast::system_category()); return false;
      case base::FdWait::Deadline:
      case base::FdWait::Stopped: break;
    }
    ec = asio::error::timed_out;
    return false;
  }

  tcp::socket& socket_;
  std::optional<Clock::time_point> deadline_;
  std::optional<Clock::duration> idle_;
};

// An accepted connection; the listing leaves before the socket closes.
struct Connection {
  tcp::socket socket;
  std::unique_ptr<Connections::Entry> waiting;
};

struct Bridge {
  unsigned port = 0;
  std::string token;
  lib::MainLoop loop;
  EventHub hub;
  Connections connections;
  std::shared_ptr<lib::StandInApp> app;
  commands::Shell shell;
};

std::string random_token() {
  unsigned char bytes[32];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::fputs("orvanel-bridge: no random source\n", stderr);
      std::_Exit(1);
    }
    got += static_cast<size_t>(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

// The updater of the bridge: the build's endpoint and key, or those of the
// environment (ORVANEL_UPDATE_ENDPOINT, ORVANEL_UPDATE_PUBKEY) so that a test can
// serve its own signed release on a loopback address; a verified package is not
// written anywhere, its installation is logged as the window action
// "install VERSION".
lib::ShellHook updater_hook(Bridge& bridge) {
  return [&bridge](const std::string& command, const Json&, commands::Responder& responder) {
    const auto settings = shell::updater_settings();
    const char* endpoint = std::getenv("ORVANEL_UPDATE_ENDPOINT");
    const char* pubkey = std::getenv("ORVANEL_UPDATE_PUBKEY");
    lib::UpdaterPlace place{
        .endpoint = endpoint && *endpoint ? endpoint : std::string(settings.endpoint),
        .pubkey = pubkey && *pubkey ? pubkey : std::string(settings.pubkey),
        .loopback_http = true,
        .emit = [&bridge](std::string_view name, std::string payload) { (void)bridge.app->deliver_event(name, payload); },
        .install = [&bridge](const updater::Release& release, std::string_view) -> std::expected<void, std::string> {
          bridge.app->window_action("install " + release.version);
          return {};
        }};
    return lib::updater_command(command, std::move(place), responder);
  };
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string query_value(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    auto amp = query.find('&');
    auto pair = query.substr(0, amp);
    auto eq = pair.find('=');
    if (pair.substr(0, eq) == key) return eq == std::string_view::npos ? "" : percent_decode(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

Response reply(const Request& req, http::status status, std::string_view content_type, std::string body) {
  Response res{status, req.version()};
  res.set(http::field::content_type, beast::string_view(content_type.data(), content_type.size()));
  res.set(http::field::cache_control, "no-store");
  res.keep_alive(req.keep_alive());
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

Response text_reply(const Request& req, http::status status, std::string text) {
  return reply(req, status, "text/plain; charset=utf-8", std::move(text));
}

Response json_reply(const Request& req, std::string json) {
  return reply(req, http::status::ok, "application/json", std::move(json));
}

Response too_large(const Request& req) {
  return text_reply(req, http::status::payload_too_large, "the body is larger than " +
                                                              std::to_string(kMaxBody >> 20) + " MiB\n");
}

std::string media_type(std::string_view content_type) {
  auto semi = content_type.find(';');
  std::string out(content_type.substr(0, semi));
  while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
  while (!out.empty() && (out.front() == ' ' || out.front() == '\t')) out.erase(out.begin());
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Runs `task` on the main loop and waits for it.
template <class F>
auto on_main(Bridge& bridge, F task) {
  using R = decltype(task());
  std::promise<R> promise;
  auto future = promise.get_future();
  bridge.loop.post([&] {
    if constexpr (std::is_void_v<R>) {
      task();
      promise.set_value();
    } else {
      promise.set_value(task());
    }
  });
  return future.get();
}

Response invoke(Bridge& bridge, const Request& req, std::string name) {
  commands::Payload payload;
  auto content_type = req[http::field::content_type];
  auto type = media_type(std::string_view(content_type.data(), content_type.size()));
  if (type == "application/octet-stream") {
    payload.bytes = req.body();
  } else if (!req.body().empty()) {
    // Anything else is JSON text: a browser's fetch with a string body says text/plain.
    auto parsed = codec::json_document(req.body());
    if (!parsed) return text_reply(req, http::status::bad_request, "the body is not JSON: " + parsed.error().text() + "\n");
    payload.json = std::move(*parsed);
  }

  std::promise<std::pair<bool, std::string>> answered;
  auto answer = answered.get_future();
  commands::Invocation invocation{std::move(name), std::move(payload),
                                  commands::Responder([&answered](bool ok, std::string json) {
                                    answered.set_value({ok, std::move(json)});
                                  })};
  bridge.loop.post([&bridge, invocation = std::move(invocation)]() mutable {
    if (!lib::invoke_shell_command(bridge.shell, invocation, updater_hook(bridge)) &&
        !commands::invoke_handler(bridge.shell, invocation)) {
      invocation.responder.reject(commands::not_found_text(invocation.name));
    }
  });
  auto [ok, json] = answer.get();
  return json_reply(req, std::string(ok ? "{\"ok\":" : "{\"err\":") + json + "}");
}

Response test_call(Bridge& bridge, const Request& req, std::string_view path) {
  if (path == "/test/log") {
    if (req.method() != http::verb::get) return text_reply(req, http::status::method_not_allowed, "GET only\n");
    return json_reply(req, commands::json_text(bridge.app->log()));
  }
  if (req.method() != http::verb::post) return text_reply(req, http::status::method_not_allowed, "POST only\n");
  Json body = Json::parse(req.body(), nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    return text_reply(req, http::status::bad_request, "the body is not a JSON object\n");
  }
  if (path == "/test/dialogs") {
    auto queued = bridge.app->queue_dialog_answers(body.value("answers", Json()));
    if (!queued) return text_reply(req, http::status::bad_request, queued.error() + "\n");
    return json_reply(req, "{}");
  }
  if (path == "/test/opener") {
    auto fail = body.value("fail", Json());
    if (!fail.is_null() && !fail.is_string()) {
      return text_reply(req, http::status::bad_request, "\"fail\" is a text or null\n");
    }
    bridge.app->set_opener_failure(fail.is_string() ? std::optional(fail.get<std::string>()) : std::nullopt);
    return json_reply(req, "{}");
  }
  if (path == "/test/launch") {
    auto args = body.value("args", Json());
    if (!args.is_array()) return text_reply(req, http::status::bad_request, "\"args\" is a list of texts\n");
    std::vector<std::string> list;
    for (const auto& a : args) {
      if (!a.is_string()) return text_reply(req, http::status::bad_request, "\"args\" is a list of texts\n");
      list.push_back(a.get<std::string>());
    }
    // The working folder of the later start plays no part: relative folders are
    // tested against this process's own.
    on_main(bridge, [&] { lib::on_second_instance(bridge.shell, list); });
    return json_reply(req, "{}");
  }
  if (path == "/test/menu") {
    // A native menu item chosen: its "menu:" event, as the window forwards it.
    auto id = body.value("id", Json());
    if (!id.is_string()) return text_reply(req, http::status::bad_request, "\"id\" is a menu item id\n");
    on_main(bridge, [&] { lib::forward_menu_event(*bridge.app, id.get<std::string>()); });
    return json_reply(req, "{}");
  }
  if (path == "/test/close") {
    // The user asks to close the window: offered to the page, which destroys
    // the window or keeps it.
    on_main(bridge, [&] { (void)commands::emit(*bridge.app, "window:close-requested", "null"); });
    return json_reply(req, "{}");
  }
  return text_reply(req, http::status::not_found, "not found\n");
}

// Serves one event stream until the client goes away.
void serve_events(Bridge& bridge, tcp::socket& socket, const Request& req) {
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
                     "Connection: close\r\n\r\n";
  (void)req;
  int fd = socket.native_handle();
  timeval timeout{10, 0};  // a reader that stalls this long is dropped
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  if (!send_all(fd, head) || !bridge.hub.open(fd)) return;
  char sink[256];
  for (;;) {
    ssize_t n = ::recv(fd, sink, sizeof sink, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
  }
  bridge.hub.close(fd);
}

struct Target {
  std::string_view path;
  std::string_view query;
  bool api = false;  // a call, the event stream or a stand-in: the token is needed
};

Target target_of(const Request& req) {
  std::string_view target(req.target().data(), req.target().size());
  auto qmark = target.find('?');
  Target out{target.substr(0, qmark),
             qmark == std::string_view::npos ? std::string_view{} : target.substr(qmark + 1)};
  out.api = out.path.starts_with("/invoke/") || out.path == "/events" || out.path.starts_with("/test/");
  return out;
}

Response no_body(const Request& req) {
  return text_reply(req, http::status::payload_too_large, "a request for the interface's files carries no body\n");
}

// The refusal that a request's headers alone decide (foreign Host or Origin, no
// token, a body announced for the interface's files or past the limit), or none.
std::optional<Response> refusal(const Bridge& bridge, const Request& req, const Target& target, bool body_owed,
                                std::optional<std::uint64_t> content_length) {
  std::string_view host(req[http::field::host].data(), req[http::field::host].size());
  auto origin_it = req.find(http::field::origin);
  bool origin_ok = origin_it == req.end() ||
                   origin_allowed(std::string_view(origin_it->value().data(), origin_it->value().size()),
                                  bridge.port);
  if (!host_allowed(host, bridge.port) || !origin_ok) return text_reply(req, http::status::forbidden, "forbidden\n");
  if (target.api) {
    auto auth = req[http::field::authorization];
    std::string_view given(auth.data(), auth.size());
    bool authorised = given.starts_with("Bearer ") && same_secret(given.substr(7), bridge.token);
    if (!authorised && target.path == "/events")
      authorised = same_secret(query_value(target.query, "token"), bridge.token);
    if (!authorised) return text_reply(req, http::status::unauthorized, "unauthorized\n");
  } else if (body_owed) {
    return no_body(req);
  }
  if (content_length && *content_length > kMaxBody) return too_large(req);
  return std::nullopt;
}

// Ends a connection whose request body is left unread: the answer is sent, then
// what the client still sends is read and dropped for a moment, so that closing
// with unread data does not reset the connection before the client has read it.
void close_unread(tcp::socket& socket) {
  int fd = socket.native_handle();
  ::shutdown(fd, SHUT_WR);
  const auto until = Clock::now() + std::chrono::seconds(1);
  char sink[65536];
  while (base::wait_fd(fd, POLLIN, until) == base::FdWait::Ready) {
    ssize_t n = ::recv(fd, sink, sizeof sink, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
  }
}

void serve(Bridge& bridge, Connection& connection) {
  tcp::socket& socket = connection.socket;
  beast::flat_buffer buffer;
  TimedSocket stream(socket);
  for (;;) {
    http::request_parser<http::string_body> parser;
    // The limit is checked after Host, Origin and token.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    beast::error_code ec;
    // Listed from the wait for the headers until the body has come.
    auto& waiting = connection.waiting;
    if (!waiting) waiting = std::make_unique<Connections::Entry>(bridge.connections, socket.native_handle());
    stream.deadline(Clock::now() + kHeaderTime);
    http::read_header(stream, buffer, parser, ec);
    if (ec) return;
    Target target = target_of(parser.get());
    std::optional<std::uint64_t> length;
    if (auto n = parser.content_length()) length = *n;
    const bool body_owed = !parser.is_done();

    // Refused on the headers: nothing of the body is read, nothing runs.
    if (auto refused = refusal(bridge, parser.get(), target, body_owed, length)) {
      if (body_owed) refused->keep_alive(false);
      bool keep = refused->keep_alive();
      http::write(stream, *refused, ec);
      if (body_owed && !ec) close_unread(socket);
      if (ec || !keep) return;
      waiting.reset();
      continue;
    }
    if (body_owed) {
      if (!waiting->keep()) return;
      parser.body_limit(kMaxBody);
      stream.idle(kBodyIdleTime);
      http::read(stream, buffer, parser, ec);
      if (ec == http::error::body_limit) {
        auto refused = too_large(parser.get());
        refused.keep_alive(false);
        http::write(stream, refused, ec);
        if (!ec) close_unread(socket);
        return;
      }
      if (ec) return;
    }
    waiting.reset();
    Request req = parser.release();
    target = target_of(req);  // the views of the released request

    Response res;
    if (!target.api) {
      std::optional<Asset> asset;
      if (req.method() == http::verb::get || req.method() == http::verb::head) {
        std::lock_guard lock(asset_mutex());
        if (asset_source()) asset = asset_source()(target.path);
      }
      if (!asset) {
        res = text_reply(req, http::status::not_found, "not found\n");
      } else {
        res = reply(req, http::status::ok, asset->content_type, std::move(asset->body));
        for (auto& [k, v] : asset->headers) res.set(k, v);
      }
    } else if (target.path == "/events") {
      if (req.method() != http::verb::get) {
        res = text_reply(req, http::status::method_not_allowed, "GET only\n");
      } else {
        serve_events(bridge, socket, req);
        return;
      }
    } else if (target.path.starts_with("/invoke/")) {
      if (req.method() != http::verb::post) res = text_reply(req, http::status::method_not_allowed, "POST only\n");
      else res = invoke(bridge, req, percent_decode(target.path.substr(8)));
    } else {
      res = test_call(bridge, req, target.path);
    }
    bool keep = res.keep_alive();
    http::write(stream, res, ec);
    if (ec || !keep) return;
  }
}

struct Options {
  std::optional<unsigned> port;
  std::vector<std::string> rest;
};

std::optional<Options> parse_options(std::span<const std::string> args) {
  Options out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--port") {
      if (i + 1 >= args.size()) return std::nullopt;
      char* end = nullptr;
      unsigned long n = std::strtoul(args[i + 1].c_str(), &end, 10);
      if (args[i + 1].empty() || *end != '\0' || n > 65535) return std::nullopt;
      out.port = static_cast<unsigned>(n);
      ++i;
    } else {
      out.rest.push_back(args[i]);
    }
  }
  return out;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

bool host_allowed(std::string_view host, unsigned port) {
  std::string suffix = ":" + std::to_string(port);
  return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

bool origin_allowed(std::string_view origin, unsigned port) {
  std::string suffix = ":" + std::to_string(port);
  return origin == "http://127.0.0.1" + suffix || origin == "http://localhost" + suffix;
}

void set_asset_source(AssetSource source) {
  std::lock_guard lock(asset_mutex());
  asset_source() = std::move(source);
}

int run_bridge(std::span<const std::string> args) {
  auto options = parse_options(args);
  if (!options) {
    std::fputs("usage: orvanel-bridge [--port N] [FOLDER]\n", stderr);
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  // SIGTERM and SIGINT are taken by one thread, for the exit handling.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto* bridge = new Bridge;  // lives until the process ends
  bridge->token = random_token();
  bridge->app = std::make_shared<lib::StandInApp>(
      [bridge](std::string_view name, std::string_view payload) { bridge->hub.send(name, payload); },
      [bridge](std::move_only_function<void()> task) { bridge->loop.post(std::move(task)); });
  bridge->shell.app = bridge->app;
  lib::register_shell_states(*bridge->shell.states, lib::find_launch_folder(options->rest));
  lib::app_setup(*bridge->shell.states);

  static asio::io_context io;
  static tcp::acceptor acceptor(io);
  beast::error_code ec;
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(options->port.value_or(0)));
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::fprintf(stderr, "orvanel-bridge: cannot listen on 127.0.0.1:%u: %s\n", options->port.value_or(0),
                 ec.message().c_str());
    return 1;
  }
  bridge->port = acceptor.local_endpoint().port();

  std::thread([bridge] {
    for (;;) {
      bridge->connections.wait_for_room();
      beast::error_code aec;
      tcp::socket socket(io);
      acceptor.accept(socket, aec);
      if (aec) {
        if (aec == asio::error::operation_aborted || aec == asio::error::bad_descriptor) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      socket.set_option(tcp::no_delay(true), aec);
      // Listed here, before the next wait for room counts the connections.
      auto connection = std::make_unique<Connection>(std::move(socket));
      connection->waiting =
          std::make_unique<Connections::Entry>(bridge->connections, connection->socket.native_handle());
      try {
        std::thread([bridge, c = std::move(connection)] { serve(*bridge, *c); }).detach();
      } catch (const std::system_error&) {
        // No thread to serve it: the connection is closed.
      }
    }
  }).detach();

  std::thread([bridge, stop_signals] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    bridge->loop.quit();
  }).detach();
  std::thread([bridge] {
    char buf[256];
    for (;;) {
      ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
    }
    bridge->loop.quit();
  }).detach();

  std::printf("http://127.0.0.1:%u/?token=%s\n", bridge->port, bridge->token.c_str());
  std::fflush(stdout);

  bridge->loop.run();
  lib::exit_handling();
  std::fflush(stdout);
  std::fflush(stderr);
  // Detached workers may still run: the process ends here without tearing down
  // the objects they use.
  std::_Exit(0);
}

}  // namespace orvanel::bridge
