#include "vars/graphql.hpp"

#include <nlohmann/json.hpp>
#include <cmath>
#include <optional>

#include "vars/template.hpp"

namespace orvanel::vars {

namespace {

constexpr int kMaxDepth = 128;  // this many nested arrays/objects no longer read

bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

// The text with every bare "-0" number token written "-0.0", so that it reads as the
// float it stands for (the reader would make it the integer 0). Strings are left alone.
std::string negative_zero_as_float(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    out += c;
    if (in_string) {
      if (c == '\\' && i + 1 < text.size()) out += text[++i];
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '0' &&
               (i + 2 >= text.size() || !is_number_char(text[i + 2])) &&
               (i == 0 || !is_number_char(text[i - 1]))) {
      out += "0.0";
      ++i;
    }
  }
  return out;
}

// Every number read is finite (a float too large for 64 bits does not read).
bool all_finite(const nlohmann::json& v) {
  if (v.is_number_float()) return std::isfinite(v.get<double>());
  if (v.is_structured())
    for (const auto& item : v)
      if (!all_finite(item)) return false;
  return true;
}

std::optional<nlohmann::json> read_one_value(std::string_view text) {
  // A byte-order mark is not JSON (the reader would skip it).
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  bool too_deep = false;
  nlohmann::json::parser_callback_t limit = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
    if ((event == nlohmann::json::parse_event_t::object_start ||
         event == nlohmann::json::parse_event_t::array_start) &&
        depth + 1 >= kMaxDepth)
      too_deep = true;
    return !too_deep;
  };
  try {
    auto value = nlohmann::json::parse(negative_zero_as_float(text), limit, /*allow_exceptions=*/true);
    if (too_deep || value.is_discarded() || !all_finite(value)) return std::nullopt;
    return value;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::string graphql_body_json(std::string_view query, std::string_view variables) {
  nlohmann::json body = nlohmann::json::object();
  body["query"] = std::string(query);
  auto trimmed = trim_white_space(variables);
  if (!trimmed.empty()) {
    auto value = read_one_value(trimmed);
    body["variables"] = value ? std::move(*value) : nlohmann::json::object();
  }
  try {
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const nlohmann::json::exception&) {
    return "{\"query\":\"\"}";
  }
}

}  // namespace orvanel::vars
