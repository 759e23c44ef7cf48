// The interface's control operations and the views of its state.
#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>

#include "hestara/protocol/codes.h"
#include "hestara/protocol/little_endian.h"
#include "simulator/interface_core.h"
#include "simulator/hex_text.h"
#include "simulator/powerline_text.h"

namespace rv22t {

namespace {

using namespace hestara;


}  // namespace

// -------------------------------------------------------------- control

std::string Rv22tCore::HearPowerline(std::string_view text) {
  // The text is parsed as a whole before a job is queued, so a text with an error leaves the line
  // untouched. An empty return value means success.
  auto parsed = ParsePowerlineText(text);
  if (!parsed.error.empty()) return parsed.error;
  for (const auto& frame : parsed.frames) {
    LineJob job;
    job.frame = frame;
    // This origin makes Carried pass the frame on to Heard, so it lands in an upload and may start
    // stored macros.
    job.origin = Origin::kRemote;
    lineJobs_.push_back(job);
  }
  // Starts the first job at once if the line is free, instead of at the caller's next Tick.
  Tick();
  return {};
}

bool Rv22tCore::QueueUpload(std::vector<std::uint8_t> bytes) {
  // The length goes out as a single byte ahead of the upload, hence the limit of 255.
  if (bytes.empty() || bytes.size() > 255) return false;
  Unsolicited upload;
  upload.bytes = std::move(bytes);
  // The first byte is the mask and does not count as data. Sealing the entry keeps Heard from
  // appending frames to it.
  upload.dataBytes = static_cast<int>(upload.bytes.size()) - 1;
  upload.sealed = true;
  Note("upload queued: " + HexList(upload.bytes));
  // Ahead of everything not yet announced.
  auto at = unsolicited_.begin();
  // While polling, the front entry is the one already announced and the poll's answer will pop it,
  // so the new upload goes behind it. That entry stays queued as long as this state lasts, which
  // keeps the step in range.
  if (rx_ == Rx::kPolling) ++at;
  unsolicited_.insert(at, std::move(upload));
  Tick();
  return true;
}

void Rv22tCore::PowerFail() {
  powerFail_ = true;
  clockSet_ = false;
  // Makes the repeat interval count as already over, so the first request waits just for an idle,
  // quiet line.
  lastPowerFailAt_ = kLongAgo;
  Note("power failure: the clock is lost");
  Tick();
}

void Rv22tCore::MacroNotice(std::uint8_t high, std::uint8_t low) {
  Unsolicited notice;
  notice.notice = true;
  notice.bytes = {high, low};
  // Goes to the back, behind uploads already waiting. As the last entry it also closes the upload
  // before it, since Heard extends an entry at the back or opens a new one.
  unsolicited_.push_back(notice);
  Tick();
}

void Rv22tCore::FaultChecksum(int count) {
  // Replaces the remaining count instead of adding to it; a negative count becomes 0, which ends
  // the fault.
  faultChecksum_ = std::max(0, count);
  Note("fault injected: the next " + std::to_string(faultChecksum_) + " checksums are wrong");
}

void Rv22tCore::FaultSilent(int count) {
  // A status request uses up one of these just as a completed chunk does.
  faultSilent_ = std::max(0, count);
  Note("fault injected: no answer to the next " + std::to_string(faultSilent_) + " chunks");
}

void Rv22tCore::FaultReady(int count) {
  // Used up in SendReady, so it also affects the ready byte that follows a power-line
  // transmission.
  faultReady_ = std::max(0, count);
  Note("fault injected: not ready after the next " + std::to_string(faultReady_) + " acknowledges");
}

void Rv22tCore::FaultNoise(const std::vector<std::uint8_t>& bytes) {
  // The receive state is left alone, so noise can arrive in the middle of an exchange.
  for (auto b : bytes) Produce(b);
  Note("fault injected: noise " + HexList(bytes));
}

void Rv22tCore::FaultClear() {
  faultChecksum_ = faultSilent_ = faultReady_ = 0;
  Note("faults cleared");
}

void Rv22tCore::SetModule(std::uint8_t statusIndex, ModuleKind kind, int level) {
  line_.SetModule(statusIndex, kind, level);
  const auto* m = line_.ModuleAt(statusIndex);
  // The level is read back from the line, so the note shows what is stored there and not what was
  // asked for.
  Note("module " + AddressText(HouseCodeOfIndex(statusIndex), UnitCodeOfIndex(statusIndex)) + " is a " +
       std::string(ModuleKindName(kind)) + " at level " + std::to_string(m->level));
}

bool Rv22tCore::RemoveModule(std::uint8_t statusIndex) {
  const bool removed = line_.RemoveModule(statusIndex);
  if (removed) {
    Note("module " + AddressText(HouseCodeOfIndex(statusIndex), UnitCodeOfIndex(statusIndex)) + " removed");
  }
  return removed;
}

void Rv22tCore::SetBatteryLow(bool low) {
  batteryLow_ = low;
  Note(low ? "battery exhausted" : "battery good");
}

void Rv22tCore::SetHailAck(std::uint8_t houseCode, bool answers) {
  line_.SetHailAck(houseCode, answers);
  Note(std::string("house ") + HouseLetter(HouseIndexOfCode(houseCode)) +
       (answers ? " answers hail requests" : " does not answer hail requests"));
}

void Rv22tCore::ClearHailAcks() {
  line_.ClearHailAcks();
  Note("no house answers hail requests");
}

// ---------------------------------------------------------------- state

Rv22tCore::Clock Rv22tCore::CurrentClock() {
  Clock c;
  if (!clockSet_) return c;
  // The clock is not advanced by a timer but derived from the moment it was set. Set to day 10 at
  // 23:59:50 and read 20 seconds later, total is 950410 seconds: 11 days and 10 seconds, so day 11
  // at 00:00:10 and one weekday on.
  const std::int64_t elapsed = (Now() - clockBaseAt_) / 1'000'000;
  const std::int64_t baseDay = clockBaseSeconds_ / kSecondsPerDay;
  // A time source that has stepped back counts as no time passed, which keeps the fields from
  // turning negative.
  const std::int64_t total = clockBaseSeconds_ + std::max<std::int64_t>(0, elapsed);
  const std::int64_t days = total / kSecondsPerDay;
  const std::int64_t inDay = total % kSecondsPerDay;
  c.set = true;
  // The day wraps at the year's end, but the weekday is counted from the unwrapped days and so
  // runs on without a jump.
  c.dayOfYear = static_cast<int>(days % kDaysPerYear);
  c.weekday = static_cast<int>((clockBaseWeekday_ + (days - baseDay)) % 7);
  c.hour = static_cast<int>(inDay / 3600);
  c.minute = static_cast<int>(inDay / 60 % 60);
  c.second = static_cast<int>(inDay % 60);
  return c;
}

int Rv22tCore::BatteryHours() {
  // An hour is 3'600'000'000 microseconds. The count stops at 0xFFFF because the status reply has
  // two bytes for it.
  return static_cast<int>(std::min<std::int64_t>(0xFFFF, (Now() - batteryResetAt_) / 3'600'000'000LL));
}

std::array<std::uint8_t, kStatusReplySize> Rv22tCore::StatusReply() {
  std::array<std::uint8_t, kStatusReplySize> r{};
  r[0] = batteryLow_ ? 0xFF : 0x00;
  const int hours = BatteryHours();
  r[1] = static_cast<std::uint8_t>(hours & 0xFF);
  r[2] = static_cast<std::uint8_t>(hours >> 8);
  const auto c = CurrentClock();
  // With no clock set, these five bytes keep the zeros the array starts with.
  if (c.set) {
    r[3] = static_cast<std::uint8_t>(c.second);
    // Hours travel in pairs, with the odd hour moved into the minutes: 13:05 gives 5 + 60 = 65
    // here and 6 in the next byte. SetClock undoes this.
    r[4] = static_cast<std::uint8_t>(c.minute + 60 * (c.hour % 2));
    r[5] = static_cast<std::uint8_t>(c.hour / 2);
    r[6] = static_cast<std::uint8_t>(c.dayOfYear & 0xFF);
    // Bit 7 carries bit 8 of the day, and one of the lower seven bits marks the weekday. Day 300
    // (0x12C) on weekday 2 gives 0x2C, then 0x80 | 0x04 = 0x84.
    r[7] = static_cast<std::uint8_t>((c.dayOfYear & 0x100) >> 1 | 1 << c.weekday);
  }
  r[8] = static_cast<std::uint8_t>(houseCode_ << 4 | clockFlags_);
  // Bit 0 is the ring setting, bit 1 a set clock and bit 2 a power failure not yet answered.
  r[9] = static_cast<std::uint8_t>(0x10 | (ring_ ? 0x01 : 0) | (c.set ? 0x02 : 0) | (powerFail_ ? 0x04 : 0));
  const auto on = line_.OnBits(houseCode_);
  const auto dim = line_.DimBits(houseCode_);
  if (model_ == Model::kRV22T) {
    const auto onBytes = hestara::PackLittleEndian16(on);
    const auto dimBytes = hestara::PackLittleEndian16(dim);
    std::copy(onBytes.begin(), onBytes.end(), r.begin() + 10);
    std::copy(dimBytes.begin(), dimBytes.end(), r.begin() + 12);
  } else {
    // The older models' layout: the on bitmap one byte later, and room for
    // only the low byte of the dim bitmap.
    r[10] = 0;
    r[11] = static_cast<std::uint8_t>(on & 0xFF);
    r[12] = static_cast<std::uint8_t>(on >> 8);
    r[13] = static_cast<std::uint8_t>(dim & 0xFF);
  }
  return r;
}

std::string Rv22tCore::StateLine() {
  std::string s;
  const auto c = CurrentClock();
  if (c.set) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "clock=%02d:%02d:%02d day=%d weekday=%s", c.hour, c.minute, c.second,
                  c.dayOfYear, kWeekdays[c.weekday]);
    s += buf;
  } else {
    s += "clock=unset";
  }
  s += " house=";
  s += HouseLetter(HouseIndexOfCode(houseCode_));
  s += " clear_address=" + std::to_string(clockFlags_ & 1);
  s += " clear_power=" + std::to_string(clockFlags_ >> 1 & 1);
  s += " timer_purge=" + std::to_string(clockFlags_ >> 2 & 1);
  s += std::string(" ring=") + (ring_ ? "on" : "off");
  s += std::string(" battery=") + (batteryLow_ ? "low" : "ok");
  s += " battery_hours=" + std::to_string(BatteryHours());
  s += std::string(" power_fail=") + (powerFail_ ? "yes" : "no");
  std::string hail;
  for (unsigned i = 0; i < 16; ++i) {
    // Goes by letter position and converts to the code for the lookup, so the letters come out in
    // alphabetical order.
    if (line_.HailAck(CodeOfIndex(i))) hail += HouseLetter(i);
  }
  s += " hail_ack=" + (hail.empty() ? std::string("-") : hail);
  s += " faults=" + std::to_string(faultChecksum_) + "," + std::to_string(faultSilent_) + "," +
       std::to_string(faultReady_);
  s += " model=" + std::string(ModelName(model_));
  s += std::string(" reflect=") + (reflect_ ? "on" : "off");
  // These fields appear for one model each, so a reader of the line should look for names, not
  // positions.
  if (model_ == Model::kRP20T) {
    s += " module_code=" + (moduleCode_ ? AddressText(*moduleCode_ >> 4, *moduleCode_ & 0x0F) : std::string("-"));
    s += " wakeup=" + HexDigits({wakeup_.begin(), wakeup_.end()});
    s += std::string(" peripherals=") + (peripheralsSuspended_ ? "suspended" : "on");
  }
  if (model_ == Model::kRV20T) s += " instant_macro=" + HexDigits({instantMacro_.begin(), instantMacro_.end()});
  for (const auto& [index, module] : line_.Modules()) {
    s += " " + AddressText(HouseCodeOfIndex(index), UnitCodeOfIndex(index)) + "=" +
         std::string(ModuleKindName(module.kind)) + ":" + std::to_string(module.level);
  }
  return s;
}

}  // namespace rv22t
