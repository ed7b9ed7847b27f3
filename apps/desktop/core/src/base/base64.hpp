#pragma once
// Standard base64 (RFC 4648, "+" and "/"), read strictly: canonical "=" padding and no
// stray bits in the last symbol. The error texts are shown to the user:
// "Invalid symbol {byte}, offset {offset}.", "Invalid input length: {length}",
// "Invalid last symbol {byte}, offset {offset}.", "Invalid padding".
#include <expected>
#include <string>
#include <string_view>

namespace orvanel::base {

std::expected<std::string, std::string> decode_base64_strict(std::string_view text);

// Standard padded base64 (RFC 4648, "+" and "/").
std::string base64_standard(std::string_view bytes);

}  // namespace orvanel::base
