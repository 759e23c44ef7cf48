#pragma once
// The device status table both bridges keep: the record they report
// (REGDATA), the impulse countdowns, the relative levels and the groups of
// two-way devices, with the operations that change them. Plain data and pure
// functions: no lock, no timer, no message. Each bridge wraps it with what
// it needs (gantrel its lock and hand-overs, brevlin its timer 14 and the
// advise through its client chain) and does what an operation returns (a
// line to its log, a notice, a query to a two-way device).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "hestara/formats/status_file.h"
#include "hestara/formats/two_way_list.h"
#include "hestara/strings/string_id.h"

namespace hestara {

inline constexpr std::uint8_t kImpulseQuiet = 50;
inline constexpr std::uint8_t kImpulseOn = 100;
inline constexpr std::uint8_t kImpulseOff = 0;
// Ticks (of one second) an On or Off is indicated in bImpulse.
inline constexpr std::uint8_t kImpulseTicks = 10;
// The interface's status reply.
inline constexpr std::size_t kStatusReplySize = 14;

struct REGDATA {
  std::array<std::array<std::uint8_t, 256>, 4> bStatus{};  // rows: level, appliance, level 2, appliance 2
  std::array<std::uint8_t, kStatusReplySize> bData{};       // the last status reply (the older bridge only)
  std::array<std::array<std::uint8_t, 256>, 2> bOnOff{};    // On and Off counters
  std::array<std::uint8_t, 256> bImpulse{};                 // 50 quiet, 100 just on, 0 just off
};
// The record as it travels in a status advise: the fields in order, no padding.
inline constexpr std::size_t kRegDataSize = kStatusBytes + kStatusReplySize + 2 * 256 + 256;  // 1806
std::array<std::uint8_t, kRegDataSize> PackRegData(const REGDATA& data);

// Status index of a house code and unit code (A1 = 0 .. P16 = 255).
int StatusIndex(unsigned houseCode, unsigned unitCode);

// The house letter index (0..15) the "Trackcode" setting names: its first
// character, below 'A' (or none) counting as A, after 'P' as P.
int TrackIndex(std::string_view trackcode);

// What an extended-code reply asks of the bridge besides the table's change.
struct ExtendedEffect {
  std::optional<CommonStringId> line;    // the string written to the communications log
  std::optional<CommonStringId> notice;  // bulb blown or no current
  std::string noticeAddress;                 // "%c%d" of the device, for the notice's "%s"
  std::optional<TwoWayDevice> query;         // the device asks for its status to be queried
};

// Which bytes of the status reply hold the house's bitmaps. Words of two
// bytes, low byte first; a byte past the reply reads 0.
struct ReplyBitmaps {
  std::size_t onOffset;
  std::size_t dimOffset;
};
inline constexpr ReplyBitmaps kReplyBitmaps{10, 12};
// The 16-bit word at offset (low byte first); bytes past the reply read 0.
unsigned ReplyWord(std::span<const std::uint8_t> reply, std::size_t offset);

struct ImpulseTick {
  bool changed = false;  // an indication ended: the table is to be reported
  bool running = false;  // countdowns go on: the timer keeps running
};

struct DeviceTable {
  DeviceTable() { Reset(); }

  REGDATA data;
  std::array<std::uint8_t, 256> bTimerQueue{};
  std::array<std::int32_t, 256> iDeltaStatus{};
  std::array<std::array<std::int32_t, 4>, 16> iGroup{};
  std::array<std::array<std::array<std::int32_t, 16>, 4>, 16> iOutput{};

  // The record and the groups zero, bImpulse quiet, no countdown (the
  // relative levels stay: a loaded level 254 keeps its count).
  void Reset();

  // A function byte (house code in bits 7..4, function in bits 3..0) for
  // the units mask selects (bit u: unit code u); amount: the dim amount
  // (0..210) of Dim and Bright. Not for Extended Code, Hail Request, Hail
  // Acknowledge and Status Request, which change nothing here. Returns true
  // when an impulse indication was started (the caller's timer must run).
  bool ApplyFunction(std::uint8_t functionByte, std::uint8_t amount, std::uint32_t mask);

  // An extended-code reply: the function byte, the unit-code byte, the data
  // byte and the command byte.
  ExtendedEffect ApplyExtended(std::span<const std::uint8_t, 4> bytes);

  // The status reply's bitmaps for the tracked house (letter index).
  void ApplyStatusReply(int trackIndex, unsigned onBits, unsigned dimBits);

  // Starts (or starts again) the indication of a status index.
  void StartImpulse(int index, bool on);
  // One tick of the impulse timer.
  ImpulseTick TickImpulse();

  // "Device.sts": what is saved, and a loaded file taken in.
  StatusFileContent FileContent() const;
  void Load(const StatusFileContent& content);
};

}  // namespace hestara
