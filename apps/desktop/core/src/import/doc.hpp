#pragma once
// Lenient lookups in an imported document: a missing member, or a lookup in
// something that is not an object, reads as null.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace orvanel::import::doc {

inline const nlohmann::json& null_value() {
  static const nlohmann::json v;
  return v;
}
inline const nlohmann::json& at(const nlohmann::json& v, std::string_view key) {
  if (!v.is_object()) return null_value();
  auto it = v.find(key);
  return it == v.end() ? null_value() : *it;
}
inline bool has(const nlohmann::json& v, std::string_view key) { return v.is_object() && v.contains(key); }
inline std::string text_or(const nlohmann::json& v, std::string_view fallback) {
  return v.is_string() ? v.get<std::string>() : std::string(fallback);
}

}  // namespace orvanel::import::doc
