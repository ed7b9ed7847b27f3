/*
 * Converts between calendar dates and day counts from 1970-01-01 with years that start in March,
 * in 400-year eras of 146097 days; civil_from_unix splits seconds into whole days and time of day,
 * then dates the day with civil_from_days.
 */
#include "base/civil_time.hpp"

namespace orvanel::base {

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as the previous year's last months, which puts the leap day at the
  // end of the year.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the year counted from March 1; for example m=3, d=1 gives (153*0+2)/5+0 = 0.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

CivilDate civil_from_days(std::int64_t z) {
  // Adds back the offset that days_from_civil subtracts.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  CivilDate out;
  out.day = doy - (153 * mp + 2) / 5 + 1;
  out.month = mp < 10 ? mp + 3 : mp - 9;
  out.year = static_cast<std::int64_t>(yoe) + era * 400 + (out.month <= 2);
  return out;
}

CivilTime civil_from_unix(std::int64_t t) {
  std::int64_t days = t / 86400, secs = t % 86400;
  // Floors toward the earlier day: t=-1 gives days=0, secs=-1, then days=-1, secs=86399, which is
  // 23:59:59.
  if (secs < 0) {
    secs += 86400;
    days -= 1;
  }
  CivilTime out;
  out.date = civil_from_days(days);
  out.hour = static_cast<unsigned>(secs / 3600);
  out.minute = static_cast<unsigned>(secs % 3600 / 60);
  out.second = static_cast<unsigned>(secs % 60);
  return out;
}

}  // namespace orvanel::base
