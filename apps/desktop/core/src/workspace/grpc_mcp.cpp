/*
 * Wraps the codec for GrpcConfig and McpConfig: key-to-field-id lookup, YAML reading and writing,
 * and JSON writing of an optional config.
 */
#include "workspace/grpc_mcp.hpp"

namespace orvanel::workspace {

GrpcConfigField grpc_config_field_id(std::string_view key) {
  int i = describe(codec::Tag<GrpcConfig>{}).find(key);
  // The record's field index is cast straight to the enum, so GrpcConfigField must list its
  // enumerators in the record's field order; any negative index gives Ignored.
  return i < 0 ? GrpcConfigField::Ignored : static_cast<GrpcConfigField>(i);
}

McpConfigField mcp_config_field_id(std::string_view key) {
  int i = describe(codec::Tag<McpConfig>{}).find(key);
  // Same cast as above: McpConfigField follows the six fields of McpConfig's record, in order.
  return i < 0 ? McpConfigField::Ignored : static_cast<McpConfigField>(i);
}

codec::Result<GrpcConfig> read_grpc_config_yaml(std::string_view text) { return codec::from_yaml<GrpcConfig>(text); }
codec::Result<McpConfig> read_mcp_config_yaml(std::string_view text) { return codec::from_yaml<McpConfig>(text); }

std::string write_grpc_config_yaml(const GrpcConfig& config) { return codec::to_yaml(config); }
std::string write_mcp_config_yaml(const McpConfig& config) { return codec::to_yaml(config); }

std::string write_grpc_config_json(const std::optional<GrpcConfig>& config) { return codec::to_json(config); }
std::string write_mcp_config_json(const std::optional<McpConfig>& config) { return codec::to_json(config); }

}  // namespace orvanel::workspace
