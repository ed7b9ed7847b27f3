/*
 * Formats a cookie expiry instant as UTC text for the cookie list, using the civil date conversion
 * from base/civil_time.hpp.
 */
#include "workspace/results.hpp"

#include <cstdio>

#include "base/civil_time.hpp"

namespace orvanel::workspace {

std::string cookie_expiry_text(int64_t t, uint32_t nanos) {
  // Clamps nanos to under one second so the fraction never exceeds nine digits.
  if (nanos > 999999999) nanos = 999999999;
  base::CivilTime c = base::civil_from_unix(t);
  int64_t y = c.date.year;
  char frac[16];
  std::snprintf(frac, sizeof frac, "%09u", nanos);
  // Drops trailing zeros but keeps one digit: 500000000 becomes "5", and 0 becomes "0".
  size_t len = 9;
  while (len > 1 && frac[len - 1] == '0') --len;
  frac[len] = '\0';
  char buf[128];
  // A negative year is written as "-" and its absolute value, so year -44 reads "-0044".
  std::snprintf(buf, sizeof buf, "%s%04lld-%02u-%02u %u:%02u:%02u.%s +00:00:00", y < 0 ? "-" : "",
                static_cast<long long>(y < 0 ? -y : y), c.date.month, c.date.day, c.hour, c.minute, c.second, frac);
  return buf;
}

}  // namespace orvanel::workspace
