#pragma once
// Proleptic Gregorian calendar arithmetic on UTC seconds since 1970-01-01,
// without the C library's time zone state.
#include <cstdint>

namespace orvanel::base {

struct CivilDate {
  std::int64_t year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31
};

struct CivilTime {
  CivilDate date;
  unsigned hour = 0, minute = 0, second = 0;
};

// Days since 1970-01-01 of a date (negative before it). Out-of-range days roll
// over (31 February is 3 March), which callers use to reject such dates.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

// The date `days` after (or before) 1970-01-01.
CivilDate civil_from_days(std::int64_t days);

// The UTC date and time of `seconds` since 1970-01-01T00:00:00Z; times before it
// fall on the earlier day (floor division).
CivilTime civil_from_unix(std::int64_t seconds);

}  // namespace orvanel::base
