/*
 * Keeps the on/off state and levels of 256 devices, 16 houses of 16 units, up to date from what is
 * heard on the line. Plain functions, extended codes and status replies each have an Apply method
 * that writes bStatus, where rows 0 and 1 follow plain functions and replies, and rows 2 and 3
 * plain functions and extended codes. bStatus is indexed by letter and unit order through
 * StatusIndex, whereas iGroup and iOutput are indexed by raw wire codes. On and Off also start an
 * impulse, which repeated TickImpulse calls run down.
 */
#include "hestara/status/device_table.h"

#include <algorithm>

#include "hestara/levels/dim_levels.h"
#include "hestara/protocol/codes.h"
#include "hestara/status/device_rules.h"
#include "hestara/strings/string_ids.h"

namespace hestara {

namespace {

// Extended-code level: the 6-bit value as a percentage.
std::uint8_t ExtendedLevel(std::uint8_t d) { return static_cast<std::uint8_t>(ExtendedLevelToPercent(d & 0x3F)); }

}  // namespace

// The order of the copies is the byte layout: status rows, bData, on/off counters, then impulses.
// Each copy starts where the previous one ended, so moving one shifts everything after it.
std::array<std::uint8_t, kRegDataSize> PackRegData(const REGDATA& data) {
  std::array<std::uint8_t, kRegDataSize> out{};
  auto p = out.begin();
  for (const auto& row : data.bStatus) p = std::copy(row.begin(), row.end(), p);
  p = std::copy(data.bData.begin(), data.bData.end(), p);
  for (const auto& row : data.bOnOff) p = std::copy(row.begin(), row.end(), p);
  std::copy(data.bImpulse.begin(), data.bImpulse.end(), p);
  return out;
}

// Takes wire codes: A1 is codes 6 and 6, index 0; P16 is codes 12 and 12, index 255.
int StatusIndex(unsigned houseCode, unsigned unitCode) {
  return HouseIndexOfCode(houseCode) * 16 + UnitIndexOfCode(unitCode);
}

// Anything outside A to P is clamped rather than refused: an empty code gives 0, and a lower-case
// letter gives 15.
int TrackIndex(std::string_view trackcode) {
  const char ch = trackcode.empty() ? '\0' : trackcode[0];
  return std::clamp(static_cast<int>(static_cast<unsigned char>(ch)) - 'A', 0, 15);
}

// Joins two bytes, low byte first, so 34 12 reads as 0x1234; bytes beyond the end of a short reply
// count as 0.
unsigned ReplyWord(std::span<const std::uint8_t> reply, std::size_t offset) {
  const unsigned low = offset < reply.size() ? reply[offset] : 0;
  const unsigned high = offset + 1 < reply.size() ? reply[offset + 1] : 0;
  return low | (high << 8);
}

void DeviceTable::Reset() {
  data = REGDATA{};
  // Has to follow the assignment above, which replaces bImpulse along with the rest of data.
  data.bImpulse.fill(kImpulseQuiet);
  bTimerQueue.fill(0);
  for (auto& house : iGroup) house.fill(0);
  for (auto& house : iOutput)
    for (auto& group : house) group.fill(0);
}

// Bit u of mask stands for unit code u, not unit number u: 0x0040 addresses unit 1. Returns true
// when an impulse was started, so the caller can tell that ticks are needed.
bool DeviceTable::ApplyFunction(std::uint8_t functionByte, std::uint8_t amount, std::uint32_t mask) {
  const unsigned f = functionByte & 0x0F;
  const unsigned h = functionByte >> 4;
  if (f == kFnExtendedCode || f == kFnHailRequest || f == kFnHailAcknowledge || f == kFnStatusRequest) return false;
  const bool dimOrBright = f == kFnDim || f == kFnBright;
  const auto bValue = static_cast<std::uint8_t>(dimOrBright ? AmountToPercent(amount) : 255);
  const FunctionRule rule = RuleOf(f);
  bool impulse = false;
  for (unsigned u = 0; u < 16; ++u) {
    // A whole-house function reaches all 16 units as soon as one is addressed; with an empty mask
    // it changes nothing.
    const bool selected = ((mask >> u) & 1U) != 0 || (mask != 0 && rule.wholeHouse);
    if (!selected) continue;
    const int i = StatusIndex(h, u);
    if (f == kFnOn) ++data.bOnOff[0][i];
    if (f == kFnOff) ++data.bOnOff[1][i];
    if (rule.appliance) {
      data.bStatus[1][i] = rule.on ? 255 : 0;
      data.bStatus[3][i] = rule.on ? 255 : 0;
    }
    if (f == kFnOn || f == kFnOff) {
      StartImpulse(i, f == kFnOn);
      impulse = true;
    }
    data.bStatus[0][i] = NextLevel(data.bStatus[0][i], iDeltaStatus[i], f, bValue, rule.on);
    data.bStatus[2][i] = NextLevel(data.bStatus[2][i], iDeltaStatus[i], f, bValue, rule.on);
  }
  return impulse;
}

// The four bytes are those after the extended header: house and function, unit code, data,
// command. The table is updated here, while texts, notices and a wanted query are only returned in
// the effect for the caller to act on.
ExtendedEffect DeviceTable::ApplyExtended(std::span<const std::uint8_t, 4> bytes) {
  ExtendedEffect effect;
  const unsigned h = bytes[0] >> 4;
  const unsigned c = bytes[1] & 0x0F;
  const std::uint8_t d = bytes[2];
  const std::uint8_t command = bytes[3];
  const int i = StatusIndex(h, c);
  const TwoWayDevice device{kLetterOrder[h], kUnitOfCode[c]};
  const int houseBase = HouseIndexOfCode(h) * 16;
  auto& st = data.bStatus;

  switch (command) {
    case 0x31:
      effect.line = string_ids::kOutputAck;
      st[2][i] = ExtendedLevel(d);
      st[3][i] = d != 0 ? 1 : 0;
      break;
    case 0x32: {
      effect.line = string_ids::kGroupSet;
      // The top two bits pick one of four groups and the low six are the stored level: 0x9F is
      // group 2, level 31.
      const unsigned g = d >> 6;
      iGroup[h][g] |= static_cast<std::int32_t>(1U << c);
      iOutput[h][g][c] = d & 0x3F;
      break;
    }
    case 0x33:
      effect.line = string_ids::kAllUnitsOn;
      for (int k = 0; k < 16; ++k) {
        // Only units at 0 are raised, so a unit that is already on keeps its level.
        if (st[2][houseBase + k] == 0) st[2][houseBase + k] = 100;
        if (st[3][houseBase + k] == 0) st[3][houseBase + k] = 100;
      }
      break;
    case 0x34:
      effect.line = string_ids::kAllUnitsOff;
      for (int k = 0; k < 16; ++k) {
        st[2][houseBase + k] = 0;
        st[3][houseBase + k] = 0;
      }
      break;
    case 0x35:
      effect.line = string_ids::kGroupClear;
      for (unsigned g = 0; g < 4; ++g) {
        // The low four bits choose the groups, the high four the extent: 0x05 removes this unit
        // from groups 0 and 2, 0xF5 empties both groups for the whole house, and any other high
        // nibble changes nothing.
        if (((d >> g) & 1U) == 0) continue;
        if ((d >> 4) == 0) {
          iGroup[h][g] &= ~static_cast<std::int32_t>(1U << c);
          iOutput[h][g][c] = 0;
        } else if ((d >> 4) == 0x0F) {
          iGroup[h][g] = 0;
          iOutput[h][g].fill(0);
        }
      }
      break;
    case 0x36:
    case 0x39: {
      effect.line = string_ids::kGroupExecute;
      const unsigned g = d >> 6;
      for (unsigned k = 0; k < 16; ++k) {
        // Only units stored as members of the group change; k is a unit code, so it needs
        // StatusIndex to find its row entry.
        if (((static_cast<std::uint32_t>(iGroup[h][g]) >> k) & 1U) == 0) continue;
        const int j = StatusIndex(h, k);
        const std::int32_t preset = iOutput[h][g][k];
        st[2][j] = static_cast<std::uint8_t>(preset);
        st[3][j] = preset != 0 ? 100 : 0;
      }
      break;
    }
    case 0x37:
      effect.line = string_ids::kExtendedStatusRequest;
      if ((d & 0x10) != 0) effect.query = device;
      break;
    case 0x38:
      // Bit 7 clear raises a notice, and bit 6 selects both its text and the row updated below.
      // With 0x41 the notice is kNoCurrent and row 3 becomes 1.
      if ((d & 0x80) == 0) {
        effect.notice = (d & 0x40) != 0 ? string_ids::kNoCurrent : string_ids::kBulbBlown;
        effect.noticeAddress = DeviceText(device);
      }
      if ((d & 0x40) != 0) {
        st[3][i] = (d & 0x3F) != 0 ? 1 : 0;
      } else {
        st[2][i] = ExtendedLevel(d);
      }
      break;
    case 0x3A:
      effect.line = string_ids::kGroupStatusNak;
      break;
    default:
      break;
  }
  return effect;
}

// The track index is in letter order, but the bits are in unit-code order: bit 6 is unit 1. Rows 2
// and 3 are left as they are.
void DeviceTable::ApplyStatusReply(int trackIndex, unsigned onBits, unsigned dimBits) {
  const int t = std::clamp(trackIndex, 0, 15);
  for (unsigned n = 0; n < 16; ++n) {
    const int i = t * 16 + kUnitOfCode[n] - 1;
    const bool on = ((onBits >> n) & 1U) != 0;
    const bool dim = ((dimBits >> n) & 1U) != 0;
    data.bStatus[1][i] = on ? 255 : 0;
    // Reads the row 1 value just written, so the two assignments must stay in this order.
    data.bStatus[0][i] = dim ? kLevelRelative : data.bStatus[1][i];
    // A dimmed unit reports no exact level, so its count starts midway between the limits 0 and
    // 200 that NextLevel tests.
    if (dim) iDeltaStatus[i] = 100;
  }
}

void DeviceTable::StartImpulse(int index, bool on) {
  if (index < 0 || index > 255) return;
  // A new On or Off during a running impulse restarts the full count and replaces its direction.
  bTimerQueue[index] = kImpulseTicks;
  data.bImpulse[index] = on ? kImpulseOn : kImpulseOff;
}

// A count of 0 means idle. An entry at 2 reports running on the first call and changed on the
// second; both flags can be set in one call when several impulses overlap.
ImpulseTick DeviceTable::TickImpulse() {
  ImpulseTick tick;
  for (int i = 0; i < 256; ++i) {
    if (bTimerQueue[i] == 0) continue;
    if (--bTimerQueue[i] == 0) {
      data.bImpulse[i] = kImpulseQuiet;
      tick.changed = true;
    } else {
      tick.running = true;
    }
  }
  return tick;
}

// Only the status rows and the group tables are saved; counters, impulses and relative counts are
// left out.
StatusFileContent DeviceTable::FileContent() const {
  StatusFileContent content;
  content.bStatus = data.bStatus;
  content.iGroup = iGroup;
  content.iOutput = iOutput;
  return content;
}

// Replaces just what FileContent saves, so on/off counters and running impulses carry on through a
// load.
void DeviceTable::Load(const StatusFileContent& content) {
  data.bStatus = content.bStatus;
  iGroup = content.iGroup;
  iOutput = content.iOutput;
}

}  // namespace hestara
