// WebSocket sessions on Boost.Beast: one process-wide I/O thread runs every
// session's connect, reader and writer, so the two halves of a connection never
// run at the same time and need no lock of their own.
#include "websocket/websocket.hpp"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "engine/auth.hpp"
#include "engine/tls_identity.hpp"
#include "engine/transport.hpp"
#include "url/url.hpp"
#include "vars/expand.hpp"

namespace orvanel::websocket {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
using tcp = asio::ip::tcp;
using workspace::WsEvent;

asio::io_context& io() {
  static asio::io_context* ctx = [] {
    auto* c = new asio::io_context(1);
    // Never released: the thread serves sessions for the whole process.
    (void)new asio::executor_work_guard<asio::io_context::executor_type>(c->get_executor());
    std::thread([c] { c->run(); }).detach();
    return c;
  }();
  return *ctx;
}

struct WsCommand {
  bool close = false;
  std::string text;
};

// What the command channel reaches of a session: its writer, on the I/O thread.
class SessionIo {
 public:
  virtual ~SessionIo() = default;
  virtual void on_command(WsCommand c) = 0;
  virtual void on_channel_closed() = 0;
  // Ends a connect that has not opened yet (nothing once it has).
  virtual void cancel_connect() = 0;
  std::atomic<bool> writer_ended{false};
};

// The sending end of a session's command channel. The session map holds the only
// one; dropping it closes the channel, which ends the writer.
class CommandSender {
 public:
  explicit CommandSender(std::shared_ptr<SessionIo> s) : session_(std::move(s)) {}
  ~CommandSender() {
    asio::post(io(), [s = std::move(session_)] { s->on_channel_closed(); });
  }
  CommandSender(const CommandSender&) = delete;
  CommandSender& operator=(const CommandSender&) = delete;
  // False when the writer has ended: its receiving end is gone.
  bool send(WsCommand c) {
    if (session_->writer_ended) return false;
    asio::post(io(), [s = session_, c = std::move(c)]() mutable { s->on_command(std::move(c)); });
    return true;
  }
  const SessionIo* session() const { return session_.get(); }

 private:
  std::shared_ptr<SessionIo> session_;
};

class WsSessionMap {
 public:
  void insert(const std::string& id, std::unique_ptr<CommandSender> sender) {
    std::unique_ptr<CommandSender> earlier;  // its writer ends; its reader goes on
    std::lock_guard lock(mutex_);
    auto& slot = entries_[id];
    earlier = std::move(slot);
    slot = std::move(sender);
  }
  // A session that ends removes the entry only while it is still its own.
  void remove_own(const std::string& id, const SessionIo* own) {
    std::unique_ptr<CommandSender> gone;
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end() || it->second->session() != own) return;
    gone = std::move(it->second);
    entries_.erase(it);
  }
  bool send(const std::string& id, WsCommand c) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    return it != entries_.end() && it->second->send(std::move(c));
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<CommandSender>> entries_;
};

WsSessionMap& session_map() {
  static auto* map = new WsSessionMap;  // outlives the I/O thread's last handlers at exit
  return *map;
}

// The connects under way, by id, so that ws_close reaches them before they open.
class PendingConnects {
 public:
  void add(const std::string& id, std::shared_ptr<SessionIo> s) {
    std::lock_guard lock(mutex_);
    entries_.emplace(id, std::move(s));
  }
  void remove(const std::string& id, const SessionIo* own) {
    std::lock_guard lock(mutex_);
    auto [first, last] = entries_.equal_range(id);
    for (auto it = first; it != last; ++it) {
      if (it->second.get() == own) {
        entries_.erase(it);
        return;
      }
    }
  }
  void cancel(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto [first, last] = entries_.equal_range(id);
    for (auto it = first; it != last; ++it) asio::post(io(), [s = it->second] { s->cancel_connect(); });
  }

 private:
  std::mutex mutex_;
  std::multimap<std::string, std::shared_ptr<SessionIo>> entries_;
};

PendingConnects& pending_connects() {
  static auto* pending = new PendingConnects;
  return *pending;
}

// Where and how to connect, worked out before the I/O thread takes over.
struct Target {
  std::string host;         // for the resolver and the certificate check, no brackets
  bool host_is_ip = false;
  std::string port;
  std::string host_header;  // host, and ":port" when it is not the default
  std::string path;         // request target
  std::vector<std::pair<std::string, std::string>> headers;  // set on the handshake, in order
  bool tls = false;
  bool verify = true;
};

using ConnectResult = std::promise<std::expected<void, WsError>>;

template <class Stream>
class Session : public SessionIo, public std::enable_shared_from_this<Session<Stream>> {
 public:
  // `keep` holds what the stream's arguments refer to (the TLS context).
  template <class... Args>
  Session(std::string id, WsSender sender, Target target, std::shared_ptr<void> keep, Args&&... stream_args)
      : id_(std::move(id)), sender_(std::move(sender)), target_(std::move(target)), keep_(std::move(keep)),
        resolver_(io()), ws_(std::forward<Args>(stream_args)...) {}

  void start(std::shared_ptr<ConnectResult> result) {
    result_ = std::move(result);
    resolver_.async_resolve(target_.host, target_.port,
                            [self = this->shared_from_this()](beast::error_code ec, tcp::resolver::results_type r) {
                              self->on_resolve(ec, std::move(r));
                            });
  }

  void on_command(WsCommand c) override {
    if (writer_ended || close_requested_) return;  // commands behind a close are dropped
    if (c.close) {
      close_requested_ = true;
      if (!writing_) do_close();
      return;
    }
    queue_.push_back(std::move(c.text));
    if (!writing_) write_next();
  }

  void on_channel_closed() override {
    writer_ended = true;
    if (!writing_) queue_.clear();
  }

  void cancel_connect() override {
    if (!result_ || cancelled_) return;  // open already, or failed
    cancelled_ = true;
    beast::error_code ignored;
    resolver_.cancel();
    beast::get_lowest_layer(ws_).socket().close(ignored);  // the step under way ends aborted
  }

 private:
  void fail(const beast::error_code& ec) {
    sender_ = nullptr;
    result_->set_value(std::unexpected(WsError{WsError::Connect{ec.message()}}));
    result_.reset();
  }
  // A step that completes after ws_close still ends the connect.
  bool stopped() {
    if (!cancelled_) return false;
    if (result_) fail(asio::error::operation_aborted);
    return true;
  }

  void on_resolve(beast::error_code ec, tcp::resolver::results_type results) {
    if (stopped()) return;
    if (ec) return fail(ec);
    beast::get_lowest_layer(ws_).async_connect(
        results, [self = this->shared_from_this()](beast::error_code ec, const tcp::endpoint&) {
          self->on_connect(ec);
        });
  }

  void on_connect(beast::error_code ec) {
    if (stopped()) return;
    if (ec) return fail(ec);
    if constexpr (std::is_same_v<Stream, beast::ssl_stream<beast::tcp_stream>>) {
      SSL* ssl = ws_.next_layer().native_handle();
      if (!target_.host_is_ip) SSL_set_tlsext_host_name(ssl, target_.host.c_str());
      if (target_.verify) {
        if (target_.host_is_ip) X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), target_.host.c_str());
        else SSL_set1_host(ssl, target_.host.c_str());
      }
      ws_.next_layer().async_handshake(asio::ssl::stream_base::client,
                                       [self = this->shared_from_this()](beast::error_code ec) {
                                         if (self->stopped()) return;
                                         if (ec) return self->fail(ec);
                                         self->handshake();
                                       });
    } else {
      handshake();
    }
  }

  void handshake() {
    ws_.set_option(ws::stream_base::decorator([headers = target_.headers](ws::request_type& req) {
      for (const auto& [k, v] : headers) req.set(k, v);  // replaces every earlier value of the name
    }));
    ws_.async_handshake(response_, target_.host_header, target_.path,
                        [self = this->shared_from_this()](beast::error_code ec) { self->on_handshake(ec); });
  }

  void on_handshake(beast::error_code ec) {
    if (stopped()) return;
    if (ec == ws::error::upgrade_declined) {
      sender_ = nullptr;
      std::string text = "HTTP error: " + std::to_string(response_.result_int());
      if (!response_.reason().empty()) text += " " + std::string(response_.reason());
      result_->set_value(std::unexpected(WsError{WsError::Connect{std::move(text)}}));
      result_.reset();
      return;
    }
    if (ec) return fail(ec);
    session_map().insert(id_, std::make_unique<CommandSender>(this->shared_from_this()));
    WsEvent open;
    open.id = id_;
    open.kind = "open";
    send_ws_event(sender_, std::move(open));
    read_next();
    result_->set_value({});
    result_.reset();
  }

  void read_next() {
    ws_.async_read(buffer_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
      self->on_read(ec);
    });
  }

  void on_read(beast::error_code ec) {
    if (ec) {
      // Our own close suspends the read: the session ends when the close handshake has.
      if (close_requested_ && ec == asio::error::operation_aborted) {
        read_aborted_ = true;
        if (close_done_) finish({});
        return;
      }
      // A close frame from the server ends the session quietly; anything else is an error.
      finish(ec == ws::error::closed ? beast::error_code{} : ec);
      return;
    }
    WsEvent e;
    e.id = id_;
    e.kind = "message";
    std::string bytes = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    const bool text = ws_.got_text();
    e.data = text ? std::move(bytes) : engine::base64_standard(bytes);
    e.binary = !text;
    send_ws_event(sender_, std::move(e));
    read_next();
  }

  void finish(const beast::error_code& ec) {
    if (ec) {
      WsEvent e;
      e.id = id_;
      e.kind = "error";
      e.data = ec.message();
      send_ws_event(sender_, std::move(e));
    }
    session_map().remove_own(id_, this);
    WsEvent close;
    close.id = id_;
    close.kind = "close";
    send_ws_event(sender_, std::move(close));
    sender_ = nullptr;
  }

  void write_next() {
    writing_ = true;
    ws_.text(true);
    ws_.async_write(asio::buffer(queue_.front()), [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
      self->on_write(ec);
    });
  }

  void on_write(beast::error_code ec) {
    writing_ = false;
    queue_.pop_front();
    if (ec) writer_ended = true;  // a failed send ends the writer without a report
    if (writer_ended) {
      queue_.clear();
      return;
    }
    if (!queue_.empty()) write_next();
    else if (close_requested_) do_close();
  }

  void do_close() {
    writer_ended = true;
    queue_.clear();
    ws_.async_close(ws::close_code::normal, [self = this->shared_from_this()](beast::error_code) {
      self->close_done_ = true;  // answered, failed or cut off: either way the connection is over
      if (self->read_aborted_) self->finish({});
    });
  }

  std::string id_;
  WsSender sender_;
  Target target_;
  std::shared_ptr<void> keep_;
  tcp::resolver resolver_;
  ws::stream<Stream> ws_;
  ws::response_type response_;
  beast::flat_buffer buffer_;
  std::shared_ptr<ConnectResult> result_;
  std::deque<std::string> queue_;
  bool writing_ = false;
  bool close_requested_ = false;
  bool close_done_ = false;
  bool read_aborted_ = false;
  bool cancelled_ = false;  // ws_close came before the session opened
};

using PlainSession = Session<beast::tcp_stream>;
using TlsSession = Session<beast::ssl_stream<beast::tcp_stream>>;

std::expected<Target, WsError> make_target(const std::string& text, const std::vector<workspace::KeyValue>& rows) {
  auto invalid = [](std::string m) { return std::unexpected(WsError{WsError::InvalidRequest{"URL error: " + m}}); };
  auto url = url::parse(text);
  if (!url) return invalid(std::string(url.error().message()));
  if (url->scheme != "ws" && url->scheme != "wss") return invalid("URL scheme not supported: \"" + url->scheme + "\"");
  if (!url->host || url->host->text.empty()) return invalid("no host name in the URL");
  Target t;
  t.tls = url->scheme == "wss";
  t.host = std::string(url->host_text());
  if (url->host->kind == url::HostKind::Ipv6) t.host = t.host.substr(1, t.host.size() - 2);
  t.host_is_ip = url->host->kind == url::HostKind::Ipv4 || url->host->kind == url::HostKind::Ipv6;
  t.port = std::to_string(url->port_or_default().value_or(t.tls ? 443 : 80));
  t.host_header = url->host_and_port();
  t.path = url->path_and_query();
  if (t.path.empty()) t.path = "/";
  for (const auto& row : rows) {
    if (!row.enabled || row.key.empty()) continue;
    if (!engine::check_wire_headers({{row.key, row.value, false}})) continue;  // skipped without a report
    t.headers.emplace_back(row.key, row.value);
  }
  return t;
}

}  // namespace

std::string ws_error_message(const WsError& e) {
  struct V {
    std::string operator()(const WsError::Connect& x) const { return "websocket error: " + x.error; }
    std::string operator()(const WsError::InvalidRequest& x) const { return "invalid request: " + x.error; }
    std::string operator()(const WsError::Tls& x) const { return x.message; }
    std::string operator()(const WsError::NoSuchConnection&) const { return "no such connection"; }
  };
  return std::visit(V{}, e.value);
}

void send_ws_event(const WsSender& sender, workspace::WsEvent event) {
  if (sender) sender(std::move(event));
}

namespace {

// Starts the session on the I/O thread and waits for its connect, which ws_close of
// the id may end meanwhile.
template <class S>
std::expected<void, WsError> run_connect(const std::string& id, const std::shared_ptr<S>& session,
                                         const std::shared_ptr<ConnectResult>& result) {
  auto done = result->get_future();
  pending_connects().add(id, session);
  asio::post(io(), [session, result] { session->start(result); });
  auto outcome = done.get();
  pending_connects().remove(id, session.get());
  return outcome;
}

}  // namespace

std::expected<void, WsError> ws_connect(const std::string& id, const std::string& url,
                                        const std::vector<workspace::KeyValue>& headers,
                                        const workspace::TlsConfig& tls, WsSender sender) {
  auto target = make_target(url, headers);
  if (!target) return std::unexpected(target.error());

  // The session's own settings, else the host rule; vault references are read.
  static const std::map<std::string, std::string> kNoVars;
  workspace::TlsConfig chosen = vars::resolve_tls_config(vars::host_tls_for_url(tls, url), kNoVars);
  auto own = engine::ws_tls_config(chosen);
  if (!own) return std::unexpected(WsError{WsError::Tls{engine::engine_error_message(own.error())}});
  target->verify = !chosen.insecure_skip_verify;

  auto result = std::make_shared<ConnectResult>();
  if (target->tls) {
    std::shared_ptr<asio::ssl::context> ctx;
    if (*own) {
      SSL_CTX_up_ref(own->value().get());
      ctx = std::make_shared<asio::ssl::context>(own->value().get());
    } else {
      // The client's defaults: the system's roots, server certificates checked.
      ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
      beast::error_code ec;
      ctx->set_default_verify_paths(ec);
      ctx->set_verify_mode(asio::ssl::verify_peer, ec);
    }
    auto session = std::make_shared<TlsSession>(id, std::move(sender), std::move(*target), ctx, io(), *ctx);
    return run_connect(id, session, result);
  }
  auto session = std::make_shared<PlainSession>(id, std::move(sender), std::move(*target), nullptr, io());
  return run_connect(id, session, result);
}

std::expected<void, WsError> ws_send(const std::string& id, std::string message) {
  if (!session_map().send(id, WsCommand{false, std::move(message)}))
    return std::unexpected(WsError{WsError::NoSuchConnection{}});
  return {};
}

void ws_close(const std::string& id) {
  pending_connects().cancel(id);
  (void)session_map().send(id, WsCommand{true, {}});
}

}  // namespace orvanel::websocket
