#pragma once
// Records taken out of the JSON argument object of an interface command. Each
// argument is read by its record's description (an object by its keys, an
// array by position); a failure is the one text the interface receives.
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "codec/codec.hpp"

namespace orvanel::workspace {

// "invalid args `{key}` for command `{command}`: {message}"
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view message);
// The same text for an argument that is not there at all; its message is
// "command {command} missing required key {key}".
std::string missing_arg_text(std::string_view command, std::string_view key);

// A required argument: `read_arg<StoredRequest>(args, "save_request", "request")`.
template <class T>
std::expected<T, std::string> read_arg(const nlohmann::json& args, std::string_view command, std::string_view key) {
  if (!args.is_object()) return std::unexpected(missing_arg_text(command, key));
  auto it = args.find(key);
  if (it == args.end()) return std::unexpected(missing_arg_text(command, key));
  auto r = codec::from_json_value<T>(*it);
  if (!r) return std::unexpected(invalid_args_text(command, key, r.error().text()));
  return std::move(*r);
}

// An optional argument: absent or null gives no value (the `env` of
// `build_spec` and `resolve_tls`).
template <class T>
std::expected<std::optional<T>, std::string> read_optional_arg(const nlohmann::json& args, std::string_view command,
                                                               std::string_view key) {
  if (!args.is_object()) return std::optional<T>{};
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::optional<T>{};
  auto r = codec::from_json_value<T>(*it);
  if (!r) return std::unexpected(invalid_args_text(command, key, r.error().text()));
  return std::optional<T>(std::move(*r));
}

}  // namespace orvanel::workspace
