/*
 * Checks the pure result helpers. tool_json_result renders a document as sorted, indented JSON in
 * one text item, or fails when the document cannot be serialized. server_instructions and
 * server_information build the texts of the initialize handshake. workspace_relative_path maps a
 * path to one relative to the workspace root.
 */
#include <gtest/gtest.h>

#include "mcp_server/results.hpp"

namespace orvanel::mcp_server {
namespace {

TEST(ToolResults, PrettyJsonInOneTextItem) {
  // The input mixes key order, empty containers, a control character, tab, quote, backslash, a
  // non-ASCII letter and a slash. The output sorts keys, indents by two, keeps empty containers
  // inline, escapes only the control characters, quote and backslash, and leaves é as raw UTF-8
  // and / unescaped.
  auto r = tool_json_result(Json::parse(R"({"b":1,"a":[],"c":{},"d":[{"e":"t\u0001\t\"\\\u00e9/"}, null]})"));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->is_error);
  EXPECT_EQ(r->text,
            "{\n"
            "  \"a\": [],\n"
            "  \"b\": 1,\n"
            "  \"c\": {},\n"
            "  \"d\": [\n"
            "    {\n"
            "      \"e\": \"t\\u0001\\t\\\"\\\\\xC3\xA9/\"\n"
            "    },\n"
            "    null\n"
            "  ]\n"
            "}");
  // to_json wraps the text as one content item of type text with isError false.
  EXPECT_EQ(r->to_json().dump(),
            R"({"content":[{"text":)" + Json(r->text).dump() + R"(,"type":"text"}],"isError":false})");
  // A lone 0xFF byte is not valid UTF-8, so serializing fails with internal error -32603 and a
  // message starting "serialize: ".
  auto bad = tool_json_result(Json(std::string("\xff")));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, -32603);
  EXPECT_EQ(bad.error().message.rfind("serialize: ", 0), 0u);
}

TEST(ToolResults, ServerInformation) {
  const std::string base =
      "Orvanel exposes your open API workspace. Use list_workspace to browse requests, get_request to inspect one, "
      "list_environments to see variables, and run_request to send a request and read the response. Secrets are "
      "redacted and scripts do not run.";
  const std::string authoring =
      " Authoring tools (create_request/create_folder/create_environment/set_environment_value) are enabled.";
  EXPECT_EQ(authoring.size(), 101u);
  // True (read-only) gives the base text alone; false appends the authoring sentence.
  EXPECT_EQ(server_instructions(true), base);
  EXPECT_EQ(server_instructions(false), base + authoring);
  auto info = server_information(true).to_json();
  // protocolVersion is removed so the comparison does not depend on its value.
  info.erase("protocolVersion");
  EXPECT_EQ(info.dump(), R"({"capabilities":{"tools":{}},"instructions":")" + base +
                             R"(","serverInfo":{"name":"orvanel","version":"0.3.0"}})");
}

TEST(ToolResults, WorkspaceRelativePaths) {
  struct Case {
    const char *root, *path, *want;
  };
  // Cases cover these rules. A root with or without a trailing slash equal to the path gives "".
  // /wsx is not under /ws, because matching goes by whole components. A path outside the root, or
  // a root deeper than the path, comes back unchanged. Extra separators right after the root are
  // dropped but "." segments stay. Relative roots work. An invalid byte becomes U+FFFD.
  const Case cases[] = {
      {"/ws", "/ws/api/users/get.request.yaml", "api/users/get.request.yaml"},
      {"/ws", "/ws", ""},
      {"/ws/", "/ws", ""},
      {"/ws", "/ws/", ""},
      {"/ws", "/wsx/a.request.yaml", "/wsx/a.request.yaml"},
      {"/ws", "/other/a.request.yaml", "/other/a.request.yaml"},
      {"/ws/a", "/ws", "/ws"},
      {"/ws", "/ws//api/./x.request.yaml", "api/./x.request.yaml"},
      {"/ws", "/ws/./api", "api"},
      {"ws", "ws/a", "a"},
      {"/ws", "ws/a", "ws/a"},
      {"/ws", "/ws/b\xff.request.yaml", "b\xEF\xBF\xBD.request.yaml"},
  };
  for (const auto& c : cases) EXPECT_EQ(workspace_relative_path(c.root, c.path), c.want) << c.root << " " << c.path;
}

}  // namespace
}  // namespace orvanel::mcp_server
