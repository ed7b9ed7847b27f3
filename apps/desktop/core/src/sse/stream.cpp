// Opening a stream, its reader thread, and the process-wide map of live streams.
#include <memory>
#include <thread>

#include "engine/body.hpp"
#include "engine/cancel.hpp"
#include "engine/engine.hpp"
#include "engine/transport.hpp"
#include "sse/sse.hpp"
#include "url/url.hpp"

namespace orvanel::sse {
namespace {

using engine::CancelRegistry;
using engine::CancelToken;
using engine::EngineError;

// Stream id -> the stop handle of the stream that holds the id. A newer stream
// under an id replaces the entry without stopping the earlier one, and a stream
// that ends removes the entry only while it is still its own.
CancelRegistry& session_map() {
  static auto* map = new CancelRegistry;  // outlives reader threads still running at exit
  return *map;
}

// The HTTP client's own text, without the engine's display prefix.
std::string client_text(const EngineError& e) {
  if (const auto* r = std::get_if<EngineError::Request>(&e.value)) return r->error;
  return engine::engine_error_message(e);
}

struct Reader {
  std::string id;
  engine::WireClient client;
  std::optional<engine::WireStream> stream;
  CancelToken stop;
  SseSender sender;
};

void sse_reader_task(std::unique_ptr<Reader> r) {
  SsePending pending;
  for (;;) {
    auto chunk = r->stream->next(&r->stop);
    if (!chunk) {
      if (!chunk.error().is<EngineError::Cancelled>()) {
        auto e = new_sse_event(r->id, "error");
        e.data = client_text(chunk.error());
        send_sse_event(r->sender, std::move(e));
      }
      break;
    }
    if (!*chunk) {
      pending.finish(r->sender, r->id);
      break;
    }
    if (!pending.feed(**chunk, r->sender, r->id)) {
      auto e = new_sse_event(r->id, "error");
      e.data = kPendingTextTooLarge;
      send_sse_event(r->sender, std::move(e));
      break;
    }
  }
  r->stream.reset();  // ends the transfer before the stream is reported closed
  session_map().unregister_request(r->id, r->stop);
  send_sse_event(r->sender, new_sse_event(r->id, "close"));
}

}  // namespace

std::string sse_error_message(const SseError& e) {
  struct V {
    std::string operator()(const SseError::Request& x) const { return "request error: " + x.error; }
    std::string operator()(const SseError::Tls& x) const { return "TLS configuration error: " + x.error; }
    std::string operator()(const SseError::InvalidUrl& x) const { return "invalid URL: " + x.error; }
    std::string operator()(const SseError::Status& x) const { return "server returned HTTP " + std::to_string(x.code); }
  };
  return std::visit(V{}, e.value);
}

std::expected<std::string, std::string> sse_request_url(std::string_view url,
                                                        const std::vector<workspace::KeyValue>& query) {
  auto parsed = url::parse(url);
  if (!parsed) return std::unexpected(std::string(parsed.error().message()));
  parsed->append_query_pairs(engine::enabled_pairs(query));
  return parsed->href();
}

std::expected<void, SseError> sse_connect(const std::string& id, workspace::HttpRequestSpec spec, SseSender sender) {
  workspace::HttpRequestSpec resolved = engine::resolve_for_sending(std::move(spec));

  auto url = sse_request_url(resolved.url, resolved.query);
  if (!url) return std::unexpected(SseError{SseError::InvalidUrl{url.error()}});

  engine::WireClientConfig config;  // default redirects, no time-out, no cookie jar
  config.tls = engine::tls_settings(resolved.tls);
  if (auto tls = engine::TlsMaterial::prepare(config.tls); !tls)
    return std::unexpected(SseError{SseError::Tls{engine::engine_error_message(tls.error())}});
  auto client = engine::WireClient::build(std::move(config));
  if (!client) return std::unexpected(SseError{SseError::Request{client_text(client.error())}});

  engine::WireRequest request;
  request.method = "GET";
  request.url = *url;
  request.headers.push_back({"Accept", "text/event-stream", false});
  for (auto& [k, v] : engine::enabled_pairs(resolved.headers)) request.headers.push_back({k, v, false});
  if (auto h = engine::auth_header(resolved.auth)) request.headers.push_back({h->first, h->second, true});

  // Registered before the request leaves: sse_close of the id also ends a stream
  // whose server has not answered yet.
  auto reader = std::make_unique<Reader>(Reader{id, std::move(*client), std::nullopt, CancelToken(), {}});
  reader->stop = session_map().register_request(id);
  auto failed = [&](SseError e) {
    session_map().unregister_request(id, reader->stop);
    return std::unexpected(std::move(e));
  };
  auto stream = reader->client.open(request, &reader->stop);
  if (!stream) return failed(SseError{SseError::Request{client_text(stream.error())}});
  const unsigned status = stream->status();
  if (status < 200 || status > 299) return failed(SseError{SseError::Status{status}});
  reader->stream.emplace(std::move(*stream));

  send_sse_event(sender, new_sse_event(id, "open"));
  reader->sender = std::move(sender);
  std::thread(sse_reader_task, std::move(reader)).detach();
  return {};
}

void sse_close(const std::string& id) { session_map().cancel_request(id); }

}  // namespace orvanel::sse
