#pragma once
// Server-sent event streams: one HTTP GET whose body is read as a text event
// stream while it arrives, reported as SseEvent values ("open", "message",
// "error", "close") to the stream's event sender until the body ends, a read
// fails or sse_close stops it. The core never reconnects a stream.
//
// Every stream has its own HTTP client (no cookie jar, no time-out), its own
// reader thread and one entry in the process-wide stream map under the id the
// interface chose. Nothing is written to disk and nothing is logged.
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "workspace/key_value.hpp"
#include "workspace/exchange.hpp"
#include "workspace/results.hpp"

namespace orvanel::sse {

// The sending end of a stream's event channel. Calling it never waits; a channel
// whose consumer has ended drops the event. Releasing the last copy closes it.
using SseSender = std::function<void(workspace::SseEvent)>;

// Why sse_connect failed; sse_error_message gives the text the interface shows.
struct SseError {
  struct Request { std::string error; };  // "request error: " + the HTTP client's text
  struct Tls { std::string error; };      // "TLS configuration error: " + the TLS step's text
  struct InvalidUrl { std::string error; };  // "invalid URL: " + the URL parser's text
  struct Status { unsigned code = 0; };   // "server returned HTTP " + code
  std::variant<Request, Tls, InvalidUrl, Status> value;
};
std::string sse_error_message(const SseError& e);

// The most text one stream keeps while waiting for the blank line that ends a
// block. Past it the stream reports an "error" event and closes.
inline constexpr std::size_t kMaxPendingText = 16u * 1024 * 1024;
inline constexpr const char* kPendingTextTooLarge =
    "event stream block exceeds 16 MiB without an end (blank line); the stream was closed";

workspace::SseEvent new_sse_event(std::string id, std::string kind);
void send_sse_event(const SseSender& sender, workspace::SseEvent event);

// The request URL: `url` parsed as an absolute URL, with the enabled rows that
// have a key appended to its query in the form encoding. The error is the URL
// parser's text.
std::expected<std::string, std::string> sse_request_url(std::string_view url,
                                                        const std::vector<workspace::KeyValue>& query);

// The parser state one stream keeps from one read to the next: the text that
// does not yet form a complete block, plus the bytes of a character split across
// reads and a CR that may still be the first half of a CR LF pair.
class SsePending {
 public:
  // Adds one read's bytes and queues the events of every block they complete.
  // False when the pending text has grown past kMaxPendingText.
  bool feed(std::string_view bytes, const SseSender& sender, const std::string& id);
  // The body has ended: a held CR is a line end; the blocks it completes are
  // queued, and text without a closing blank line is dropped.
  void finish(const SseSender& sender, const std::string& id);

 private:
  void parse(const SseSender& sender, const std::string& id);
  std::string text_;        // line ends already turned into LF
  std::string utf8_tail_;   // the first bytes of a character the next read completes
  bool cr_held_ = false;
  std::size_t scanned_ = 0;  // text_ before this holds no blank line
};

// Opens the stream described by `spec` (templates, secrets, host rule and stored
// token resolved first) and returns once its head has arrived with a 2xx status.
// Then "open" has been queued and the reader runs on its own thread until the
// stream ends, queuing the messages, at most one "error", and "close" last. On
// failure nothing is queued and `sender` is released.
std::expected<void, SseError> sse_connect(const std::string& id, workspace::HttpRequestSpec spec, SseSender sender);

// Stops the stream under `id`, if any; its reader queues "close" as it ends. A
// stream still waiting for its head fails with "request error: request cancelled".
void sse_close(const std::string& id);

}  // namespace orvanel::sse
