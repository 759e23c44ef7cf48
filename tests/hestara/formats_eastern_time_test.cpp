#include "hestara/formats/eastern_time.h"

#include <gtest/gtest.h>

#include <chrono>

namespace hestara {
namespace {

std::tm Wall(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return tm;
}

// Seconds since 1970 of the civil reading, computed independently.
std::int64_t Civil(int y, int mo, int d, int h, int mi, int s) {
  using namespace std::chrono;
  const sys_days date{year{y} / month{static_cast<unsigned>(mo)} / d};
  return duration_cast<seconds>(date.time_since_epoch()).count() + h * 3600 + mi * 60 + s;
}

TEST(EasternTimeTest, StandardAndDaylightTimeByTheUsEasternRules) {
  struct Case {
    int y, mo, d, h, mi, s;
    bool daylight;
    bool roundTrip = true;  // false: a reading in the skipped spring hour
  };
  const Case cases[] = {
      {2026, 1, 15, 12, 0, 0, false},  {2026, 7, 4, 12, 0, 0, true},
      {2026, 3, 8, 1, 59, 59, false},  {2026, 3, 8, 2, 30, 0, true, false},  // second Sunday of March
      {2026, 3, 8, 3, 0, 0, true},
      {2026, 3, 1, 12, 0, 0, false},   {2026, 11, 1, 1, 59, 59, true},  // first Sunday of November
      {2026, 11, 1, 2, 0, 0, false},   {2006, 4, 2, 3, 0, 0, true},   // 1987-2006: first Sunday of April
      {2006, 3, 26, 12, 0, 0, false},  {2006, 10, 29, 1, 0, 0, true},  // last Sunday of October
      {2006, 10, 29, 2, 0, 0, false},  {1980, 4, 27, 3, 0, 0, true},  // before 1987: last Sunday of April
      {1980, 4, 20, 3, 0, 0, false},   {1960, 7, 1, 12, 0, 0, false},
      {2038, 1, 18, 12, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi);
    const std::int64_t civil = Civil(c.y, c.mo, c.d, c.h, c.mi, c.s);
    EXPECT_EQ(WallSecondsOf(Wall(c.y, c.mo, c.d, c.h, c.mi, c.s)), civil);
    EXPECT_EQ(IsEasternDaylightTime(civil), c.daylight);
    const auto expected = static_cast<std::int32_t>(civil + (c.daylight ? 14400 : 18000));
    const std::int32_t stamp = EasternTimeStamp(Wall(c.y, c.mo, c.d, c.h, c.mi, c.s));
    EXPECT_EQ(stamp, expected);
    if (!c.roundTrip) continue;
    const std::tm back = EasternWallClock(stamp);
    EXPECT_EQ(WallSecondsOf(back), civil);
    EXPECT_EQ(back.tm_isdst, c.daylight ? 1 : 0);
  }
}

TEST(EasternTimeTest, KnownValueAndCarryOverOfFields) {
  // 2026-07-04 12:00 EDT is 16:00 UTC.
  EXPECT_EQ(EasternTimeStamp(Wall(2026, 7, 4, 12, 0, 0)), 1783180800);
  // Out-of-range fields carry over as a normalising conversion would.
  EXPECT_EQ(EasternTimeStamp(Wall(2026, 13, 1, 0, 0, 0)), EasternTimeStamp(Wall(2027, 1, 1, 0, 0, 0)));
  EXPECT_EQ(EasternTimeStamp(Wall(2026, 1, 31, 24, 0, 0)), EasternTimeStamp(Wall(2026, 2, 1, 0, 0, 0)));
}

}  // namespace
}  // namespace hestara
