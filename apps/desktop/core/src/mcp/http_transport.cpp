/*
 * Speaks MCP's streamable HTTP through libcurl. Each request gets a worker thread that POSTs it
 * and feeds the JSON or event-stream answer to `sink.message`; when no answer arrives, the id goes
 * to `sink.request_failed`. Notifications and replies are posted synchronously. Response headers
 * supply the session id, and the initialize answer supplies the protocol version; both are sent on
 * later exchanges. After "notifications/initialized", a GET stream listens for server messages.
 * `stop` sets `stopping_`, which aborts running transfers through the progress callback, joins the
 * workers, then ends the session with a bounded DELETE.
 */
#include "mcp/http_transport.hpp"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <curl/curl.h>
#include <list>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <system_error>
#include <thread>

#include "base/ascii.hpp"
#include "codec/codec.hpp"
#include "mcp/framing.hpp"

namespace orvanel::mcp {

namespace {

void global_init() {
  static std::once_flag once;
  // curl_global_init runs once per process.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The transport's threads never take SIGPIPE from a socket the server closed.
void hold_sigpipe() {
  // The signal mask is per thread, so every thread that performs a transfer calls this first.
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &block, nullptr);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Server-sent events: the data lines of each event, joined, handed on as one message.
class EventStream {
 public:
  using OnData = std::function<std::expected<void, std::string>(std::string_view)>;
  // Holds bytes up to the last line feed in `buffer_`, and the current event's data lines in
  // `data_`.
  explicit EventStream(OnData on_data) : on_data_(std::move(on_data)) {}
  // An error once a message broke a bound: the stream is then over.
  std::expected<void, std::string> feed(std::string_view bytes) {
    buffer_.append(bytes);
    std::size_t start = 0;
    std::expected<void, std::string> taken;
    for (;;) {
      auto nl = buffer_.find('\n', start);
      if (nl == std::string::npos) break;
      std::string_view line(buffer_.data() + start, nl - start);
      // A CR before the LF is stripped, so CRLF streams parse the same.
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      taken = on_line(line);
      start = nl + 1;
      // After an error, the rest of the buffered input is discarded along with the consumed lines.
      if (!taken) break;
    }
    buffer_.erase(0, start);
    // Also bounds an unfinished line, so a stream without line feeds cannot grow without limit.
    if (taken && buffer_.size() > kMaxMessageBytes) return std::unexpected(std::string(kMessageTooLarge));
    return taken;
  }
  // Flushes a final line without a line feed, then dispatches any pending event; errors are
  // ignored.
  void finish() {
    if (!buffer_.empty()) {
      (void)on_line(buffer_);
      buffer_.clear();
    }
    (void)on_line("");
  }

 private:
  std::expected<void, std::string> on_line(std::string_view line) {
    // A blank line ends an event. Data that is empty or only white space is not handed on.
    if (line.empty()) {
      std::expected<void, std::string> taken;
      if (has_data_ && !trim(data_).empty()) taken = on_data_(data_);
      data_.clear();
      has_data_ = false;
      return taken;
    }
    // Comment lines are ignored.
    if (line.front() == ':') return {};
    auto colon = line.find(':');
    std::string_view field = line.substr(0, colon);
    // A line without a colon is a field name with an empty value.
    std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (field == "data") {
      // Data lines join with line feeds: "data: a" then "data: b" gives "a\nb". Other fields such
      // as event and id are ignored.
      if (has_data_) data_.push_back('\n');
      data_.append(value);
      has_data_ = true;
      if (data_.size() > kMaxMessageBytes) return std::unexpected(std::string(kMessageTooLarge));
    }
    return {};
  }
  OnData on_data_;
  std::string buffer_;
  std::string data_;
  bool has_data_ = false;
};

class HttpTransport final : public Transport {
 public:
  explicit HttpTransport(HttpTransportOptions options) : options_(std::move(options)) { global_init(); }
  ~HttpTransport() override { stop(); }

  std::expected<void, std::string> start(Sink sink) override {
    sink_ = std::move(sink);
    return {};
  }

  std::expected<void, std::string> send(const Message& message) override {
    // Refuses new work once stopping has begun.
    if (stopping_) return std::unexpected(std::string("connection closed"));
    std::string body = serialize_message(message);
    if (const auto* request = std::get_if<Request>(&message)) {
      bool initialize = request->method == "initialize";
      RequestId id = request->id;
      std::lock_guard lock(workers_mutex_);
      // Finished workers are joined and dropped, so the list does not grow with each request.
      reap_locked();
      // Set by the worker as it finishes, so `reap_locked` only joins threads that will not block.
      auto done = std::make_shared<std::atomic<bool>>(false);
      try {
        std::thread t([this, body = std::move(body), id, initialize, done] {
          hold_sigpipe();
          post_request(body, id, initialize);
          *done = true;
        });
        workers_.push_back({std::move(t), done});
      } catch (const std::system_error& e) {
        return std::unexpected(std::string("thread failed: ") + e.what());
      }
      return {};
    }
    // Notifications and answers: sent before the caller goes on, so that they reach
    // the server in order ("notifications/initialized" before the next request).
    std::expected<void, std::string> outcome;
    try {
      // Capturing by reference is sound because the thread is joined before this frame ends. The
      // thread exists only to carry the blocked SIGPIPE mask.
      std::thread t([&] {
        hold_sigpipe();
        outcome = post_other(body);
      });
      t.join();
    } catch (const std::system_error& e) {
      return std::unexpected(std::string("thread failed: ") + e.what());
    }
    // The listening stream opens only after "initialized" was accepted.
    if (outcome && message_method(message) == "notifications/initialized") start_listening();
    return outcome;
  }

  void stop() override {
    std::call_once(stopped_, [this] {
      // Set first so that `on_progress` aborts transfers in flight and `send` refuses new ones.
      stopping_ = true;
      std::list<Worker> workers;
      {
        std::lock_guard lock(workers_mutex_);
        // Workers are taken out under the lock and joined outside it.
        workers.swap(workers_);
      }
      for (auto& w : workers)
        if (w.thread.joinable()) w.thread.join();
      // The DELETE is sent only when the server gave a session id.
      if (auto session = session_id()) {
        std::thread t([this] {
          hold_sigpipe();
          end_session();
        });
        t.join();
      }
    });
  }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  struct Exchange {
    HttpTransport* transport = nullptr;
    long status = 0;
    std::string content_type;
    bool decided = false;
    bool stream = false;
    std::string body;
    std::optional<EventStream> events;
    bool initialize = false;
    bool allow_stop = true;
    std::optional<std::string> broken;  // why the exchange was cut off, when a bound was broken
  };

  void reap_locked() {
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (*it->done) {
        if (it->thread.joinable()) it->thread.join();
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::optional<std::string> session_id() const {
    std::lock_guard lock(state_mutex_);
    return session_id_;
  }

  static size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* x = static_cast<Exchange*>(user);
    std::string_view line(data, size * n);
    // A status line resets the content type. The code is the three characters after the first
    // space: "HTTP/1.1 202 Accepted" gives 202.
    if (line.starts_with("HTTP/")) {
      // A new status line (after an interim answer): its own headers follow.
      x->content_type.clear();
      auto sp = line.find(' ');
      if (sp != std::string_view::npos)
        x->status = std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
      return size * n;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return size * n;
    std::string_view name = trim(line.substr(0, colon));
    std::string_view value = trim(line.substr(colon + 1));
    if (base::ascii_iequals(name, "content-type")) x->content_type = std::string(value);
    // Any exchange may set the session id, and the latest one wins.
    if (base::ascii_iequals(name, "mcp-session-id") && !value.empty()) {
      std::lock_guard lock(x->transport->state_mutex_);
      x->transport->session_id_ = std::string(value);
    }
    return size * n;
  }

  static size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* x = static_cast<Exchange*>(user);
    // Decided at the first body chunk. Only a 2xx event-stream is parsed as events; any other body
    // is buffered, so an error body can feed `status_text`.
    if (!x->decided) {
      x->decided = true;
      std::string type = base::ascii_lower(x->content_type);
      x->stream = type.starts_with("text/event-stream") && x->status >= 200 && x->status < 300;
      if (x->stream)
        x->events.emplace([x](std::string_view text) { return x->transport->deliver(text, x->initialize); });
    }
    if (x->stream) {
      if (auto taken = x->events->feed(std::string_view(data, size * n)); !taken) {
        x->broken = taken.error();
        // A short count makes curl end the transfer with a write error, and `perform` then reports
        // `broken`.
        return 0;  // ends the transfer
      }
    } else {
      if (x->body.size() + size * n > kMaxMessageBytes) {
        x->broken = kMessageTooLarge;
        return 0;
      }
      x->body.append(data, size * n);
    }
    return size * n;
  }

  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* x = static_cast<Exchange*>(user);
    // Nonzero aborts the transfer once stopping began, unless the exchange opted out.
    return x->allow_stop && x->transport->stopping_ ? 1 : 0;
  }

  static CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void* user) {
    auto* t = static_cast<HttpTransport*>(user);
    // A failed install fails the handshake as a certificate problem.
    return t->options_.install_tls(ssl_ctx) ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
  }

  // One exchange with the endpoint; the error is the HTTP client's text.
  std::expected<void, std::string> perform(const char* method, const std::string* body, bool event_stream_only,
                                           Exchange& x, long timeout_ms = 0) {
    CURL* e = curl_easy_init();
    if (!e) return std::unexpected(std::string("cannot create an HTTP transfer"));
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_slist* list = nullptr;
    auto add = [&](const std::string& h) { list = curl_slist_append(list, h.c_str()); };
    if (body) add("Content-Type: application/json");
    add(event_stream_only ? "Accept: text/event-stream" : "Accept: application/json, text/event-stream");
    {
      // Session id and protocol version are read under the lock, since other workers may set them.
      std::lock_guard lock(state_mutex_);
      if (session_id_) add("Mcp-Session-Id: " + *session_id_);
      if (protocol_version_) add("MCP-Protocol-Version: " + *protocol_version_);
    }
    for (const auto& [name, value] : options_.headers) add(name + ": " + value);
    x.transport = this;
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
    // No signals, because transfers run on several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_URL, options_.endpoint.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_USERAGENT, options_.user_agent.c_str());
    // An empty string accepts every encoding curl supports and decodes it.
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &x);
    // Progress must be on for the xferinfo callback, and with it stopping, to run.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &x);
    if (timeout_ms > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeout_ms);
    if (options_.install_tls) {
      // 0 turns off curl's cached CA store, so each handshake's context is set up afresh and
      // `install_tls` runs on it.
      curl_easy_setopt(e, CURLOPT_CA_CACHE_TIMEOUT, 0L);
      curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, on_ssl_ctx);
      curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, this);
    }
    if (options_.insecure) {
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L);
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    if (body) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, body->data());
    }
    // Used for DELETE; POST and GET follow from the body or its absence.
    if (std::string_view(method) != "POST" && std::string_view(method) != "GET")
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method);
    CURLcode rc = curl_easy_perform(e);
    long code = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
    if (code != 0) x.status = code;
    curl_easy_cleanup(e);
    // The header list must live until the transfer is cleaned up.
    curl_slist_free_all(list);
    if (x.events && !x.broken) x.events->finish();
    // A broken bound closes the whole connection through `sink.closed`, so ClientConnection fails
    // every pending request.
    if (x.broken) {
      if (sink_.closed) sink_.closed(*x.broken);
      return std::unexpected(*x.broken);
    }
    if (rc != CURLE_OK) {
      // An abort caused by `stop` reads as a closed connection, not as curl's abort text.
      if (stopping_ && x.allow_stop) return std::unexpected(std::string("connection closed"));
      std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
      return std::unexpected("HTTP request failed: " + text);
    }
    return {};
  }

  std::expected<void, std::string> deliver(std::string_view text, bool initialize) {
    // The initialize answer's protocolVersion is recorded before the message goes on, so later
    // exchanges carry it.
    if (initialize) {
      auto j = codec::json_document(text);
      if (j && j->is_object()) {
        auto result = j->find("result");
        if (result != j->end() && result->is_object()) {
          auto v = result->find("protocolVersion");
          if (v != result->end() && v->is_string()) {
            std::lock_guard lock(state_mutex_);
            protocol_version_ = v->get<std::string>();
          }
        }
      }
    }
    if (!sink_.message) return {};
    return sink_.message(text);
  }

  // A JSON body: one message or a batch of them.
  std::expected<void, std::string> deliver_body(const std::string& body, bool initialize) {
    if (trim(body).empty()) return {};
    auto j = codec::json_document(body);
    // A body that is not a JSON array goes on as it is. A batch is split into compact items, and
    // the first failure stops the rest.
    if (!j || !j->is_array()) return deliver(body, initialize);
    for (const auto& item : *j)
      if (auto taken = deliver(dump_compact(item), initialize); !taken) return taken;
    return {};
  }

  static std::string status_text(const Exchange& x) {
    std::string text = "HTTP status " + std::to_string(x.status);
    std::string_view detail = trim(x.body);
    if (!detail.empty()) {
      // At most 300 bytes of the trimmed body are added, e.g. "HTTP status 404: Not Found".
      if (detail.size() > 300) detail = detail.substr(0, 300);
      text += ": " + std::string(detail);
    }
    return text;
  }

  void post_request(const std::string& body, const RequestId& id, bool initialize) {
    Exchange x;
    x.initialize = initialize;
    auto done = perform("POST", &body, false, x);
    if (!done) {
      fail(id, done.error());
      return;
    }
    if (x.status >= 200 && x.status < 300) {
      if (!x.stream) (void)deliver_body(x.body, initialize);
      // When an answer was delivered, ClientConnection has already taken its pending entry and
      // ignores this failure. The failure only counts when no response came.
      fail(id, "the server ended its answer without a response");
      return;
    }
    // An error status may still carry the JSON-RPC error that answers the request.
    auto j = codec::json_document(x.body);
    // Delivered only when it names a request, so it can be matched to that request.
    if (j && j->is_object() && j->contains("error") && j->contains("id") && !(*j)["id"].is_null())
      (void)deliver(x.body, false);
    fail(id, status_text(x));
  }

  std::expected<void, std::string> post_other(const std::string& body) {
    Exchange x;
    auto done = perform("POST", &body, false, x);
    if (!done) return std::unexpected(done.error());
    // Any non-2xx status fails the send with the status text.
    if (x.status < 200 || x.status >= 300) return std::unexpected(status_text(x));
    if (!x.stream) return deliver_body(x.body, false);
    return {};
  }

  void start_listening() {
    std::lock_guard lock(workers_mutex_);
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
      // The GET runs until the server ends it or `stop` aborts it. Its messages reach the sink
      // with `initialize` false.
      std::thread t([this, done] {
        hold_sigpipe();
        Exchange x;
        (void)perform("GET", nullptr, true, x);
        *done = true;
      });
      workers_.push_back({std::move(t), done});
    } catch (const std::system_error&) {
      // Without the listening stream the session still works for requests.
    }
  }

  void end_session() {
    Exchange x;
    // Exempt from the stop abort so the DELETE can be sent; the 2000 ms timeout bounds how long
    // `stop` waits.
    x.allow_stop = false;
    (void)perform("DELETE", nullptr, false, x, 2000);
  }

  void fail(const RequestId& id, std::string description) {
    if (sink_.request_failed) sink_.request_failed(id, std::move(description));
  }

  HttpTransportOptions options_;
  Sink sink_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex state_mutex_;
  std::optional<std::string> session_id_;
  std::optional<std::string> protocol_version_;
  std::mutex workers_mutex_;
  std::list<Worker> workers_;
  std::once_flag stopped_;
};

}  // namespace

std::unique_ptr<Transport> http_transport(HttpTransportOptions options) {
  return std::make_unique<HttpTransport>(std::move(options));
}

}  // namespace orvanel::mcp
