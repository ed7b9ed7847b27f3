#pragma once
// Numbers that come from outside (a header, a cookie attribute, a JSON value) and
// the times computed from them, without overflow: a decimal text past the type's
// range fails or clamps, and a sum or product stops at the type's bounds instead
// of wrapping.
#include <algorithm>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace orvanel::base {

// What a decimal text past the type's range gives.
enum class PastRange { Fail, Clamp };

// The value of `digits`, one or more ASCII digits and nothing else (leading zeros
// allowed). None for an empty text or one with another byte; past T's range, none
// (PastRange::Fail) or T's largest value (PastRange::Clamp).
template <std::unsigned_integral T>
constexpr std::optional<T> parse_decimal(std::string_view digits, PastRange past = PastRange::Fail) {
  if (digits.empty()) return std::nullopt;
  T value = 0;
  bool over = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    if (!over)
      over = __builtin_mul_overflow(value, T{10}, &value) || __builtin_add_overflow(value, T(c - '0'), &value);
  }
  if (!over) return value;
  if (past == PastRange::Fail) return std::nullopt;
  return std::numeric_limits<T>::max();
}

// a + b, or the bound of T it would pass.
template <std::integral T>
constexpr T saturating_add(T a, T b) {
  T out;
  if (!__builtin_add_overflow(a, b, &out)) return out;
  if constexpr (std::signed_integral<T>)
    if (b < 0) return std::numeric_limits<T>::min();
  return std::numeric_limits<T>::max();
}

// a * b, or the bound of T it would pass.
template <std::integral T>
constexpr T saturating_mul(T a, T b) {
  T out;
  if (!__builtin_mul_overflow(a, b, &out)) return out;
  if constexpr (std::signed_integral<T>)
    if ((a < 0) != (b < 0)) return std::numeric_limits<T>::min();
  return std::numeric_limits<T>::max();
}

// `ms` milliseconds after `at`, or the clock's last time when that is past it.
template <class TimePoint>
constexpr TimePoint saturating_after(TimePoint at, std::uint64_t ms) {
  using Duration = typename TimePoint::duration;
  using Rep = typename Duration::rep;
  constexpr Rep kTicksPerMs = std::chrono::duration_cast<Duration>(std::chrono::milliseconds(1)).count();
  const auto count = static_cast<Rep>(std::min<std::uint64_t>(ms, std::numeric_limits<Rep>::max()));
  return TimePoint(Duration(saturating_add(at.time_since_epoch().count(), saturating_mul(count, kTicksPerMs))));
}

// A size bound as error texts name it: "1 MiB" for whole mebibytes, else "N bytes".
inline std::string size_text(std::uint64_t bytes) {
  return bytes % (std::uint64_t{1} << 20) == 0 ? std::to_string(bytes >> 20) + " MiB"
                                               : std::to_string(bytes) + " bytes";
}

}  // namespace orvanel::base
