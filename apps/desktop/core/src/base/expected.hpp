#pragma once
// Failures are values: every fallible operation returns std::expected with its
// component's own error kind. TRY keeps propagation to one line:
//
//   auto text = TRY(read_file(path));      // yields the value or returns the error
//   TRY(write_file_atomic(path, text));    // for std::expected<void, E>
//
// The error converts to the caller's error kind when that kind is constructible
// from it.
#include <expected>
#include <utility>

#define ORVANEL_CONCAT_(a, b) a##b
#define ORVANEL_CONCAT(a, b) ORVANEL_CONCAT_(a, b)

#define TRY(...)                                                                       \
  ({                                                                                   \
    auto&& ORVANEL_CONCAT(try_r_, __LINE__) = (__VA_ARGS__);                            \
    if (!ORVANEL_CONCAT(try_r_, __LINE__))                                             \
      return std::unexpected(std::move(ORVANEL_CONCAT(try_r_, __LINE__)).error());      \
    std::move(ORVANEL_CONCAT(try_r_, __LINE__)).value();                               \
  })
