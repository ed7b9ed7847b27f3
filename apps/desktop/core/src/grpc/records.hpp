#pragma once
// The records the gRPC service hands to its callers: a registered schema's
// description and one event of a call.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/codec.hpp"

namespace orvanel::grpc {

struct GrpcMethod {
  std::string name;        // simple name, e.g. SayHello
  std::string full_path;   // "/helloworld.Greeter/SayHello"
  bool client_streaming = false;
  bool server_streaming = false;
  std::string request_template;  // pretty JSON of an empty input message
  bool operator==(const GrpcMethod&) const = default;
};

inline const codec::Record& describe(codec::Tag<GrpcMethod>) {
  static const codec::Record r = codec::record<GrpcMethod>(
      "GrpcMethod",
      codec::field<&GrpcMethod::name>("name"),
      codec::field<&GrpcMethod::full_path>("fullPath"),
      codec::field<&GrpcMethod::client_streaming>("clientStreaming"),
      codec::field<&GrpcMethod::server_streaming>("serverStreaming"),
      codec::field<&GrpcMethod::request_template>("requestTemplate"));
  return r;
}

struct GrpcService {
  std::string name;  // full name, package included, no leading dot
  std::vector<GrpcMethod> methods;
  bool operator==(const GrpcService&) const = default;
};

inline const codec::Record& describe(codec::Tag<GrpcService>) {
  static const codec::Record r = codec::record<GrpcService>(
      "GrpcService",
      codec::field<&GrpcService::name>("name"),
      codec::field<&GrpcService::methods>("methods"));
  return r;
}

struct GrpcSchema {
  std::string schema_id;  // UUID version 4, the registry key
  std::vector<GrpcService> services;
  bool operator==(const GrpcSchema&) const = default;
};

inline const codec::Record& describe(codec::Tag<GrpcSchema>) {
  static const codec::Record r = codec::record<GrpcSchema>(
      "GrpcSchema",
      codec::field<&GrpcSchema::schema_id>("schemaId"),
      codec::field<&GrpcSchema::services>("services"));
  return r;
}

// One event of a call: "message" (data: the reply as pretty JSON), "end"
// (statusCode 0) or "error" (data: the text; statusCode when the call's own
// status failed).
struct GrpcEvent {
  std::string id;
  std::string kind;
  std::optional<std::string> data;
  std::optional<int64_t> status_code;
  bool operator==(const GrpcEvent&) const = default;
};

inline const codec::Record& describe(codec::Tag<GrpcEvent>) {
  static const codec::Record r = codec::record<GrpcEvent>(
      "GrpcEvent",
      codec::field<&GrpcEvent::id>("id"),
      codec::field<&GrpcEvent::kind>("kind"),
      codec::field<&GrpcEvent::data>("data").omit_empty(),
      codec::field<&GrpcEvent::status_code>("statusCode").omit_empty());
  return r;
}

// The command result: compact JSON, keys in the order above.
inline std::string write_grpc_schema(const GrpcSchema& s) { return codec::to_json(s); }

}  // namespace orvanel::grpc
