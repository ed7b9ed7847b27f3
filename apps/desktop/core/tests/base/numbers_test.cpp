/*
 * Checks the bounded integer helpers: decimal parsing that either rejects or clamps values past
 * the type's range, saturating sums and products, and adding milliseconds to a steady-clock time
 * point without passing the clock's limits.
 */
#include "base/numbers.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>

namespace orvanel::base {
namespace {

constexpr auto kMax64 = std::numeric_limits<std::uint64_t>::max();
constexpr auto kMin = std::numeric_limits<std::int64_t>::min(), kMax = std::numeric_limits<std::int64_t>::max();

// Clamp changes the answer only for well-formed digit strings that are too large. Empty text, a
// sign, a space or a trailing non-digit gives no value under either rule, even after the digits
// have already overflowed.
TEST(Numbers, DecimalTextsAtAndPastTheRange) {
  using U = std::optional<std::uint64_t>;
  const struct {
    const char* text;
    U fail, clamp;
  } cases[] = {
      {"0", 0, 0},
      {"000000000000000000000000042", 42, 42},
      {"18446744073709551615", kMax64, kMax64},
      {"18446744073709551616", std::nullopt, kMax64},
      {"18446744073709551620", std::nullopt, kMax64},  // past the range by the last digit's sum
      {"99999999999999999999999", std::nullopt, kMax64},
      {"", std::nullopt, std::nullopt},
      {"-1", std::nullopt, std::nullopt},
      {"+1", std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt},
      {"1x", std::nullopt, std::nullopt},
      {"99999999999999999999999x", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_decimal<std::uint64_t>(c.text), c.fail) << c.text;
    EXPECT_EQ(parse_decimal<std::uint64_t>(c.text, PastRange::Clamp), c.clamp) << c.text;
  }
  // The narrower type is checked against its own maximum of 65535, not the 64-bit one.
  EXPECT_EQ(parse_decimal<std::uint16_t>("65535"), 65535);
  EXPECT_EQ(parse_decimal<std::uint16_t>("65536"), std::nullopt);
  EXPECT_EQ(parse_decimal<std::uint16_t>("65536", PastRange::Clamp), 65535);
}

// Traced: kMax / 2 + 1 is 2^62, and doubling it gives 2^63, one past kMax, so the product stops at
// kMax. kMin * -1 and kMax * -3 overflow in opposite directions and give kMax and kMin.
TEST(Numbers, SumsAndProductsStopAtTheBounds) {
  const struct {
    std::int64_t a, b, sum, product;
  } cases[] = {
      {2, 3, 5, 6},
      {kMax, 1, kMax, kMax},
      {kMax / 2 + 1, 2, kMax / 2 + 3, kMax},
      {kMin, -1, kMin, kMax},
      {kMin, 1, kMin + 1, kMin},
      {kMax, -3, kMax - 3, kMin},
      {-kMax, kMax, 0, kMin},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(saturating_add(c.a, c.b), c.sum) << c.a << " + " << c.b;
    EXPECT_EQ(saturating_mul(c.a, c.b), c.product) << c.a << " * " << c.b;
  }
  EXPECT_EQ(saturating_add(kMax64 - 1, std::uint64_t{5}), kMax64);
  EXPECT_EQ(saturating_mul(kMax64 / 3, std::uint64_t{4}), kMax64);
  EXPECT_EQ(saturating_add(std::uint64_t{7}, std::uint64_t{8}), 15u);
}

TEST(Numbers, TimesAfterStopAtTheClocksEnd) {
  using Point = std::chrono::steady_clock::time_point;
  const Point at{std::chrono::seconds(1000)};
  EXPECT_EQ(saturating_after(at, 0), at);
  EXPECT_EQ(saturating_after(at, 2500), at + std::chrono::milliseconds(2500));
  // The first count is kMax / 1000 + 1, so multiplying it by 1000 no longer fits in 64 bits. Every
  // count here saturates to Point::max().
  for (std::uint64_t ms : {std::uint64_t{9223372036854776}, std::uint64_t(kMax), kMax64})
    EXPECT_EQ(saturating_after(at, ms), Point::max()) << ms;
  // Before the clock's epoch the sum still fits.
  EXPECT_EQ(saturating_after(Point::min(), kMax64), Point::min() + Point::duration(kMax));
}

}  // namespace
}  // namespace orvanel::base
