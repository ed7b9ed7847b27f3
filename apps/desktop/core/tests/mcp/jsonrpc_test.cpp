/*
 * Checks the JSON-RPC layer of the MCP code from both sides. parse_message sorts a line into a
 * request, notification, response or error response. Otherwise it refuses the line with an error
 * that carries a code and whatever id could be recovered. serialize_message and dump_compact write
 * messages as single lines with sorted keys. The protocol tests then check version negotiation,
 * and that initialize params and results survive being written and read back.
 */
#include <gtest/gtest.h>

#include "mcp/mcp.hpp"

namespace orvanel::mcp {
namespace {

TEST(JsonRpc, ReadsRequestsNotificationsAndResponses) {
  auto r = parse_message(R"({"jsonrpc":"2.0","id":7,"method":"tools/list","params":{"cursor":"x"}})");
  ASSERT_TRUE(r);
  // get_if yields null when the line was read as something other than a Request, and the next
  // assert catches that.
  auto* req = std::get_if<Request>(&*r);
  ASSERT_NE(req, nullptr);
  EXPECT_EQ(req->id, RequestId(7));
  EXPECT_EQ(req->method, "tools/list");
  EXPECT_EQ(req->params->at("cursor"), "x");

  r = parse_message(R"({"jsonrpc":"2.0","id":"a-1","method":"ping"})");
  ASSERT_TRUE(r);
  req = std::get_if<Request>(&*r);
  ASSERT_NE(req, nullptr);
  EXPECT_EQ(req->id, RequestId(std::string("a-1")));
  // Absent params leave the optional empty rather than holding a JSON null.
  EXPECT_FALSE(req->params);

  // A line with a method but no id is read as a notification.
  r = parse_message(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  ASSERT_TRUE(r);
  EXPECT_TRUE(std::holds_alternative<Notification>(*r));

  r = parse_message(R"({"jsonrpc":"2.0","id":3,"result":{}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(std::get<Response>(*r).id, RequestId(3));

  // An error response may carry a null id, which comes back as an empty optional.
  r = parse_message(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"bad"}})");
  ASSERT_TRUE(r);
  auto& e = std::get<ErrorResponse>(*r);
  EXPECT_FALSE(e.id);
  EXPECT_EQ(e.error.code, -32700);
}

TEST(JsonRpc, RefusesWhatIsNotAMessage) {
  struct Case {
    const char* text;
    int code;
    std::optional<RequestId> id;
  };
  // Each refused line is paired with the expected code and the id the error should echo. A string
  // or integer id is recovered even when the rest of the message is invalid, while a fractional,
  // array or null id is not.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":)", kParseError, std::nullopt},
      {"not json", kParseError, std::nullopt},
      {"[]", kInvalidRequest, std::nullopt},
      {"42", kInvalidRequest, std::nullopt},
      {R"({"id":5,"method":"ping"})", kInvalidRequest, RequestId(5)},
      {R"({"jsonrpc":"1.0","id":"k","method":"ping"})", kInvalidRequest, RequestId(std::string("k"))},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", kInvalidRequest, std::nullopt},
      {R"({"jsonrpc":"2.0","id":[1],"method":"ping"})", kInvalidRequest, std::nullopt},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", kInvalidRequest, std::nullopt},
      {R"({"jsonrpc":"2.0","id":2,"method":5})", kInvalidRequest, RequestId(2)},
      {R"({"jsonrpc":"2.0","id":2,"method":"x","params":"p"})", kInvalidRequest, RequestId(2)},
      {R"({"jsonrpc":"2.0","id":2})", kInvalidRequest, RequestId(2)},
      {R"({"jsonrpc":"2.0","id":2,"result":1,"error":{"code":1,"message":"m"}})", kInvalidRequest, RequestId(2)},
  };
  for (const auto& c : cases) {
    auto r = parse_message(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().error.code, c.code) << c.text;
    EXPECT_EQ(r.error().id, c.id) << c.text;
    // The message must be present and must not carry the JSON library's own exception text.
    EXPECT_FALSE(r.error().error.message.empty());
    EXPECT_EQ(r.error().error.message.find("[json.exception"), std::string::npos);
  }
}

TEST(JsonRpc, WritesMessagesOnOneLine) {
  // Keys come out sorted and the embedded line feed is escaped, so the whole message stays on one
  // line.
  EXPECT_EQ(serialize_message(Response{RequestId(std::string("x")), Json{{"b", 1}, {"a", "l1\nl2"}}}),
            R"({"id":"x","jsonrpc":"2.0","result":{"a":"l1\nl2","b":1}})");
  // An error with no id writes an explicit null id, and an absent data field is left out entirely.
  EXPECT_EQ(serialize_message(ErrorResponse{std::nullopt, RpcError{kParseError, "bad", std::nullopt}}),
            R"({"error":{"code":-32700,"message":"bad"},"id":null,"jsonrpc":"2.0"})");
  EXPECT_EQ(serialize_message(ErrorResponse{RequestId(9), RpcError{kInvalidParams, "m", Json{{"k", 1}}}}),
            R"({"error":{"code":-32602,"data":{"k":1},"message":"m"},"id":9,"jsonrpc":"2.0"})");
  EXPECT_EQ(serialize_message(Notification{"notifications/initialized", std::nullopt}),
            R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  // Invalid UTF-8 never breaks the line: it is replaced.
  EXPECT_EQ(dump_compact(Json(std::string("a\xff") + "b")), "\"a\xEF\xBF\xBD" "b\"");
  // Large ids and string ids survive a round trip unchanged.
  auto big = parse_message(R"({"jsonrpc":"2.0","id":9007199254740993,"method":"ping"})");
  ASSERT_TRUE(big);
  EXPECT_EQ(serialize_message(Response{std::get<Request>(*big).id, Json::object()}),
            R"({"id":9007199254740993,"jsonrpc":"2.0","result":{}})");
}

TEST(Protocol, NegotiatesTheVersion) {
  // Versions the code knows are answered unchanged; an unknown, empty or space-padded one gets the
  // default answer.
  const std::pair<const char*, const char*> cases[] = {
      {"2024-11-05", "2024-11-05"}, {"2025-03-26", "2025-03-26"}, {"2025-06-18", "2025-06-18"},
      {"2025-11-25", "2025-11-25"}, {"2026-07-28", "2026-07-28"}, {"2024-10-07", "2025-11-25"},
      {"", "2025-11-25"},           {"2025-11-25 ", "2025-11-25"},
  };
  for (auto [asked, answered] : cases) EXPECT_EQ(negotiate_protocol_version(asked), answered) << asked;
}

TEST(Protocol, InitializeParamsAndResult) {
  auto p = initialize_request_params(Implementation{"Orvanel", "0.3.0"});
  EXPECT_EQ(dump_compact(p),
            R"({"capabilities":{},"clientInfo":{"name":"Orvanel","version":"0.3.0"},"protocolVersion":"2025-11-25"})");
  auto read = read_initialize_params(p);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->client_info.name, "Orvanel");
  // Params without protocolVersion, or no params at all, are refused.
  EXPECT_FALSE(read_initialize_params(Json{{"clientInfo", Json{{"name", "a"}, {"version", "1"}}}}));
  EXPECT_FALSE(read_initialize_params(std::nullopt));

  InitializeResult r{"2025-06-18", Json{{"tools", Json::object()}}, {"orvanel", "0.3.0"}, "hi"};
  auto back = read_initialize_result(r.to_json());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->server_info.version, "0.3.0");
  EXPECT_EQ(back->instructions, "hi");
  // A result naming a version the client does not know is refused on reading.
  r.protocol_version = "1999-01-01";
  EXPECT_FALSE(read_initialize_result(r.to_json()));
}

}  // namespace
}  // namespace orvanel::mcp
