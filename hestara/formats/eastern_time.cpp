/*
 * Converts between US Eastern wall-clock readings and 32-bit stamps in seconds since 1970 UTC,
 * using its own calendar arithmetic and daylight-time rules instead of the system's time zone.
 * Dates become day numbers, on which weekdays and the Sundays of the clock changes are worked out.
 * EasternTimeStamp and EasternWallClock are the two directions, and both rely on
 * IsEasternDaylightTime, which judges a wall reading and not a UTC time.
 */
#include "hestara/formats/eastern_time.h"

namespace hestara {

namespace {

constexpr std::int64_t kDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so that a leap day falls at the end. 1970-01-01 becomes year
  // 1969, day 306, and the result is 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Inverse of DaysFromCivil; mp counts months from March = 0, so January and February belong to the
// next calendar year.
Civil CivilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

// Plain division rounds toward zero. Here second -1 falls on day -1, not on day 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// 0 = Sunday.
unsigned Weekday(std::int64_t days) { return static_cast<unsigned>(((days % 7) + 11) % 7); }

// Day number of the n-th Sunday (n = 1..4) of a month, or of its last one (n = 5).
std::int64_t NthSunday(std::int64_t year, unsigned month, int n) {
  if (n < 5) {
    const std::int64_t first = DaysFromCivil(year, month, 1);
    // Days to the first Sunday. 1 March 2007 was a Thursday (4), so the shift is 3 and the second
    // Sunday is 4 + 7 = 11 March.
    const unsigned shift = (7 - Weekday(first)) % 7;
    return first + shift + 7 * (n - 1);
  }
  const std::int64_t next = month == 12 ? DaysFromCivil(year + 1, 1, 1) : DaysFromCivil(year, month + 1, 1);
  const std::int64_t last = next - 1;
  // 31 October 2006 was a Tuesday (2), which gives Sunday the 29th.
  return last - Weekday(last);
}

}  // namespace

bool IsEasternDaylightTime(std::int64_t wallSeconds) {
  const std::int64_t days = FloorDiv(wallSeconds, kDay);
  const std::int64_t year = CivilFromDays(days).year;
  std::int64_t start = 0;
  std::int64_t end = 0;
  if (year >= 2007) {
    start = NthSunday(year, 3, 2);
    end = NthSunday(year, 11, 1);
  } else if (year >= 1987) {
    start = NthSunday(year, 4, 1);
    end = NthSunday(year, 10, 5);
  } else if (year >= 1967) {
    start = NthSunday(year, 4, 5);
    end = NthSunday(year, 10, 5);
  } else {
    return false;
  }
  // Both limits are 02:00 as read on the clock. The skipped spring hour and the repeated autumn
  // hour both count as daylight time.
  return wallSeconds >= start * kDay + 7200 && wallSeconds < end * kDay + 7200;
}

std::int64_t WallSecondsOf(const std::tm& wallClock) {
  std::int64_t year = static_cast<std::int64_t>(wallClock.tm_year) + 1900;
  std::int64_t month = wallClock.tm_mon;  // 0-based, may be out of range
  // The year must be adjusted before month is reduced. Month -1 becomes month 11 of the year
  // before; days and times out of range simply carry over in the sum.
  year += FloorDiv(month, 12);
  month -= FloorDiv(month, 12) * 12;
  const std::int64_t days = DaysFromCivil(year, static_cast<unsigned>(month + 1), 1) + wallClock.tm_mday - 1;
  return days * kDay + static_cast<std::int64_t>(wallClock.tm_hour) * 3600 +
         static_cast<std::int64_t>(wallClock.tm_min) * 60 + wallClock.tm_sec;
}

std::int32_t EasternTimeStamp(const std::tm& wallClock) {
  const std::int64_t wall = WallSecondsOf(wallClock);
  // Eastern time is 5 hours behind UTC, or 4 in daylight time. tm_isdst is not consulted.
  const std::int64_t stamp = wall + 18000 - (IsEasternDaylightTime(wall) ? 3600 : 0);
  return static_cast<std::int32_t>(stamp);
}

std::tm EasternWallClock(std::int32_t stamp) {
  // Standard time unless that reading lies in daylight time; a stamp that no
  // reading maps to (the repeated autumn hour in standard time) reads as
  // standard time.
  std::int64_t wall = static_cast<std::int64_t>(stamp) - 18000;
  bool daylight = false;
  // The second test ends daylight time at the right moment: on the autumn day a standard reading
  // of 00:59 becomes 01:59 daylight, while 01:00 would reach 02:00 and stays standard.
  if (IsEasternDaylightTime(wall) && IsEasternDaylightTime(wall + 3600)) {
    wall += 3600;
    daylight = true;
  }
  const std::int64_t days = FloorDiv(wall, kDay);
  // Within 0 to 86399 even before 1970, because days was rounded down.
  const std::int64_t rest = wall - days * kDay;
  const Civil civil = CivilFromDays(days);
  std::tm tm{};
  tm.tm_year = static_cast<int>(civil.year - 1900);
  tm.tm_mon = static_cast<int>(civil.month) - 1;
  tm.tm_mday = static_cast<int>(civil.day);
  tm.tm_hour = static_cast<int>(rest / 3600);
  tm.tm_min = static_cast<int>(rest / 60 % 60);
  tm.tm_sec = static_cast<int>(rest % 60);
  tm.tm_wday = static_cast<int>(Weekday(days));
  tm.tm_yday = static_cast<int>(days - DaysFromCivil(civil.year, 1, 1));
  tm.tm_isdst = daylight ? 1 : 0;
  return tm;
}

}  // namespace hestara
