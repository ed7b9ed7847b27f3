/*
 * Renders a gRPC call status and its metadata as one line of text. The code is shown by name, and
 * the message is quoted with escapes. The binary details are a list of decimal byte values, and
 * each metadata pair is a quoted key and value.
 */
#include "grpc/status_text.hpp"

#include <cstdio>

namespace orvanel::grpc {

const char* status_code_name(int code) {
  static const char* const names[] = {"Ok",       "Cancelled",         "Unknown",        "InvalidArgument",
                                      "DeadlineExceeded", "NotFound", "AlreadyExists",  "PermissionDenied",
                                      "ResourceExhausted", "FailedPrecondition", "Aborted", "OutOfRange",
                                      "Unimplemented", "Internal", "Unavailable", "DataLoss", "Unauthenticated"};
  // Codes outside 0..16 read as "Unknown", the same name that code 2 has.
  return code >= 0 && code < 17 ? names[code] : "Unknown";
}

namespace {

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      char buf[12];
      std::snprintf(buf, sizeof buf, "\\u{%x}", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

std::string status_text(const ::grpc::Status& status, const std::multimap<std::string, std::string>& metadata) {
  std::string out = "status: ";
  out += status_code_name(static_cast<int>(status.error_code()));
  out += ", message: " + quoted(status.error_message());
  out += ", details: [";
  const std::string& details = status.error_details();
  for (size_t i = 0; i < details.size(); ++i)
    out += (i ? ", " : "") + std::to_string(static_cast<unsigned char>(details[i]));
  out += "], metadata: {";
  bool first = true;
  // The multimap yields keys in sorted order, and a key that appears more than once is printed
  // once per value.
  for (const auto& [k, v] : metadata) {
    out += (first ? "" : ", ") + quoted(k) + ": " + quoted(v);
    first = false;
  }
  return out + "}";
}

}  // namespace orvanel::grpc
