#pragma once
// What command bodies share: the workspace guard check and error conversion.
#include <expected>
#include <string>
#include <string_view>

#include "commands/dispatch.hpp"
#include "workspace/guard.hpp"

namespace orvanel::commands {

// The path exactly as given when it lies in the open workspace, or the guard's text.
std::expected<std::string, std::string> guarded(const workspace::WorkspaceGuard& guard, std::string_view path);

// Any error with a text() becomes that text.
template <class T, class E>
std::expected<T, std::string> as_text(std::expected<T, E> result) {
  if (result) {
    if constexpr (std::is_void_v<T>) return {};
    else return std::move(*result);
  }
  return std::unexpected(result.error().text());
}

}  // namespace orvanel::commands
