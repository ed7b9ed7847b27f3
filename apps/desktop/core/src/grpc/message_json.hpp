#pragma once
// The message JSON codec of the gRPC commands: the proto3 JSON mapping, with
// fields in number order, defaults shown and two-space indentation.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <google/protobuf/message.h>

#include "grpc/error.hpp"
#include "grpc/schema.hpp"

namespace orvanel::grpc {

// The message (of a type of the schema) as the user sees it, or the renderer's
// error text.
std::expected<std::string, std::string> render_message_json(const SchemaPool& schema,
                                                            const google::protobuf::Message& message);

// The user's text (trimmed; blank counts as "{}") as a message of the type.
std::expected<std::unique_ptr<google::protobuf::Message>, GrpcError> parse_grpc_message(
    const SchemaPool& schema, const google::protobuf::Descriptor* type, std::string_view text);

}  // namespace orvanel::grpc
