#include "gantrel/status/status_store.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>
#include <span>

#include "gantrel/string_ids.h"
#include "hestara/formats/status_file.h"
#include "hestara/formats/two_way_list.h"
#include "hestara/levels/dim_levels.h"
#include "hestara/protocol/codes.h"
#include "hestara/protocol/little_endian.h"
#include "hestara/status/device_rules.h"

namespace gantrel {

namespace {


constexpr const char* kStatusFile = "Device.sts";
constexpr const char* kTwoWayFile = "2way.dev";

// Extended-code level: the 6-bit value as a percentage.
std::uint8_t ExtendedLevel(std::uint8_t d) {
  return static_cast<std::uint8_t>(hestara::ExtendedLevelToPercent(d & 0x3F));
}

std::string DeviceText(char letter, int unit) {
  char text[8];
  std::snprintf(text, sizeof text, "%c%d", letter, unit);
  return text;
}

}  // namespace

std::string QueryText(const DeviceQuery& query) { return DeviceText(query.letter, query.unit) + " Extended Code 023b"; }

int StatusIndex(unsigned houseCode, unsigned unitCode) {
  return hestara::HouseIndexOfCode(houseCode) * 16 + hestara::UnitIndexOfCode(unitCode);
}

StatusStore::StatusStore(hestara::platform::IWindowSystem& windows, hestara::platform::IFileSystem& files,
                         bridge_common::ISettingReader& settings, ICommsLog& log, bridge_common::INotices& notices,
                         const hestara::GantrelStringTable& strings, hestara::platform::WindowHandle mainWindow)
    : windows_(windows),
      files_(files),
      settings_(settings),
      log_(log),
      notices_(notices),
      strings_(strings),
      mainWindow_(mainWindow) {
  data_.bImpulse.fill(kImpulseQuiet);
}

std::optional<DeviceQuery> StatusStore::UpdateStatus(const std::uint8_t* lpbFunction) {
  if (lpbFunction == nullptr) return std::nullopt;
  std::lock_guard lock(mutex_);
  const unsigned f = lpbFunction[0] & 0x0F;
  const unsigned h = lpbFunction[0] >> 4;

  if (f == hestara::kFnExtendedCode) {
    log_.HandleOutput(ids::kExtendedProcessing);
    auto query = ExtendedCodeStatus(lpbFunction);
    TransferStatus();
    return query;
  }
  if (f == hestara::kFnHailRequest || f == hestara::kFnHailAcknowledge || f == hestara::kFnStatusRequest) {
    return std::nullopt;
  }

  const bool dimOrBright = f == hestara::kFnDim || f == hestara::kFnBright;
  const auto bValue = static_cast<std::uint8_t>(dimOrBright ? hestara::AmountToPercent(lpbFunction[1]) : 255);
  const hestara::FunctionRule rule = hestara::RuleOf(f);
  const bool bAppliance = rule.appliance;
  const bool bOn = rule.on;
  const bool allUnits = rule.wholeHouse;

  const std::uint32_t mask = iAddressMask[h];
  for (unsigned u = 0; u < 16; ++u) {
    const bool selected = ((mask >> u) & 1U) != 0 || (mask != 0 && allUnits);
    if (!selected) continue;
    const int i = StatusIndex(h, u);
    if (f == hestara::kFnOn) ++data_.bOnOff[0][i];
    if (f == hestara::kFnOff) ++data_.bOnOff[1][i];
    if (bAppliance) {
      data_.bStatus[1][i] = bOn ? 255 : 0;
      data_.bStatus[3][i] = bOn ? 255 : 0;
    }
    if (f == hestara::kFnOn || f == hestara::kFnOff) Impulse(i, f == hestara::kFnOn);
    data_.bStatus[0][i] = hestara::NextLevel(data_.bStatus[0][i], iDeltaStatus[i], f, bValue, bOn);
    data_.bStatus[2][i] = hestara::NextLevel(data_.bStatus[2][i], iDeltaStatus[i], f, bValue, bOn);
  }
  TransferStatus();
  return std::nullopt;
}

int StatusStore::UpdateStatusAllUnits(const std::uint8_t* lpbFunction) {
  if (lpbFunction == nullptr) return 1;
  std::lock_guard lock(mutex_);
  const unsigned h = lpbFunction[0] >> 4;
  iAddressMask[h] = 0xFFFF;
  UpdateStatus(lpbFunction);
  iAddressMask[h] = 0;
  return 1;
}

void StatusStore::UpdateWholeHouse(std::uint8_t bFunction) {
  const std::uint8_t bytes[4] = {bFunction, 0, 0, 0};
  UpdateStatusAllUnits(bytes);
}

std::optional<DeviceQuery> StatusStore::ExtendedCodeStatus(const std::uint8_t* pbFunction) {
  std::lock_guard lock(mutex_);
  std::optional<DeviceQuery> query;
  const unsigned h = pbFunction[0] >> 4;
  const unsigned c = pbFunction[1] & 0x0F;
  const std::uint8_t d = pbFunction[2];
  const std::uint8_t command = pbFunction[3];
  const int i = StatusIndex(h, c);
  const char letter = hestara::kLetterOrder[h];
  const int unit = hestara::kUnitOfCode[c];
  const int houseBase = hestara::HouseIndexOfCode(h) * 16;
  auto& st = data_.bStatus;

  switch (command) {
    case 0x31:
      log_.HandleOutput(ids::kOutputAck);
      st[2][i] = ExtendedLevel(d);
      st[3][i] = d != 0 ? 1 : 0;
      break;
    case 0x32: {
      log_.HandleOutput(ids::kGroupSet);
      const unsigned g = d >> 6;
      iGroup[h][g] |= static_cast<std::int32_t>(1U << c);
      iOutput[h][g][c] = d & 0x3F;
      break;
    }
    case 0x33:
      log_.HandleOutput(ids::kAllUnitsOn);
      for (int k = 0; k < 16; ++k) {
        if (st[2][houseBase + k] == 0) st[2][houseBase + k] = 100;
        if (st[3][houseBase + k] == 0) st[3][houseBase + k] = 100;
      }
      break;
    case 0x34:
      log_.HandleOutput(ids::kAllUnitsOff);
      for (int k = 0; k < 16; ++k) {
        st[2][houseBase + k] = 0;
        st[3][houseBase + k] = 0;
      }
      break;
    case 0x35:
      log_.HandleOutput(ids::kGroupClear);
      for (unsigned g = 0; g < 4; ++g) {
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
      log_.HandleOutput(ids::kGroupExecute);
      const unsigned g = d >> 6;
      for (unsigned k = 0; k < 16; ++k) {
        if (((static_cast<std::uint32_t>(iGroup[h][g]) >> k) & 1U) == 0) continue;
        const int j = StatusIndex(h, k);
        const std::int32_t preset = iOutput[h][g][k];
        st[2][j] = static_cast<std::uint8_t>(preset);
        st[3][j] = preset != 0 ? 100 : 0;
      }
      break;
    }
    case 0x37:
      if ((d & 0x10) != 0) query = DeviceQuery{letter, unit};
      log_.HandleOutput(ids::kExtendedStatusRequest);
      break;
    case 0x38:
      if ((d & 0x80) == 0) {
        const std::string address = DeviceText(letter, unit);
        notices_.SystemMessage(ids::kWarning, (d & 0x40) != 0 ? ids::kNoCurrent : ids::kBulbBlown, address.c_str(),
                               hestara::kMbIconHand);
      }
      if ((d & 0x40) != 0) {
        st[3][i] = (d & 0x3F) != 0 ? 1 : 0;
      } else {
        st[2][i] = ExtendedLevel(d);
      }
      break;
    case 0x3A:
      log_.HandleOutput(ids::kGroupStatusNak);
      break;
    default:
      break;
  }
  return query;
}

void StatusStore::SetDeviceStatus(const std::uint8_t* pbData) {
  if (pbData == nullptr) return;
  const std::string track = settings_.GetSetting("Trackcode", "A");
  const char ch = track.empty() ? '\0' : track[0];
  const int t = std::clamp(static_cast<int>(static_cast<unsigned char>(ch)) - 'A', 0, 15);

  std::lock_guard lock(mutex_);
  log_.HandleOutput(ids::kStatusUpdate);
  const unsigned onBits = hestara::ReadLittleEndian16(std::span<const std::uint8_t>(pbData + 10, 2));
  const unsigned dimBits = hestara::ReadLittleEndian16(std::span<const std::uint8_t>(pbData + 12, 2));
  for (unsigned n = 0; n < 16; ++n) {
    const int i = t * 16 + hestara::kUnitOfCode[n] - 1;
    const bool on = ((onBits >> n) & 1U) != 0;
    const bool dim = ((dimBits >> n) & 1U) != 0;
    data_.bStatus[1][i] = on ? 255 : 0;
    data_.bStatus[0][i] = dim ? hestara::kLevelRelative : data_.bStatus[1][i];
    if (dim) iDeltaStatus[i] = 100;
  }
  TransferStatus();
  if (pbData[0] == 0xFF) notices_.SystemMessage(ids::kWarning, ids::kBatteryLife, nullptr, hestara::kMbIconInformation);
}

void StatusStore::Impulse(int bOffset, bool bStatus) {
  if (bOffset < 0 || bOffset > 255) return;
  std::lock_guard lock(mutex_);
  if (idImpulse == 0) {
    // The timer runs on the main window's loop: started from there.
    idImpulse = kImpulseTimerId;
    auto& windows = windows_;
    const auto window = mainWindow_;
    windows_.Post([&windows, window] { windows.SetTimer(window, kImpulseTimerId, kImpulsePeriodMs); });
  }
  bTimerQueue[bOffset] = 10;
  data_.bImpulse[bOffset] = bStatus ? kImpulseOn : kImpulseOff;
}

void StatusStore::ResetImpulse() {
  std::lock_guard lock(mutex_);
  bool changed = false;
  bool running = false;
  for (int i = 0; i < 256; ++i) {
    if (bTimerQueue[i] == 0) continue;
    if (--bTimerQueue[i] == 0) {
      data_.bImpulse[i] = kImpulseQuiet;
      changed = true;
    } else {
      running = true;
    }
  }
  if (!running && idImpulse != 0) {
    // Main thread: a start that another thread asks for meanwhile is posted
    // and so comes after this stop.
    windows_.KillTimer(mainWindow_, kImpulseTimerId);
    idImpulse = 0;
  }
  if (changed) TransferStatus();
}

void StatusStore::TransferStatus() {
  std::lock_guard lock(mutex_);
  std::array<std::uint8_t, hestara::kStatusBytes> copy{};
  auto out = copy.begin();
  for (const auto& row : data_.bStatus) out = std::copy(row.begin(), row.end(), out);
  // Posted under the lock, so the advises leave in the order of the changes.
  auto& windows = windows_;
  const auto sender = mainWindow_;
  const std::string guiClass(strings_.Get(ids::kGuiClass));
  windows_.Post([&windows, sender, guiClass, copy, advise = advise_] {
    if (advise) {
      advise(sender, copy);
    } else if (auto gui = windows.LookUpWindow(guiClass, std::nullopt)) {
      windows.SendCopyData(gui, sender, kStatusAdviseCode, copy, nullptr);
    }
  });
}

void StatusStore::SetStatusAdvise(StatusAdvise advise) {
  std::lock_guard lock(mutex_);
  advise_ = std::move(advise);
}

void StatusStore::ResetTable() {
  data_ = REGDATA{};
  data_.bImpulse.fill(kImpulseQuiet);
  bTimerQueue.fill(0);
  for (auto& house : iGroup) house.fill(0);
  for (auto& house : iOutput)
    for (auto& group : house) group.fill(0);
}

int StatusStore::UpdateStatusFile() {
  const auto bytes = files_.ReadAll(settings_.LocalFilePath(kStatusFile), hestara::kStatusFileSize);
  std::lock_guard lock(mutex_);
  ResetTable();
  if (!bytes) {
    // No file: the empty table needs no save until it changes.
    saved_ = FileBytes();
    return 0;
  }
  hestara::StatusFileContent content;
  const bool complete = hestara::DecodeStatusFile(*bytes, content);
  data_.bStatus = content.bStatus;
  iGroup = content.iGroup;
  iOutput = content.iOutput;
  // A complete file holds the table as loaded; an incomplete one differs
  // from it, so the periodic save writes it whole.
  if (complete) saved_.assign(bytes->begin(), bytes->end());
  if (!complete) {
    // The part of the saved table that is missing starts empty, and the next
    // save overwrites the file: the user should know why states were lost.
    char line[96];
    std::snprintf(line, sizeof line, "%s is incomplete (%zu of %zu bytes); the rest of the table starts empty",
                  kStatusFile, bytes->size(), hestara::kStatusFileSize);
    log_.HandleOutput(std::string_view(line));
  }
  return complete ? 1 : 0;
}

std::vector<std::uint8_t> StatusStore::FileBytes() {
  hestara::StatusFileContent content;
  {
    std::lock_guard lock(mutex_);
    content.bStatus = data_.bStatus;
    content.iGroup = iGroup;
    content.iOutput = iOutput;
  }
  const auto bytes = hestara::EncodeStatusFile(content);
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

bool StatusStore::Save(std::vector<std::uint8_t> bytes) {
  const std::string path = settings_.LocalFilePath(kStatusFile);
  std::string reason;
  bool ok = false;
  if (path.empty()) {
    reason = "the path in the working directory is longer than 255 characters";
  } else {
    ok = files_.ReplaceOrExplain(path, bytes, reason);
  }
  if (ok) {
    if (!saveFailure_.empty()) log_.WriteOutputLine(std::string(kStatusFile) + " saved again to " + path, false);
    saveFailure_.clear();
    saved_ = std::move(bytes);
    saveFailureLine_.clear();
    return true;
  }
  // Said once for a run of failures with the same reason; the periodic save
  // would otherwise repeat it every few seconds.
  const std::string line = "Cannot save " + std::string(kStatusFile) + " to " +
                           (path.empty() ? std::string("(no path)") : path) + ": " + reason +
                           "; the device status is not saved";
  if (reason != saveFailure_) {
    // Main thread: written at once, so that the line of the final save is
    // not lost with the queued ones.
    log_.WriteOutputLine(line, false);
    notices_.SystemText(ids::kWarning, line, hestara::kMbIconHand);
  }
  saveFailure_ = reason.empty() ? std::string("failed") : reason;
  saveFailureLine_ = line;
  return false;
}

bool StatusStore::TransferStatusToFile() { return Save(FileBytes()); }

void StatusStore::StartPeriodicSave() { windows_.SetTimer(mainWindow_, kStatusSaveTimerId, kStatusSavePeriodMs); }

void StatusStore::SaveIfChanged() {
  auto bytes = FileBytes();
  if (bytes == saved_) return;
  Save(std::move(bytes));
}

bool StatusStore::LastSaveFailed() { return !saveFailure_.empty(); }

std::string StatusStore::LastSaveFailure() { return saveFailureLine_; }

std::vector<DeviceQuery> StatusStore::AutoAckQueries() {
  // Touches no member guarded by the lock.
  std::vector<DeviceQuery> queries;
  const auto bytes = files_.ReadAll(settings_.LocalFilePath(kTwoWayFile), hestara::kMaxTwoWayBytes);
  if (!bytes) return queries;
  // One query for each device, however often the list names it: a list of
  // thousands of bytes would otherwise hold the line for many minutes.
  std::array<bool, 256> asked{};
  for (const auto& device : hestara::ParseTwoWayList(*bytes)) {
    const auto index = static_cast<std::size_t>((device.letter - 'A') * 16 + device.unit - 1);
    if (index >= asked.size() || std::exchange(asked[index], true)) continue;
    queries.push_back(DeviceQuery{device.letter, device.unit});
  }
  return queries;
}

std::uint32_t StatusStore::AddressMask(unsigned houseCode) {
  std::lock_guard lock(mutex_);
  return iAddressMask[houseCode & 0x0F];
}

void StatusStore::SetAddressMask(unsigned houseCode, std::uint32_t mask) {
  std::lock_guard lock(mutex_);
  iAddressMask[houseCode & 0x0F] = mask;
}

void StatusStore::AddressUnit(unsigned houseCode, unsigned unitCode, bool startNewSet) {
  std::lock_guard lock(mutex_);
  auto& mask = iAddressMask[houseCode & 0x0F];
  if (startNewSet) mask = 0;
  mask |= 1U << (unitCode & 0x0F);
}

std::uint8_t StatusStore::Level(int row, int index) {
  if (row < 0 || row > 3 || index < 0 || index > 255) return 0;
  std::lock_guard lock(mutex_);
  return data_.bStatus[row][index];
}

void StatusStore::SetLevel(int row, int index, std::uint8_t value) {
  if (row < 0 || row > 3 || index < 0 || index > 255) return;
  std::lock_guard lock(mutex_);
  data_.bStatus[row][index] = value;
}

REGDATA StatusStore::Data() {
  std::lock_guard lock(mutex_);
  return data_;
}

int StatusStore::DeltaStatus(int index) {
  std::lock_guard lock(mutex_);
  return iDeltaStatus[index & 0xFF];
}

std::int32_t StatusStore::Group(unsigned houseCode, unsigned group) {
  std::lock_guard lock(mutex_);
  return iGroup[houseCode & 0x0F][group & 3];
}

std::int32_t StatusStore::Output(unsigned houseCode, unsigned group, unsigned unitCode) {
  std::lock_guard lock(mutex_);
  return iOutput[houseCode & 0x0F][group & 3][unitCode & 0x0F];
}

std::uint8_t StatusStore::TimerQueue(int index) {
  std::lock_guard lock(mutex_);
  return bTimerQueue[index & 0xFF];
}

std::uint32_t StatusStore::ImpulseTimer() {
  std::lock_guard lock(mutex_);
  return idImpulse;
}

}  // namespace gantrel
