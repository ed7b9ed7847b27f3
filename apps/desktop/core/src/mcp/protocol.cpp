/*
 * Reads and writes the initialize handshake. The two readers check each field in turn and return
 * the first problem as a readable string, using read_implementation for the clientInfo or
 * serverInfo object; initialize_request_params and InitializeResult::to_json build the matching
 * JSON. A server echoes a listed version and otherwise offers the latest one, while a client
 * refuses any result version outside kSupportedProtocolVersions.
 */
#include "mcp/protocol.hpp"

namespace orvanel::mcp {

namespace {

// key names the member in error text, giving for example "`serverInfo.name` must be a string";
// extra members are ignored.
std::expected<Implementation, std::string> read_implementation(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end()) return std::unexpected(std::string("missing field `") + key + "`");
  if (!it->is_object()) return std::unexpected(std::string("`") + key + "` must be an object");
  auto name = it->find("name");
  auto version = it->find("version");
  if (name == it->end() || !name->is_string())
    return std::unexpected(std::string("`") + key + ".name` must be a string");
  if (version == it->end() || !version->is_string())
    return std::unexpected(std::string("`") + key + ".version` must be a string");
  return Implementation{name->get<std::string>(), version->get<std::string>()};
}

}  // namespace

bool is_supported_protocol_version(std::string_view version) {
  // Exact comparison against each listed version: "2025-06-18 " with a trailing space does not
  // match.
  for (auto v : kSupportedProtocolVersions)
    if (v == version) return true;
  return false;
}

std::string negotiate_protocol_version(std::string_view requested) {
  // A request for 2024-11-05 is echoed back, while 1999-01-01 gets 2025-11-25.
  if (is_supported_protocol_version(requested)) return std::string(requested);
  return std::string(kLatestProtocolVersion);
}

Json Implementation::to_json() const {
  return Json{{"name", name}, {"version", version}};
}

std::expected<InitializeParams, std::string> read_initialize_params(const std::optional<Json>& params) {
  // Absent params and non-object params such as an array get the same refusal.
  if (!params || !params->is_object()) return std::unexpected(std::string("initialize needs an object of parameters"));
  const Json& p = *params;
  InitializeParams out;
  auto version = p.find("protocolVersion");
  if (version == p.end()) return std::unexpected(std::string("missing field `protocolVersion`"));
  if (!version->is_string()) return std::unexpected(std::string("`protocolVersion` must be a string"));
  // Any string is kept here; negotiate_protocol_version maps it to a version to answer with.
  out.protocol_version = version->get<std::string>();
  // A missing capabilities member leaves the default empty object.
  if (auto caps = p.find("capabilities"); caps != p.end()) {
    if (!caps->is_object()) return std::unexpected(std::string("`capabilities` must be an object"));
    out.capabilities = *caps;
  }
  auto info = read_implementation(p, "clientInfo");
  if (!info) return std::unexpected(info.error());
  out.client_info = std::move(*info);
  return out;
}

Json initialize_request_params(const Implementation& client, const Json& capabilities) {
  Json p = Json::object();
  p["protocolVersion"] = std::string(kLatestProtocolVersion);
  p["capabilities"] = capabilities;
  p["clientInfo"] = client.to_json();
  return p;
}

Json InitializeResult::to_json() const {
  Json j = Json::object();
  j["protocolVersion"] = protocol_version;
  j["capabilities"] = capabilities;
  j["serverInfo"] = server_info.to_json();
  if (instructions) j["instructions"] = *instructions;
  return j;
}

std::expected<InitializeResult, std::string> read_initialize_result(const Json& result) {
  if (!result.is_object()) return std::unexpected(std::string("the initialize result must be an object"));
  InitializeResult out;
  auto version = result.find("protocolVersion");
  if (version == result.end() || !version->is_string())
    return std::unexpected(std::string("the initialize result has no protocol version"));
  out.protocol_version = version->get<std::string>();
  // Unlike the params reader, the result's version must be one this side speaks.
  if (!is_supported_protocol_version(out.protocol_version))
    return std::unexpected("the server's protocol version is not supported: " + out.protocol_version);
  if (auto caps = result.find("capabilities"); caps != result.end()) {
    if (!caps->is_object()) return std::unexpected(std::string("`capabilities` must be an object"));
    out.capabilities = *caps;
  }
  auto info = read_implementation(result, "serverInfo");
  if (!info) return std::unexpected(info.error());
  out.server_info = std::move(*info);
  // An instructions member that is not a string is ignored rather than refused.
  if (auto ins = result.find("instructions"); ins != result.end() && ins->is_string())
    out.instructions = ins->get<std::string>();
  return out;
}

}  // namespace orvanel::mcp
