#pragma once
// The event log's time stamp: the PC's local wall-clock reading taken as a
// time in the zone "EST5EDT" (US Eastern: UTC-5, UTC-4 during daylight-saving
// time), as seconds since 1970-01-01 00:00:00 UTC. Computed directly with the
// US Eastern calendar rules, so the process's time-zone setting is never
// touched and a reader in any zone gets the writer's wall clock back.
#include <cstdint>
#include <ctime>

namespace hestara {

// Whether a US Eastern wall-clock reading (seconds since 1970 of the civil
// date and time, no zone applied) lies in daylight-saving time. From 2007: the
// second Sunday of March, 02:00, to the first Sunday of November, 02:00;
// 1987-2006: first Sunday of April to last Sunday of October; 1967-1986: last
// Sunday of April to last Sunday of October; earlier years: never. The hour
// repeated in autumn counts as daylight time, the skipped spring hour too.
bool IsEasternDaylightTime(std::int64_t wallSeconds);

// Seconds since 1970 of a civil date and time (the fields of tm are taken as
// they are; out-of-range months, days and times carry over).
std::int64_t WallSecondsOf(const std::tm& wallClock);

// tCurrentTime for a wall-clock reading: wall seconds + 18000, - 3600 in
// daylight-saving time, kept in 32 bits as the log stores it.
std::int32_t EasternTimeStamp(const std::tm& wallClock);

// The wall-clock reading a time stamp was taken from (the inverse of
// EasternTimeStamp). tm_isdst tells whether it was daylight time.
std::tm EasternWallClock(std::int32_t stamp);

}  // namespace hestara
