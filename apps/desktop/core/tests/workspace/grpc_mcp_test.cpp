/*
 * Tests gRPC and MCP request configs through YAML, JSON values and the writers. Blank input gives
 * an empty config, and the writers always emit every key, nested tls included. An absent config
 * writes as JSON null, distinct from an empty one. Unknown keys are ignored. Errors carry field
 * paths with positions. The positional-array forms and the field-id lookups for both configs are
 * checked too.
 */
#include <gtest/gtest.h>

#include "records_support.hpp"
#include "workspace/records.hpp"

namespace orvanel::workspace {
namespace {
using namespace testing;

// All eight gRPC keys are written, including the nested tls block with its five keys, even when
// empty.
const char* const kEmptyGrpcJson =
    R"({"target":"","source":"","protoFiles":[],"service":"","method":"","message":"","metadata":[],)"
    R"("tls":{"caCertPath":"","clientCertPath":"","clientKeyPath":"","clientCertPassword":"","insecureSkipVerify":false}})";
const char* const kEmptyMcpJson = R"({"transport":"","command":"","args":[],"env":[],"tool":"","arguments":""})";

TEST(GrpcMcpConfig, EmptyAndPartialSettingsAreWrittenInFull) {
  for (const char* blank : {"", "{}\n", "---\n"}) {
    EXPECT_EQ(yaml_ok<GrpcConfig>(blank), GrpcConfig{}) << blank;
    EXPECT_EQ(yaml_ok<McpConfig>(blank), McpConfig{}) << blank;
  }
  EXPECT_EQ(write_grpc_config_json(GrpcConfig{}), kEmptyGrpcJson);
  EXPECT_EQ(write_mcp_config_json(McpConfig{}), kEmptyMcpJson);
  EXPECT_EQ(write_grpc_config_json(std::nullopt), "null");
  EXPECT_EQ(write_mcp_config_json(std::nullopt), "null");
  // An empty config must never look like no config.
  EXPECT_NE(write_mcp_config_json(McpConfig{}), write_mcp_config_json(std::nullopt));

  // `command` is not a gRPC field, so it is skipped without error.
  auto g = yaml_ok<GrpcConfig>("target: localhost:50051\ncommand: ls\n");
  EXPECT_EQ(g.target, "localhost:50051");
  EXPECT_EQ(write_grpc_config_yaml(g),
            "target: localhost:50051\nsource: ''\nprotoFiles: []\nservice: ''\nmethod: ''\nmessage: ''\n"
            "metadata: []\ntls:\n  caCertPath: ''\n  clientCertPath: ''\n  clientKeyPath: ''\n"
            "  clientCertPassword: ''\n  insecureSkipVerify: false\n");
  // The unquoted env value 1 is read as the string "1" and written back quoted. '42' stays quoted
  // so it reads back as text, and `arguments` is kept verbatim without being checked as JSON.
  auto m = yaml_ok<McpConfig>("transport: sse\nargs:\n- -y\n- '42'\nenv:\n- key: A\n  value: 1\narguments: '{not json'\n");
  EXPECT_EQ(m, (McpConfig{"sse", "", {"-y", "42"}, {{"A", "1", true}}, "", "{not json"}));
  EXPECT_EQ(write_mcp_config_yaml(m),
            "transport: sse\ncommand: ''\nargs:\n- -y\n- '42'\nenv:\n- key: A\n  value: '1'\n  enabled: true\n"
            "tool: ''\narguments: '{not json'\n");
  expect_round_trip(m);
  // A multi-line message and a disabled metadata row must survive the round trip.
  expect_round_trip(GrpcConfig{"h:1", "other", {"a.proto"}, "S", "M", "{\n  \"a\": [1, 2]\n}\n",
                               {{"k", "v", false}}, TlsConfig{"ca", "", "", "PEM\nLINES\n", "", "pw", "r", true}});
}

TEST(GrpcMcpConfig, Errors) {
  const Case grpc[] = {
      {"target: a\ntarget: b\n", "duplicate field `target`"},
      {"protoFiles: ~\n", "protoFiles: invalid type: unit value, expected a sequence at line 1 column 13"},
      {"protoFiles:\n- [a]\n", "protoFiles[0]: invalid type: sequence, expected a string at line 2 column 3"},
      {"metadata:\n- value: x\n", "metadata[0]: missing field `key` at line 2 column 3"},
      {"tls: ~\n", "tls: invalid type: unit value, expected struct TlsConfig at line 1 column 6"},
      {"5\n", "invalid type: integer `5`, expected struct GrpcConfig"},
      {"~\n", "invalid type: unit value, expected struct GrpcConfig"},
  };
  for (const auto& c : grpc) EXPECT_EQ(yaml_error<GrpcConfig>(c.input), c.expected) << c.input;
  const Case mcp[] = {
      {"args: ~\n", "args: invalid type: unit value, expected a sequence at line 1 column 7"},
      {"tool: a\ntool: b\n", "duplicate field `tool`"},
      {"[a]\n", "invalid type: sequence, expected struct McpConfig"},
  };
  for (const auto& c : mcp) EXPECT_EQ(yaml_error<McpConfig>(c.input), c.expected) << c.input;
  // A key with no value reads as an empty list, while an explicit `~` is refused (see the first
  // mcp case).
  EXPECT_EQ(yaml_ok<McpConfig>("args:\n").args.size(), 0u);
}

TEST(GrpcMcpConfig, CommandArguments) {
  EXPECT_EQ(value_ok<GrpcConfig>("{}"), GrpcConfig{});
  EXPECT_EQ(value_ok<GrpcConfig>("[]"), GrpcConfig{});
  EXPECT_EQ(value_ok<McpConfig>("[]"), McpConfig{});
  // Positional gRPC order is target, source, protoFiles, service, method, message, metadata, tls.
  // The metadata row ["k"] fills in value "" and enabled true.
  auto g = value_ok<GrpcConfig>(R"(["t","s",["p"],"sv","m","{}",[["k"]],{"insecureSkipVerify":true}])");
  EXPECT_EQ(g, (GrpcConfig{"t", "s", {"p"}, "sv", "m", "{}", {{"k", "", true}}, TlsConfig{.insecure_skip_verify = true}}));
  auto m = value_ok<McpConfig>(R"(["http","",[],[{"key":"a","value":"b"}],"tool","{}"])");
  EXPECT_EQ(m, (McpConfig{"http", "", {}, {{"a", "b", true}}, "tool", "{}"}));
  // Nine elements exceed gRPC's eight fields, and seven exceed MCP's six.
  const Case grpc[] = {
      {R"(["t","s",[],"","","",[],{},1])", "invalid length 9, expected fewer elements in array"},
      {R"({"tls":null})", "invalid type: null, expected struct TlsConfig"},
      {R"({"protoFiles":"a.proto"})", "invalid type: string \"a.proto\", expected a sequence"},
      {R"({"target":null})", "invalid type: null, expected a string"},
      {"true", "invalid type: boolean `true`, expected struct GrpcConfig"},
  };
  for (const auto& c : grpc) EXPECT_EQ(value_error<GrpcConfig>(c.input), c.expected) << c.input;
  const Case mcp[] = {
      {R"(["","",[],[],"","",""])", "invalid length 7, expected fewer elements in array"},
      {R"({"env":[[]]})", "invalid length 0, expected struct KeyValue with 3 elements"},
      {R"("stdio")", "invalid type: string \"stdio\", expected struct McpConfig"},
  };
  for (const auto& c : mcp) EXPECT_EQ(value_error<McpConfig>(c.input), c.expected) << c.input;
}

TEST(GrpcMcpConfig, FieldIds) {
  const char* grpc_keys[] = {"target", "source", "protoFiles", "service", "method", "message", "metadata", "tls"};
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(grpc_config_field_id(grpc_keys[i]), static_cast<GrpcConfigField>(i));
  const char* mcp_keys[] = {"transport", "command", "args", "env", "tool", "arguments"};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(mcp_config_field_id(mcp_keys[i]), static_cast<McpConfigField>(i));
  // `command` belongs to MCP and `target` to gRPC, so each is Ignored by the other lookup.
  for (const char* k : {"Target", "proto_files", "command", ""})
    EXPECT_EQ(grpc_config_field_id(k), GrpcConfigField::Ignored) << k;
  for (const char* k : {"Tool", "target", "url"}) EXPECT_EQ(mcp_config_field_id(k), McpConfigField::Ignored) << k;
}

}  // namespace
}  // namespace orvanel::workspace
