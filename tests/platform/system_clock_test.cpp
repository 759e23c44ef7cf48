/*
 * Checks the clock against the real system: local time must follow the TZ variable as it stands at
 * each call, and monotonic time must advance at least as long as a sleep asks.
 */
#include "platform/posix/posix_system_clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace hestara::platform::posix {
namespace {

TEST(SystemClock, LocalTimeFollowsTheTimeZoneSetAtTheMoment) {
  const char* saved = std::getenv("TZ");
  // Copied, since setenv may overwrite the text getenv points to.
  const std::string keep = saved ? saved : "";
  SystemClock clock;
  ::setenv("TZ", "UTC0", 1);
  EXPECT_EQ(clock.LocalTime(0).tm_hour, 0);
  ::setenv("TZ", "EST5EDT", 1);  // what the event log's time stamps put in force
  // Five hours behind UTC, second 0 is 19:00 on 31 December 1969.
  const std::tm est = clock.LocalTime(0);
  EXPECT_EQ(est.tm_hour, 19);
  EXPECT_EQ(est.tm_year, 69);
  if (saved) ::setenv("TZ", keep.c_str(), 1);
  else ::unsetenv("TZ");
}

TEST(SystemClock, MonotonicTimeMovesOnWithSleep) {
  SystemClock clock;
  const auto before = clock.MonotonicMicros();
  clock.SleepMillis(2);
  EXPECT_GE(clock.MonotonicMicros() - before, 2000);
}

}  // namespace
}  // namespace hestara::platform::posix
