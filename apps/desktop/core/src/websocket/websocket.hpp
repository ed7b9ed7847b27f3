#pragma once
// WebSocket sessions: the interface opens one with a URL, header rows and TLS
// settings, sends text messages on it and closes it; everything received is
// reported as WsEvent values ("open", "message", "error", "close") to the
// session's event sender. The core never reconnects and sends only text frames;
// received text and binary messages are both reported (binary in base64).
//
// Sessions run on one I/O thread of this unit. Each has a writer (fed through a
// command channel whose only sending end is the session's entry in the
// process-wide session map), a reader, and its event sender. Nothing is written
// to disk and nothing is logged.
#include <expected>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "workspace/key_value.hpp"
#include "workspace/results.hpp"
#include "workspace/tls_config.hpp"

namespace orvanel::websocket {

// The sending end of a session's event channel. Calling it never waits; a channel
// whose consumer has ended drops the event. Releasing the last copy closes it.
using WsSender = std::function<void(workspace::WsEvent)>;

// Why a WebSocket command failed; ws_error_message gives the text the interface shows.
struct WsError {
  struct Connect { std::string error; };         // "websocket error: " + the client's text
  struct InvalidRequest { std::string error; };  // "invalid request: " + the client's text
  struct Tls { std::string message; };           // the TLS set-up error's text, as it stands
  struct NoSuchConnection {};                    // "no such connection"
  std::variant<Connect, InvalidRequest, Tls, NoSuchConnection> value;
};
std::string ws_error_message(const WsError& e);

void send_ws_event(const WsSender& sender, workspace::WsEvent event);

// Connects and performs the opening handshake, then registers the session under
// `id` (replacing, without closing, an earlier session under it), queues "open"
// and starts its reader and writer. TLS settings: `tls`, or when it sets nothing
// the host rule matching the URL's host. On failure nothing is queued and
// `sender` is released. Blocks until the session is open or has failed.
std::expected<void, WsError> ws_connect(const std::string& id, const std::string& url,
                                        const std::vector<workspace::KeyValue>& headers,
                                        const workspace::TlsConfig& tls, WsSender sender);

// Queues `message` as one text frame; NoSuchConnection when the id has no session
// or its writer has ended. Never waits for the network.
std::expected<void, WsError> ws_send(const std::string& id, std::string message);

// Asks the session to close (a close frame after the messages queued before it).
// A connect under the id that has not opened yet ends at once: it fails with
// "websocket error: Operation canceled" and its socket is closed. An unknown id
// changes nothing. The session reports "close" once its connection ends.
void ws_close(const std::string& id);

}  // namespace orvanel::websocket
