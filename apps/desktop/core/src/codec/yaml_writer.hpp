#pragma once
#include <string>

#include "codec/describe.hpp"

namespace orvanel::codec {
// Writes a JSON-shaped value (keys in their order) as one YAML document in
// block style, without "---" or "..." markers.
std::string emit_yaml(const OrderedJson& value);
}  // namespace orvanel::codec
