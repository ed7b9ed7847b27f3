/*
 * Generates 1000 UUIDs and checks the 36-character lowercase-hex shape with dashes at 8, 13, 18
 * and 23, the version digit 4 at index 14, a variant digit of 8, 9, a or b at index 19, and that
 * no value repeats.
 */
#include "base/uuid.hpp"

#include <gtest/gtest.h>

#include <set>

TEST(Uuid, ShapeAndDistinctness) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string u = orvanel::base::new_uuid_v4();
    ASSERT_EQ(u.size(), 36u) << u;
    for (std::size_t k = 0; k < u.size(); ++k) {
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        ASSERT_EQ(u[k], '-') << u;
      } else {
        ASSERT_TRUE((u[k] >= '0' && u[k] <= '9') || (u[k] >= 'a' && u[k] <= 'f')) << u;
      }
    }
    EXPECT_EQ(u[14], '4') << u;
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos) << u;
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 1000u);
}
