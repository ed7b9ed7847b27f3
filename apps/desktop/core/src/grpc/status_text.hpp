#pragma once
// A call status in its text form: "status: Unavailable, message: \"...\",
// details: [..], metadata: {..}".
#include <map>
#include <string>

#include <grpcpp/support/status.h>

namespace orvanel::grpc {

// "Ok", "Cancelled", ..., "Unauthenticated".
const char* status_code_name(int code);

std::string status_text(const ::grpc::Status& status, const std::multimap<std::string, std::string>& metadata);

}  // namespace orvanel::grpc
