/*
 * Tests McpTransport: the `transport` tag selects Stdio or Http, which need `command` and `url`
 * respectively. Args, env and tls default to empty. Both object and positional-array forms are
 * read, errors are reported as plain texts, and written values read back.
 */
#include <gtest/gtest.h>

#include "records_support.hpp"
#include "workspace/records.hpp"

namespace orvanel::workspace {
namespace {
using namespace testing;

// Returns "ok" on success, otherwise the error text; each input here is valid JSON, so parse does
// not throw.
std::string transport_error(std::string_view json) {
  auto r = read_mcp_transport(nlohmann::json::parse(json));
  return r ? std::string("ok") : r.error().text();
}

TEST(McpTransport, ReadsBothKinds) {
  auto t = value_ok<McpTransport>(R"({"transport":"stdio","command":"node"})");
  EXPECT_EQ(std::get<McpTransport::Stdio>(t.value), (McpTransport::Stdio{"node", {}, {}}));
  // An empty command still counts as present. "Command" and "name" are ignored, and env mixes
  // object and array rows.
  t = value_ok<McpTransport>(R"({"command":"","transport":"stdio","Command":"x","name":"n","args":["a","b"],
                                 "env":[{"key":"K","value":"V"},["L"]]})");
  auto& s = std::get<McpTransport::Stdio>(t.value);
  EXPECT_EQ(s.command, "");
  EXPECT_EQ(s.args, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(s.env, (std::vector<KeyValue>{{"K", "V", true}, {"L", "", true}}));
  t = value_ok<McpTransport>(R"({"transport":"http","url":"http://127.0.0.1:9/mcp","tls":{}})");
  EXPECT_EQ(std::get<McpTransport::Http>(t.value), (McpTransport::Http{"http://127.0.0.1:9/mcp", {}, {}}));
  // Array form: the tag, then command and args.
  t = value_ok<McpTransport>(R"(["stdio","npx",["-y","server"]])");
  EXPECT_EQ(std::get<McpTransport::Stdio>(t.value), (McpTransport::Stdio{"npx", {"-y", "server"}, {}}));
}

TEST(McpTransport, Errors) {
  // Tags and keys are case-sensitive, so "HTTP" and "Command" fail.
  const Case cases[] = {
      {R"({"transport":"stdio"})", "missing field `command`"},
      {R"({"transport":"http"})", "missing field `url`"},
      {R"({"transport":"stdio","Command":"x"})", "missing field `command`"},
      {R"({"command":"x"})", "missing field `transport`"},
      {R"([])", "missing field `transport`"},
      {R"({"transport":"HTTP"})", "unknown variant `HTTP`, expected `stdio` or `http`"},
      {R"({"transport":1})", "invalid type: integer `1`, expected variant identifier"},
      {R"("stdio")", "invalid type: string \"stdio\", expected internally tagged enum McpTransport"},
      {R"({"transport":"stdio","command":"x","args":null})", "invalid type: null, expected a sequence"},
      {R"({"transport":"stdio","command":"x","args":"a b"})", "invalid type: string \"a b\", expected a sequence"},
      {R"({"transport":"stdio","command":"x","args":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"transport":"stdio","command":"x","env":[{"value":"v"}]})", "missing field `key`"},
      {R"({"transport":"http","url":"u","tls":null})", "invalid type: null, expected struct TlsConfig"},
      {R"({"transport":"stdio","command":5})", "invalid type: integer `5`, expected a string"},
      {R"(["http"])", "invalid length 0, expected struct variant McpTransport::Http with 3 elements"},
      {R"(["stdio"])", "invalid length 0, expected struct variant McpTransport::Stdio with 3 elements"},
      {R"(["stdio","c",[],[],1])", "invalid length 4, expected 3 elements in sequence"},
      {R"(["http","u",[],{},1])", "invalid length 4, expected 3 elements in sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(transport_error(c.input), c.expected) << c.input;
}

TEST(McpTransport, WrittenFormReadsBack) {
  // Stdio with a disabled env row and Http with headers and tls must both read back equal.
  expect_round_trip(McpTransport{McpTransport::Stdio{"node", {"server.js", "--port", "0"}, {{"K", "V", false}}}});
  expect_round_trip(McpTransport{McpTransport::Http{"http://127.0.0.1:1/mcp", {{"A", "b", true}}, {"ca.pem"}}});
}

}  // namespace
}  // namespace orvanel::workspace
