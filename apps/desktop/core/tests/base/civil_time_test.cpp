/*
 * Checks the conversions between day counts from 1970-01-01 and proleptic Gregorian dates, and
 * from Unix seconds to a date with its time of day. Both directions are tried on the same case
 * table, so each case pins both functions at once.
 */
#include "base/civil_time.hpp"

#include <gtest/gtest.h>

namespace orvanel::base {
namespace {

// The cases sit on either side of leap days: 2000 is a leap year and 1900 is not, so 1900-02-28 is
// followed directly by 1900-03-01. The table also reaches back to year 0, which is treated as a
// leap year, with 0000-03-01 at day -719468.
TEST(CivilTime, DaysAndDatesRoundTripAcrossEraAndLeapBoundaries) {
  struct Case {
    std::int64_t days;
    std::int64_t y;
    unsigned m, d;
  } cases[] = {
      {0, 1970, 1, 1},       {-1, 1969, 12, 31},    {11016, 2000, 2, 29}, {11017, 2000, 3, 1},
      {-25508, 1900, 3, 1},  {-25509, 1900, 2, 28}, {-134774, 1601, 1, 1}, {2932896, 9999, 12, 31},
      {-719468, 0, 3, 1},    {-719469, 0, 2, 29},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.days);
    EXPECT_EQ(days_from_civil(c.y, c.m, c.d), c.days);
    CivilDate back = civil_from_days(c.days);
    EXPECT_EQ(back.year, c.y);
    EXPECT_EQ(back.month, c.m);
    EXPECT_EQ(back.day, c.d);
  }
  // A day the month lacks rolls over, which is how readers reject it.
  CivilDate rolled = civil_from_days(days_from_civil(2023, 2, 29));
  EXPECT_EQ(rolled.month, 3u);
  EXPECT_EQ(rolled.day, 1u);
}

TEST(CivilTime, SecondsBeforeTheEpochFallOnTheEarlierDay) {
  // One second before the epoch must round down to the previous day, 23:59:59 on 1969-12-31,
  // rather than toward zero.
  CivilTime t = civil_from_unix(-1);
  EXPECT_EQ(t.date.year, 1969);
  EXPECT_EQ(t.date.month, 12u);
  EXPECT_EQ(t.date.day, 31u);
  EXPECT_EQ(t.hour, 23u);
  EXPECT_EQ(t.minute, 59u);
  EXPECT_EQ(t.second, 59u);
  t = civil_from_unix(1440938160);
  EXPECT_EQ(t.date.year, 2015);
  EXPECT_EQ(t.date.month, 8u);
  EXPECT_EQ(t.date.day, 30u);
  EXPECT_EQ(t.hour, 12u);
  EXPECT_EQ(t.minute, 36u);
  EXPECT_EQ(t.second, 0u);
}

}  // namespace
}  // namespace orvanel::base
