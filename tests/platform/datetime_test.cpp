/*
 * Checks that a time_t packs into a 32-bit DOS date and time and unpacks again, with the zone
 * fixed to UTC so that the expected numbers hold on any machine. Packing gives 0 outside 1980 to
 * 2107; unpacking refuses 0 and impossible fields.
 */
#include "platform/datetime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace qv::platform {
namespace {

class UtcClock : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
};

// The year since 1980 sits above bit 25, and seconds are halved: 31 is stored as 15 and comes back
// as 30. Nothing is range-checked, so the tests can build values such as month 13 or hour 24.
std::uint32_t Packed(int year, int month, int day, int hour, int minute, int second) {
  return static_cast<std::uint32_t>(((year - 1980) << 25) | (month << 21) | (day << 16) | (hour << 11) | (minute << 5) |
                                    (second / 2));
}

TEST_F(UtcClock, PacksLocalTimeWithEvenSeconds) {
  // 1995-06-15 13:45:31 UTC
  EXPECT_EQ(PackDateTime(803223931), Packed(1995, 6, 15, 13, 45, 30));
  EXPECT_EQ(PackDateTime(315532800), Packed(1980, 1, 1, 0, 0, 0));  // first representable second
  EXPECT_EQ(PackDateTime(315532799), 0u);                           // 1979
  EXPECT_EQ(PackDateTime(4354819200), 0u);                          // 2108
}

TEST_F(UtcClock, UnpacksValidValuesAndRefusesOthers) {
  EXPECT_EQ(UnpackDateTime(Packed(1995, 6, 15, 13, 45, 30)), std::time_t{803223930});
  EXPECT_EQ(UnpackDateTime(Packed(2000, 2, 29, 23, 59, 58)), std::time_t{951868798});
  const std::uint32_t invalid[] = {
      0,
      Packed(1999, 2, 29, 0, 0, 0),
      Packed(2000, 13, 1, 0, 0, 0),
      Packed(2000, 0, 1, 0, 0, 0),
      Packed(2000, 4, 31, 0, 0, 0),
      Packed(2000, 1, 0, 0, 0, 0),
      Packed(2000, 1, 1, 24, 0, 0),
      Packed(2000, 1, 1, 0, 60, 0),
      Packed(2000, 1, 1, 0, 0, 60),
  };
  for (std::uint32_t value : invalid) EXPECT_FALSE(UnpackDateTime(value).has_value()) << value;
}

}  // namespace
}  // namespace qv::platform
