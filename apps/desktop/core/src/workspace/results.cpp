#include "workspace/results.hpp"

#include <cstdio>

namespace orvanel::workspace {
namespace {

// Days since 1970-01-01 to a proleptic Gregorian date.
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const uint64_t doe = static_cast<uint64_t>(z - era * 146097);
  const uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const uint64_t mp = (5 * doy + 2) / 153;
  d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  if (m <= 2) ++y;
}

}  // namespace

std::string cookie_expiry_text(int64_t t, uint32_t nanos) {
  if (nanos > 999999999) nanos = 999999999;
  int64_t days = t / 86400;
  int64_t secs = t % 86400;
  if (secs < 0) {
    secs += 86400;
    days -= 1;
  }
  int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  char frac[16];
  std::snprintf(frac, sizeof frac, "%09u", nanos);
  size_t len = 9;
  while (len > 1 && frac[len - 1] == '0') --len;
  frac[len] = '\0';
  char buf[128];
  std::snprintf(buf, sizeof buf, "%s%04lld-%02u-%02u %lld:%02lld:%02lld.%s +00:00:00", y < 0 ? "-" : "",
                static_cast<long long>(y < 0 ? -y : y), m, d, static_cast<long long>(secs / 3600),
                static_cast<long long>((secs % 3600) / 60), static_cast<long long>(secs % 60), frac);
  return buf;
}

}  // namespace orvanel::workspace
