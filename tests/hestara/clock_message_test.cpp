/*
 * Checks the bytes of clock and wake-up messages, the parsing of a module address, and the choice
 * of the earlier hour by day and hemisphere, through free functions that share no state here.
 */
#include "hestara/protocol/clock_message.h"

#include <gtest/gtest.h>

#include "hestara/protocol/driver_data.h"

namespace hestara {
namespace {

// The eighth byte is the module code; the other model's message ends after seven.
TEST(ClockMessageForms, RP20TFormCarriesTheModuleCode) {
  std::tm t{};
  const auto m = BuildClockMessage(t, 'A', {}, InterfaceModel::kRP20T, 0xE2);
  ASSERT_EQ(m.size(), 8u);
  EXPECT_EQ(m[0], 0x7B);
  EXPECT_EQ(m[7], 0xE2);
  EXPECT_EQ(BuildClockMessage(t, 'A', {}, InterfaceModel::kRV20T).size(), 7u);
}

TEST(ClockMessageForms, ModuleCodeByte) {
  // The byte is house code then unit code, so B3 is 0xE2. Letters may be lower case, but units
  // outside 1 to 16, houses past P and trailing text give no value.
  const std::pair<const char*, std::optional<std::uint8_t>> cases[] = {
      {"A1", 0x66}, {"a1", 0x66}, {"B3", 0xE2}, {"P16", 0xCC}, {"C5", 0x21}, {"A0", std::nullopt},
      {"A17", std::nullopt}, {"Q1", std::nullopt}, {"A", std::nullopt}, {"", std::nullopt}, {"A1x", std::nullopt},
      {"A-1", std::nullopt}, {"A100", std::nullopt},
  };
  for (const auto& [text, byte] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ModuleCodeByte(text), byte);
  }
}

TEST(ClockMessageForms, HourBehindByHemisphere) {
  struct Case {
    int day;
    double lat;
    bool behind;
  };
  // The first day is inside the period and the last is not: 90 counts, 300 does not. Latitude 0
  // goes with the north, and the south gets the opposite answer.
  const Case cases[] = {
      {150, 51.5, true}, {10, 51.5, false}, {90, 51.5, true}, {300, 51.5, false}, {299, 0.0, true},
      {150, -33.9, false}, {10, -33.9, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.day);
    EXPECT_EQ(ClockHourBehind(c.day, c.lat, 90, 300), c.behind);
  }
  // The defaults (on 1, off 0) make no day inside.
  EXPECT_FALSE(ClockHourBehind(150, 51.5, 1, 0));
}

TEST(ClockMessageForms, WakeupTimer) {
  // Bits 1 to 4 of each number land in the high half of its byte: 3 gives 0x10 and 5 gives 0x20.
  // Higher bits are dropped, so 0x21 gives 0.
  EXPECT_EQ(BuildWakeupTimerMessage(3, 5), (std::array<std::uint8_t, 7>{0xCB, 0, 0, 0, 0, 0x10, 0x20}));
  EXPECT_EQ(BuildWakeupTimerMessage(0x21, -1), (std::array<std::uint8_t, 7>{0xCB, 0, 0, 0, 0, 0x00, 0xF0}));
  // The lowest int is written as a subtraction because 2147483648 does not fit an int.
  EXPECT_EQ(BuildWakeupTimerMessage(2147483647, -2147483647 - 1)[5], 0xF0);
}

}  // namespace
}  // namespace hestara
