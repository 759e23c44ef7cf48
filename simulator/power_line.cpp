/*
 * Simulates the modules on the power line and how they react to each frame passed to Carry.
 * Address frames gather units into a bit set per house code, and later function frames act on that
 * set, so frame order matters. Extended frames name their own unit and bypass the set. Levels are
 * held as percent from 0 to 100, and the bit masks and reports are derived from them on demand.
 * Replies are returned to the caller and are not carried again here.
 */
#include "simulator/power_line.h"

#include <algorithm>
#include <cstdio>

#include "hestara/levels/dim_levels.h"
#include "hestara/protocol/codes.h"

namespace rv22t {

using namespace hestara;

std::string_view ModuleKindName(ModuleKind kind) {
  switch (kind) {
    case ModuleKind::kLamp:
      return "lamp";
    case ModuleKind::kAppliance:
      return "appliance";
    case ModuleKind::kTwoWay:
      return "twoway";
  }
  return "lamp";
}

std::optional<ModuleKind> ModuleKindOfName(std::string_view name) {
  // Matching through ModuleKindName keeps both directions in step. A new kind has to be added to
  // this list as well as to the switch. The comparison is case-sensitive.
  for (auto kind : {ModuleKind::kLamp, ModuleKind::kAppliance, ModuleKind::kTwoWay}) {
    if (name == ModuleKindName(kind)) return kind;
  }
  return std::nullopt;
}

void PowerLine::SetModule(std::uint8_t index, ModuleKind kind, int level) {
  level = std::clamp(level, 0, 100);
  // An appliance is either off or fully on, so a requested 30 becomes 100.
  if (kind == ModuleKind::kAppliance && level > 0) level = 100;
  modules_[index] = Module{kind, level, 0};
}

bool PowerLine::RemoveModule(std::uint8_t index) { return modules_.erase(index) > 0; }

const Module* PowerLine::ModuleAt(std::uint8_t index) const {
  auto it = modules_.find(index);
  return it == modules_.end() ? nullptr : &it->second;
}

void PowerLine::SetHailAck(std::uint8_t houseCode, bool answers) { hailAck_[houseCode & 0x0F] = answers; }

std::vector<Frame> PowerLine::Carry(const Frame& frame, const Notes& notes) {
  const auto h = frame.house;
  switch (frame.kind) {
    case Frame::Kind::kAddress:
      // The first address after a function starts a new set for that house.
      if (functionSeen_[h]) addressed_[h] = 0;
      functionSeen_[h] = false;
      addressed_[h] = static_cast<std::uint16_t>(addressed_[h] | (1u << frame.code));
      return {};
    case Frame::Kind::kExtended:
      return ApplyExtended(frame, notes);
    case Frame::Kind::kFunction:
      break;
  }
  // The set is only marked as used, not cleared, so several functions can follow one address list:
  // after units 1 and 2, On and then Dim reach both, and the next address starts afresh.
  functionSeen_[h] = true;
  if (frame.code == kFnHailRequest) {
    // The answer depends on the house's flag alone, whatever modules exist or are addressed.
    if (hailAck_[h]) return {Frame::Function(h, kFnHailAcknowledge)};
    return {};
  }
  if (frame.code == kFnStatusRequest) {
    // Each addressed two-way module answers with its address and Status On or Off.
    std::vector<Frame> replies;
    for (const auto& [index, module] : modules_) {
      const auto unit = UnitCodeOfIndex(index);
      if (HouseCodeOfIndex(index) != h || module.kind != ModuleKind::kTwoWay || !(addressed_[h] & (1u << unit))) {
        continue;
      }
      replies.push_back(Frame::Address(h, unit));
      replies.push_back(Frame::Function(h, module.level > 0 ? kFnStatusOn : kFnStatusOff));
    }
    return replies;
  }
  ApplyFunction(h, frame.code, frame.dims, notes);
  return {};
}

void PowerLine::ApplyFunction(std::uint8_t house, std::uint8_t function, std::uint8_t dims,
                              const Notes& notes) {
  // These functions reach the whole house and ignore the address set; the module's kind then
  // decides whether it obeys.
  const bool wholeHouse =
      function == kFnAllUnitsOff || function == kFnAllLightsOn || function == kFnAllLightsOff;
  for (auto& [index, module] : modules_) {
    if (HouseCodeOfIndex(index) != house) continue;
    const auto unitCode = UnitCodeOfIndex(index);
    if (!wholeHouse && !(addressed_[house] & (1u << unitCode))) continue;
    ApplyToModule(index, module, function, dims, notes);
  }
}

void PowerLine::ApplyToModule(std::uint8_t index, Module& module, std::uint8_t function,
                              std::uint8_t dims, const Notes& notes) {
  const bool dimmable = module.kind != ModuleKind::kAppliance;
  const int before = module.level;
  int& level = module.level;
  const int step = PercentOfSteps(dims);
  switch (function) {
    case kFnOn:
      // On only wakes a module that is off; a lamp dimmed to 40 stays at 40.
      if (level == 0) level = 100;
      break;
    case kFnOff:
    case kFnAllUnitsOff:
      level = 0;
      break;
    case kFnAllLightsOn:
      if (dimmable && level == 0) level = 100;
      break;
    case kFnAllLightsOff:
      if (dimmable) level = 0;
      break;
    case kFnDim:
      // A lamp that is off dims down from full, so a step of 30 gives 70. A lit one stops at 1 (20
      // less 30 gives 1), so Dim never switches a lamp off.
      if (dimmable) level = level == 0 ? std::max(1, 100 - step) : std::clamp(level - step, 1, 100);
      break;
    case kFnBright:
      // From off, Bright jumps straight to full whatever the step; a lit lamp at 60 with a step of
      // 30 goes to 90.
      if (dimmable) level = (level == 0 || step >= 100) ? 100 : std::clamp(level + step, 1, 100);
      break;
    default:
      break;
  }
  // Commands that leave the level as it was make no note.
  if (level != before && notes) {
    notes("module " + AddressText(HouseCodeOfIndex(index), UnitCodeOfIndex(index)) + " " +
          std::string(ModuleKindName(module.kind)) + " level " + std::to_string(before) + " -> " +
          std::to_string(level));
  }
}

std::vector<Frame> PowerLine::ApplyExtended(const Frame& frame, const Notes& notes) {
  auto it = modules_.find(StatusIndex(frame.house, frame.unit));
  // Units that are absent or not two-way ignore extended codes and send no reply.
  if (it == modules_.end() || it->second.kind != ModuleKind::kTwoWay) return {};
  Module& module = it->second;
  const std::string name = AddressText(frame.house, frame.unit);
  switch (frame.command) {
    case kExtPreset: {
      const int before = module.level;
      // Only the low six bits carry the level; the upper two are masked off. The reply below is
      // computed from the stored percent, not echoed from the received data.
      module.level = PercentOfExtended(frame.data & 0x3F);
      if (notes) {
        notes("module " + name + " twoway preset level " + std::to_string(before) + " -> " +
              std::to_string(module.level));
      }
      return {Frame::Extended(frame.house, frame.unit,
                              static_cast<std::uint8_t>(ExtendedOfPercent(module.level)), kExtPreset)};
    }
    case kExtStatusRequest:
      if (notes) notes("module " + name + " twoway reports its status");
      return {Frame::Extended(frame.house, frame.unit, ReportData(module), kExtStatusReport)};
    case kExtAutoAck:
      module.autoAck = frame.data;
      if (notes) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%02X", frame.data);
        notes("module " + name + " twoway auto-acknowledge set to " + buf);
      }
      return {};
    default:
      return {};
  }
}

std::uint16_t PowerLine::OnBits(std::uint8_t houseCode) const {
  std::uint16_t bits = 0;
  for (const auto& [index, module] : modules_) {
    // Bit n stands for unit code n, and appliances count here too.
    if (HouseCodeOfIndex(index) == houseCode && module.level > 0) bits |= 1u << UnitCodeOfIndex(index);
  }
  return bits;
}

std::uint16_t PowerLine::DimBits(std::uint8_t houseCode) const {
  std::uint16_t bits = 0;
  for (const auto& [index, module] : modules_) {
    // Strictly between off and full: a lamp with unit code 2 at 40 sets 0x0004 both here and in
    // OnBits, but at 100 only in OnBits.
    if (HouseCodeOfIndex(index) == houseCode && module.kind != ModuleKind::kAppliance &&
        module.level > 0 && module.level < 100) {
      bits |= 1u << UnitCodeOfIndex(index);
    }
  }
  return bits;
}

std::uint8_t PowerLine::ReportData(const Module& module) {
  // Bits 0 to 5 hold the level, bit 6 marks an appliance and bit 7 a lit module. A lit two-way
  // module whose extended level is 31 reports 0x9F.
  auto data = static_cast<std::uint8_t>(ExtendedOfPercent(module.level) & 0x3F);
  if (module.kind == ModuleKind::kAppliance) data |= 0x40;
  if (module.level > 0) data |= 0x80;
  return data;
}

int PowerLine::PercentOfExtended(int level) { return hestara::ExtendedLevelToPercent(std::clamp(level, 0, 63)); }

int PowerLine::ExtendedOfPercent(int percent) {
  percent = std::clamp(percent, 0, 100);
  // Off is settled before the conversion, so it maps to 0 however the conversion rounds.
  if (percent == 0) return 0;
  return hestara::PercentToExtendedLevel(percent);
}

}  // namespace rv22t
