#pragma once
// The settings of the gRPC and MCP editors kept in a request file under "grpc"
// and "mcp". Stored and returned as they are: nothing here interprets them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.hpp"
#include "workspace/key_value.hpp"
#include "workspace/tls_config.hpp"

namespace orvanel::workspace {

struct GrpcConfig {
  std::string target;                   // host and port of the server
  std::string source;                   // "reflection" or "proto"
  std::vector<std::string> proto_files;  // .proto files chosen by the user
  std::string service;
  std::string method;
  std::string message;  // the request message as JSON text
  std::vector<KeyValue> metadata;
  TlsConfig tls;
  bool operator==(const GrpcConfig&) const = default;
};

inline const codec::Record& describe(codec::Tag<GrpcConfig>) {
  using T = GrpcConfig;
  static const codec::Record r = codec::record<T>(
      "GrpcConfig",
      codec::field<&T::target>("target"),
      codec::field<&T::source>("source"),
      codec::field<&T::proto_files>("protoFiles"),
      codec::field<&T::service>("service"),
      codec::field<&T::method>("method"),
      codec::field<&T::message>("message"),
      codec::field<&T::metadata>("metadata"),
      codec::field<&T::tls>("tls"));
  return r;
}

struct McpConfig {
  std::string transport;  // "stdio" or "http"
  std::string command;    // program started for "stdio"
  std::vector<std::string> args;
  std::vector<KeyValue> env;
  std::string tool;
  std::string arguments;  // the tool's arguments as JSON text
  bool operator==(const McpConfig&) const = default;
};

inline const codec::Record& describe(codec::Tag<McpConfig>) {
  using T = McpConfig;
  static const codec::Record r = codec::record<T>(
      "McpConfig",
      codec::field<&T::transport>("transport"),
      codec::field<&T::command>("command"),
      codec::field<&T::args>("args"),
      codec::field<&T::env>("env"),
      codec::field<&T::tool>("tool"),
      codec::field<&T::arguments>("arguments"));
  return r;
}

enum class GrpcConfigField : uint8_t { Target, Source, ProtoFiles, Service, Method, Message, Metadata, Tls, Ignored };
enum class McpConfigField : uint8_t { Transport, Command, Args, Env, Tool, Arguments, Ignored };

// Exact, case-sensitive key matchers; any other key is ignored.
GrpcConfigField grpc_config_field_id(std::string_view key);
McpConfigField mcp_config_field_id(std::string_view key);

// The record from the top value of a YAML document: a blank document reads
// with every field at its default.
codec::Result<GrpcConfig> read_grpc_config_yaml(std::string_view text);
codec::Result<McpConfig> read_mcp_config_yaml(std::string_view text);

// The nested mapping written under "grpc" or "mcp": every key, always.
std::string write_grpc_config_yaml(const GrpcConfig& config);
std::string write_mcp_config_yaml(const McpConfig& config);

// Compact JSON; unset settings are the text null (so that two versions of a
// request compare by these texts).
std::string write_grpc_config_json(const std::optional<GrpcConfig>& config);
std::string write_mcp_config_json(const std::optional<McpConfig>& config);

}  // namespace orvanel::workspace
