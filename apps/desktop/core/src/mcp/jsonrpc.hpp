#pragma once
// JSON-RPC 2.0 messages as MCP carries them: requests, notifications, results and
// errors, one JSON object per message.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace orvanel::mcp {

// Objects keep their members in ascending byte order of their keys (std::map).
using Json = nlohmann::json;

// The error codes of JSON-RPC 2.0.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;

// A request id: a JSON integer or a JSON string, echoed back exactly.
class RequestId {
 public:
  RequestId() = default;
  explicit RequestId(std::int64_t n) : value_(n) {}
  explicit RequestId(std::string s) : value_(std::move(s)) {}

  bool is_number() const { return std::holds_alternative<std::int64_t>(value_); }
  bool is_string() const { return std::holds_alternative<std::string>(value_); }
  std::int64_t number() const { return std::get<std::int64_t>(value_); }
  const std::string& string() const { return std::get<std::string>(value_); }

  Json to_json() const;
  // Accepts an integer that fits 64 signed bits or a string; anything else is refused.
  static std::optional<RequestId> from_json(const Json& j);
  // For diagnostics: 7 or "abc".
  std::string display() const;

  friend bool operator==(const RequestId&, const RequestId&) = default;
  friend auto operator<=>(const RequestId&, const RequestId&) = default;

 private:
  std::variant<std::int64_t, std::string> value_{std::int64_t{0}};
};

// The error member of an error response; `data` is left out when absent.
struct RpcError {
  int code = kInternalError;
  std::string message;
  std::optional<Json> data;

  Json to_json() const;
  static std::optional<RpcError> from_json(const Json& j);
};

struct Request {
  RequestId id;
  std::string method;
  std::optional<Json> params;  // absent when the message has none
};

struct Notification {
  std::string method;
  std::optional<Json> params;
};

struct Response {
  RequestId id;
  Json result;
};

// An error answer. The id is absent (JSON null) when the request's id could not be read.
struct ErrorResponse {
  std::optional<RequestId> id;
  RpcError error;
};

using Message = std::variant<Request, Notification, Response, ErrorResponse>;

// Why a line is not a message, and the error response it deserves: -32700 for text
// that is not JSON, -32600 for JSON that is not a JSON-RPC 2.0 message. `id` is the
// message's id when one could be read (so the peer can match the answer).
struct ParseFailure {
  std::optional<RequestId> id;
  RpcError error;
  // The text nests deeper than the JSON reader allows: whatever it answered can no
  // longer be told, so a peer that sends it cannot be followed any further.
  bool over_limit = false;
};

// Reads one message from its JSON text (one line, without the line feed), with the
// record engine's JSON reader: nothing nested deeper than 128 levels is built.
std::expected<Message, ParseFailure> parse_message(std::string_view text);

// Reads one message from a parsed JSON value.
std::expected<Message, ParseFailure> message_from_json(const Json& j);

// The message as a JSON object with "jsonrpc": "2.0".
Json message_to_json(const Message& m);

// Compact JSON text of the message, without a line feed. Never holds a raw line feed:
// control characters in strings are escaped, and invalid UTF-8 is replaced by U+FFFD.
std::string serialize_message(const Message& m);

// Compact JSON text of any value, with the same guarantees.
std::string dump_compact(const Json& j);

// Pretty JSON text: two spaces per level, ": " after keys, no final line feed.
std::string dump_pretty(const Json& j);

// The method of a request or notification, empty for responses.
std::string_view message_method(const Message& m);

}  // namespace orvanel::mcp
