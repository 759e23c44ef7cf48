/*
 * Checks how a command request becomes the bytes sent to the interface, and the small tables and
 * formatters behind it. Requests are made by short helpers, built into a port command, and
 * compared as bytes, chunk ends, kind and the entries reported to a sink. The remaining tests pin
 * the size limits for attached data, the extended code bytes and the clock message. Debug output
 * and traces go through process-wide routes, so a test that redirects one puts the previous route
 * back at its end.
 */
#include "hestara/protocol/command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hestara/protocol/clock_message.h"
#include "hestara/protocol/codes.h"
#include "hestara/protocol/debug_check.h"

namespace hestara {
namespace {

using ::testing::ElementsAreArray;

// Copies just the first iSize bytes, so whatever else the buffer holds does not affect a
// comparison.
std::vector<std::uint8_t> Bytes(const CPortCommand& c) {
  return {c.pbData.begin(), c.pbData.begin() + c.iSize};
}
// The list of chunk ends begins with a 0, hence one element more than ChunkCount(): {0, 2, 4}
// means two chunks, bytes 0-1 and 2-3.
std::vector<int> Chunks(const CPortCommand& c) {
  return {c.iChunkEnd.begin(), c.iChunkEnd.begin() + c.ChunkCount() + 1};
}

struct Entry {
  std::uint8_t type;
  std::vector<std::uint8_t> bytes;
  bool operator==(const Entry&) const = default;
};

class RecordingSink : public IEventSink {
 public:
  // Copies the bytes into the entry, so the record does not depend on the caller's buffer after
  // the call.
  int TimeStamp(std::uint8_t type, const std::uint8_t* bytes, std::uint8_t n) override {
    entries.push_back({type, {bytes, bytes + n}});
    return 1;
  }
  std::vector<Entry> entries;
};

// Going from index to code and back must give the same index for all 16 values. A letter that is
// not an upper-case A to P gives 16, one past the last code.
TEST(CodesTest, TablesAreInverse) {
  for (unsigned i = 0; i < 16; ++i) {
    EXPECT_EQ(HouseIndexOfCode(CodeOfIndex(i)), i);
    EXPECT_EQ(UnitIndexOfCode(CodeOfIndex(i)), i);
    EXPECT_EQ(FindLetterCode(HouseLetter(i)), CodeOfIndex(i));
  }
  EXPECT_EQ(FindLetterCode('p'), 16);
  EXPECT_EQ(FindLetterCode('Q'), 16);
  EXPECT_EQ(FunctionName(10), "Preset Dim");
  EXPECT_EQ(FunctionName(11), "Preset Dim");
  EXPECT_EQ(FunctionName(12), "Extended Data Xfer");
}

struct BuildCase {
  const char* name;
  CCommand request;
  std::vector<std::uint8_t> bytes;
  std::vector<int> chunks;
  int kind;
  std::vector<Entry> entries;
};

// House and unit are zero-based indexes for ordinary commands, so 0, 0 is A1 and is sent as 0x66.
// For a hail the house field is used as the code itself: 14 gives 0xE8, and 16 leaves the upper
// nibble 0, giving 0x08.
CCommand Req(std::uint8_t cmd, std::uint8_t house, std::uint8_t unit, std::uint8_t level = 0,
             std::uint8_t dims = 0) {
  CCommand c;
  c.bCommand = cmd;
  c.bHouse = house;
  c.bUnit = unit;
  c.bLevel = level;
  c.bDims = dims;
  return c;
}

// SetData stores the command code along with the bytes, so bCommand is not set separately here.
CCommand WithData(std::uint8_t cmd, std::vector<std::uint8_t> data) {
  CCommand c;
  EXPECT_TRUE(c.SetData(data.data(), static_cast<int>(data.size()), cmd));
  return c;
}

CCommand Ring(int on) {
  CCommand c;
  c.bCommand = kCmdRing;
  c.iRing = on;
  return c;
}

TEST(PortCommandTest, BuilderTable) {
  // An ordinary command is an address pair followed by a function pair. B3 Dim sends 04 E2, then
  // 5E E4: the dim bits 0x58 are combined with the function header 0x06. The level 40 is not sent;
  // it appears only as the second byte of the reported function entry. Hails and raw data form a
  // single chunk and report no entries.
  const std::vector<BuildCase> cases = {
      {"A1 On", Req(kCmdOn, 0, 0), {0x04, 0x66, 0x06, 0x62}, {0, 2, 4}, kindStandard,
       {{5, {0x66}}, {6, {0x62}}}},
      {"P16 Off", Req(kCmdOff, 15, 15), {0x04, 0xCC, 0x06, 0xC3}, {0, 2, 4}, kindStandard,
       {{5, {0xCC}}, {6, {0xC3}}}},
      {"B3 Dim", Req(kCmdDim, 1, 2, 40, 0x58), {0x04, 0xE2, 0x5E, 0xE4}, {0, 2, 4}, kindStandard,
       {{5, {0xE2}}, {6, {0xE4, 40}}}},
      {"A1 Bright", Req(kCmdBright, 0, 0, 210, 0xB0), {0x04, 0x66, 0xB6, 0x65}, {0, 2, 4}, kindStandard,
       {{5, {0x66}}, {6, {0x65, 210}}}},
      {"C All Lights Off ignores unit", Req(kCmdAllLightsOff, 2, 7), {0x04, 0x26, 0x06, 0x26}, {0, 2, 4},
       kindStandard, {{5, {0x26}}, {6, {0x26}}}},
      {"C5 All Lights On keeps unit", Req(kCmdAllLightsOn, 2, 4), {0x04, 0x21, 0x06, 0x21}, {0, 2, 4},
       kindStandard, {{5, {0x21}}, {6, {0x21}}}},
      {"A1 All Units Off", Req(kCmdAllUnitsOff, 0, 0), {0x04, 0x66, 0x06, 0x60}, {0, 2, 4}, kindStandard,
       {{5, {0x66}}, {6, {0x60}}}},
      {"M13 Status Request", Req(kCmdStatusRequest, 12, 12), {0x04, 0x00, 0x06, 0x0F}, {0, 2, 4},
       kindStandard, {{5, {0x00}}, {6, {0x0F}}}},
      {"hail nibble 16", Req(kCmdHail, 16, 0), {0x06, 0x08}, {0, 2}, kindHail, {}},
      {"hail house B", Req(kCmdHail, 14, 0), {0x06, 0xE8}, {0, 2}, kindHail, {}},
      {"clock", WithData(kCmdClock, {0x9B, 1, 2, 3, 4, 5, 6}), {0x9B, 1, 2, 3, 4, 5, 6}, {0, 7}, kindClock, {}},
      {"status byte", WithData(kCmdSingleByte, {0x8B}), {0x8B}, {0, 1}, kindStatus, {}},
      {"memory block", WithData(kCmdMemoryBlock, {0xFB, 0, 0, 9}), {0xFB, 0, 0, 9}, {0, 4}, kindBlock, {}},
      {"extended", WithData(kCmdExtended, {0x07, 0x27, 0x0E, 0x02, 0x3B}), {0x07, 0x27, 0x0E, 0x02, 0x3B},
       {0, 5}, kindStandard, {}},
      {"ring on", Ring(1), {0xEB}, {0, 1}, kindStandard, {}},
      {"ring off", Ring(0), {0xDB}, {0, 1}, kindStandard, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    CPortCommand record;
    ASSERT_TRUE(record.BuildFrom(c.request, &sink));
    EXPECT_THAT(Bytes(record), ElementsAreArray(c.bytes));
    EXPECT_THAT(Chunks(record), ElementsAreArray(c.chunks));
    EXPECT_EQ(record.iKind, c.kind);
    // Position and chunk index start at 0, so sending begins with the first byte of the first
    // chunk.
    EXPECT_EQ(record.iPos, 0);
    EXPECT_EQ(record.iChunk, 0);
    EXPECT_EQ(sink.entries, c.entries);
  }
}

TEST(PortCommandTest, CommandsThatSendNothing) {
  for (std::uint8_t code : {0, 2, 63, 72, 98, 100, 255}) {
    CPortCommand record;
    // The cast makes a failure print the code as a number; a std::uint8_t would be streamed as a
    // character.
    EXPECT_FALSE(record.BuildFrom(Req(code, 0, 0), nullptr)) << int(code);
  }
}

// SetData accepts up to 128 bytes but a transmission holds 64, so 65 bytes pass the first limit
// and fail the second. The refusal is reported through the check output and leaves the record
// empty.
TEST(PortCommandTest, BlockLongerThanTransmissionIsRefused) {
  std::vector<std::string> checks;
  auto previous = SetDebugOutput([&](std::string_view t) { checks.emplace_back(t); });
  std::vector<std::uint8_t> data(65, 0xAA);
  CCommand request;
  ASSERT_TRUE(request.SetData(data.data(), 65, kCmdMemoryBlock));
  CPortCommand record;
  EXPECT_FALSE(record.BuildFrom(request, nullptr));
  EXPECT_EQ(record.iSize, 0);
  EXPECT_THAT(checks, ElementsAreArray({"bSize <= 64"}));
  // The installed lambda refers to the local vector, so it must be replaced before that vector is
  // destroyed.
  SetDebugOutput(previous);
}

// Accepted sizes run from 1 to 128. A refused call changes neither size nor command, and each
// refusal reports the text of the condition that failed.
TEST(CommandTest, SetDataSizeLimits) {
  std::vector<std::string> checks;
  auto previous = SetDebugOutput([&](std::string_view t) { checks.emplace_back(t); });
  std::vector<std::uint8_t> data(130, 0x11);
  CCommand c;
  EXPECT_TRUE(c.SetData(data.data(), 128, kCmdMemoryBlock));
  EXPECT_EQ(c.bSize, 128);
  EXPECT_EQ(c.bCommand, kCmdMemoryBlock);

  CCommand d;
  EXPECT_FALSE(d.SetData(data.data(), 129, kCmdClock));
  EXPECT_FALSE(d.SetData(data.data(), 0, kCmdClock));
  EXPECT_EQ(d.bSize, 0);
  EXPECT_EQ(d.bCommand, kCmdNone);
  EXPECT_THAT(checks, ElementsAreArray({"bSize <129", "bSize >0"}));

  // SetBlock stores data without touching the command code, unlike SetData.
  CCommand e;
  e.bCommand = kCmdOn;
  EXPECT_TRUE(e.SetBlock(data.data(), 3));
  EXPECT_EQ(e.bCommand, kCmdOn);
  SetDebugOutput(previous);
}

TEST(DebugCheckTest, TracesAreSilentUntilRouted) {
  std::vector<std::string> lines;
  DebugTrace("before\n");
  auto previous = SetDebugTrace([&](std::string_view t) { lines.emplace_back(t); });
  DebugTrace("ready to send\n");
  EXPECT_FALSE(DebugCheck(false, "bSize <129"));  // checks keep their own route
  SetDebugTrace(previous);
  DebugTrace("after\n");
  EXPECT_THAT(lines, ElementsAreArray({"ready to send\n"}));
}

TEST(ExtendedCodeBytesTest, HeaderHouseUnitDataCommand) {
  EXPECT_EQ(ExtendedCodeBytes(CodeOfIndex(2), CodeOfIndex(1), 0x023B),
            (std::array<std::uint8_t, 5>{0x07, 0x27, 0x0E, 0x02, 0x3B}));  // C2 Extended Code 023b
  // Oversized arguments are cut to their fields: 0x1F keeps F as the house nibble, 0x12 keeps 2 as
  // the unit, and 0x1FFFF keeps its low 16 bits.
  EXPECT_EQ(ExtendedCodeBytes(0x1F, 0x12, 0x1FFFF), (std::array<std::uint8_t, 5>{0x07, 0xF7, 0x02, 0xFF, 0xFF}));
}

TEST(ClockMessageTest, TheRP20TFormStartsWith7BAndCarriesAnAddress) {
  std::tm local{};
  local.tm_hour = 13;
  local.tm_min = 45;
  local.tm_sec = 30;
  local.tm_yday = 31;
  local.tm_wday = 2;
  const auto rv22t = BuildClockMessage(local, 'C', {});
  // Hours are sent in pairs, with the odd hour carried in the minutes: 13:45 becomes 6 and 45 + 60
  // = 105. Weekday 2 is sent as the bit 1 << 2, and house C as its code 2 in the upper nibble.
  EXPECT_EQ(rv22t, (std::vector<std::uint8_t>{0x9B, 30, 45 + 60, 6, 31, 0x04, 0x20}));
  const auto rp20t = BuildClockMessage(local, 'C', {true, false, false}, InterfaceModel::kRP20T, 0x66);
  EXPECT_EQ(rp20t, (std::vector<std::uint8_t>{0x7B, 30, 45 + 60, 6, 31, 0x04, 0x22, 0x66}));
  EXPECT_EQ(BuildClockMessage(local, 'C', {}, InterfaceModel::kRV20T), rv22t);
}

}  // namespace
}  // namespace hestara
