/*
 * Turns JSON-RPC 2.0 text into the Message variant and back. parse_message runs the codec's JSON
 * reader and hands the value to message_from_json, which reads the id first, then the version,
 * then picks the kind by which of method, result or error is present. Each refusal becomes a
 * ParseFailure holding an RpcError; message_to_json and serialize_message go the other way.
 */
#include "mcp/jsonrpc.hpp"

#include <limits>

#include "codec/codec.hpp"

namespace orvanel::mcp {

namespace {

// Builds the -32600 failure; callers pass an id only once they have read one, so the error answer
// can name the request.
ParseFailure invalid_request(std::optional<RequestId> id, std::string message) {
  return ParseFailure{std::move(id), RpcError{kInvalidRequest, std::move(message), std::nullopt}};
}

}  // namespace

Json RequestId::to_json() const {
  if (is_number()) return Json(number());
  return Json(string());
}

std::optional<RequestId> RequestId::from_json(const Json& j) {
  if (j.is_string()) return RequestId(j.get<std::string>());
  // The JSON library stores non-negative integers as unsigned, so unsigned ones are accepted only
  // up to the int64 maximum; 9223372036854775808 is refused rather than wrapping to a negative id,
  // and floats or bools fall through to the refusal.
  if (j.is_number_integer() && !j.is_number_unsigned()) return RequestId(j.get<std::int64_t>());
  if (j.is_number_unsigned()) {
    auto u = j.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return RequestId(static_cast<std::int64_t>(u));
  }
  return std::nullopt;
}

std::string RequestId::display() const {
  if (is_number()) return std::to_string(number());
  // Strings go through JSON encoding, so they show quoted and escaped and 7 stays distinct from
  // "7".
  return dump_compact(Json(string()));
}

Json RpcError::to_json() const {
  Json j = Json::object();
  j["code"] = code;
  j["message"] = message;
  if (data) j["data"] = *data;
  return j;
}

std::optional<RpcError> RpcError::from_json(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  auto code = j.find("code");
  auto message = j.find("message");
  if (code == j.end() || !code->is_number_integer()) return std::nullopt;
  if (message == j.end() || !message->is_string()) return std::nullopt;
  // An unsigned code is read as such: past the signed range it would wrap.
  constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<int>::max());
  if (code->is_number_unsigned() && code->get<std::uint64_t>() > kLargest) return std::nullopt;
  auto c = code->get<std::int64_t>();
  // Signed codes outside int, such as -2147483649, are refused as well.
  if (c < std::numeric_limits<int>::min() || c > std::numeric_limits<int>::max()) return std::nullopt;
  RpcError e{static_cast<int>(c), message->get<std::string>(), std::nullopt};
  // data is kept whatever its JSON type, null included.
  if (auto d = j.find("data"); d != j.end()) e.data = *d;
  return e;
}

std::expected<Message, ParseFailure> parse_message(std::string_view text) {
  auto j = codec::json_document(text);
  if (!j) {
    // Nesting failures are recognised by the reader's message, so the caller can stop following
    // the peer; no id is set because the text could not be read.
    bool over_limit = j.error().message == codec::kRecursionLimitExceeded;
    return std::unexpected(ParseFailure{
        std::nullopt, RpcError{kParseError, "parse error: " + j.error().text(), std::nullopt}, over_limit});
  }
  return message_from_json(*j);
}

std::expected<Message, ParseFailure> message_from_json(const Json& j) {
  if (j.is_array()) return std::unexpected(invalid_request(std::nullopt, "batch messages are not supported"));
  if (!j.is_object()) return std::unexpected(invalid_request(std::nullopt, "a message must be a JSON object"));

  // The id first, so that a refusal can still be matched to its request.
  std::optional<RequestId> id;
  // These flags separate three cases: no id (a notification), an explicit null, and a readable id.
  bool has_id = false;
  bool null_id = false;
  if (auto it = j.find("id"); it != j.end()) {
    has_id = true;
    if (it->is_null()) {
      null_id = true;
    } else {
      id = RequestId::from_json(*it);
      // An id of another type, such as a float or an object, cannot be echoed, so the refusal
      // carries no id.
      if (!id) return std::unexpected(invalid_request(std::nullopt, "id must be an integer or a string"));
    }
  }

  auto version = j.find("jsonrpc");
  if (version == j.end() || !version->is_string() || version->get<std::string>() != "2.0")
    return std::unexpected(invalid_request(id, "jsonrpc must be \"2.0\""));

  auto method = j.find("method");
  if (method != j.end()) {
    if (!method->is_string()) return std::unexpected(invalid_request(id, "method must be a string"));
    std::optional<Json> params;
    if (auto p = j.find("params"); p != j.end()) {
      if (!p->is_object() && !p->is_array())
        return std::unexpected(invalid_request(id, "params must be an object or an array"));
      params = *p;
    }
    // A null id on a method is refused only after params is checked, so a bad params reports its
    // own reason first.
    if (null_id) return std::unexpected(invalid_request(std::nullopt, "id must be an integer or a string"));
    if (!has_id) return Notification{method->get<std::string>(), std::move(params)};
    return Request{*id, method->get<std::string>(), std::move(params)};
  }

  auto result = j.find("result");
  auto error = j.find("error");
  // Exactly one of result and error must be present; both or neither fall through to the final
  // refusal.
  if (result != j.end() && error == j.end()) {
    // A result with a null or missing id cannot be matched to a request.
    if (!id) return std::unexpected(invalid_request(std::nullopt, "a response needs an id"));
    return Response{*id, *result};
  }
  if (error != j.end() && result == j.end()) {
    auto e = RpcError::from_json(*error);
    if (!e) return std::unexpected(invalid_request(id, "error must hold an integer code and a string message"));
    // An error response may have no id; this is how a peer answers a request whose id it could not
    // read.
    return ErrorResponse{id, std::move(*e)};
  }
  return std::unexpected(invalid_request(id, "a message needs a method, a result or an error"));
}

Json message_to_json(const Message& m) {
  Json j = Json::object();
  j["jsonrpc"] = "2.0";
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Request>) {
          j["id"] = v.id.to_json();
          j["method"] = v.method;
          if (v.params) j["params"] = *v.params;
        } else if constexpr (std::is_same_v<T, Notification>) {
          j["method"] = v.method;
          if (v.params) j["params"] = *v.params;
        } else if constexpr (std::is_same_v<T, Response>) {
          j["id"] = v.id.to_json();
          j["result"] = v.result;
        } else {
          j["id"] = v.id ? v.id->to_json() : Json(nullptr);
          j["error"] = v.error.to_json();
        }
      },
      m);
  return j;
}

std::string dump_compact(const Json& j) {
  // An indent of -1 gives a single line, and the replace handler keeps the dump from throwing on
  // bad UTF-8.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump_pretty(const Json& j) {
  return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string serialize_message(const Message& m) {
  return dump_compact(message_to_json(m));
}

std::string_view message_method(const Message& m) {
  if (auto r = std::get_if<Request>(&m)) return r->method;
  if (auto n = std::get_if<Notification>(&m)) return n->method;
  // Responses and error responses give an empty view; the view points into m and is valid only
  // while m lives.
  return {};
}

}  // namespace orvanel::mcp
