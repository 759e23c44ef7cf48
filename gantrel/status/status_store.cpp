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
#include "hestara/strings/settings_keys.h"

namespace gantrel {

namespace {

std::string DeviceText(char letter, int unit) { return hestara::DeviceText(hestara::TwoWayDevice{letter, unit}); }

}  // namespace

std::string QueryText(const DeviceQuery& query) { return DeviceText(query.letter, query.unit) + " Extended Code 023b"; }

StatusStore::StatusStore(hestara::platform::IWindowSystem& windows, hestara::platform::IFileSystem& files,
                         bridge_common::ISettingReader& settings, ICommsLog& log, bridge_common::INotices& notices,
                         const hestara::GantrelStringTable& strings, hestara::platform::WindowHandle mainWindow,
                         StatusAdvise advise)
    : windows_(windows),
      settings_(settings),
      log_(log),
      notices_(notices),
      strings_(strings),
      mainWindow_(mainWindow),
      advise_(std::move(advise)),
      file_(files, settings),
      files_(files) {}

// The low nibble is the function and the high nibble the house code: 0x62 is function 2 for house
// code 6. The house's mask must be set beforehand, since it is what ApplyFunction gets as the
// addressed units. An extended code needs four readable bytes.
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
  // These leave the table as it is, so no advise is posted for them.
  if (f == hestara::kFnHailRequest || f == hestara::kFnHailAcknowledge || f == hestara::kFnStatusRequest) {
    return std::nullopt;
  }

  // The second byte is read for dim and bright only, so a one-byte buffer is enough for the
  // remaining functions.
  const std::uint8_t amount = (f == hestara::kFnDim || f == hestara::kFnBright) ? lpbFunction[1] : 0;
  if (table_.ApplyFunction(lpbFunction[0], amount, iAddressMask[h])) StartImpulseTimer();
  TransferStatus();
  return std::nullopt;
}

// UpdateStatus takes the same lock again, which works because it is recursive. The outer hold
// keeps other threads from seeing or changing the temporary mask. Units addressed before the call
// are forgotten, and a query returned by UpdateStatus is dropped.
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
  // Four bytes, because the extended branch of UpdateStatus reads that many.
  const std::uint8_t bytes[4] = {bFunction, 0, 0, 0};
  UpdateStatusAllUnits(bytes);
}

// Changes the table but posts no advise; UpdateStatus does that after the call. A direct caller
// has to call TransferStatus itself.
std::optional<DeviceQuery> StatusStore::ExtendedCodeStatus(const std::uint8_t* pbFunction) {
  std::lock_guard lock(mutex_);
  const auto effect = table_.ApplyExtended(std::span<const std::uint8_t, 4>(pbFunction, 4));
  if (effect.notice) notices_.SystemMessage(ids::kWarning, *effect.notice, effect.noticeAddress.c_str(), hestara::kMbIconHand);
  if (effect.line) log_.HandleOutput(*effect.line);
  if (!effect.query) return std::nullopt;
  return DeviceQuery{effect.query->letter, effect.query->unit};
}

void StatusStore::SetDeviceStatus(const std::uint8_t* pbData) {
  if (pbData == nullptr) return;
  const int t = hestara::TrackIndex(settings_.GetSetting(hestara::kTrackcodeName, "A"));
  const std::span<const std::uint8_t> reply(pbData, hestara::kStatusReplySize);

  std::lock_guard lock(mutex_);
  log_.HandleOutput(ids::kStatusUpdate);
  table_.ApplyStatusReply(t, hestara::ReplyWord(reply, hestara::kReplyBitmaps.onOffset),
                          hestara::ReplyWord(reply, hestara::kReplyBitmaps.dimOffset));
  TransferStatus();
  if (pbData[0] == 0xFF) notices_.SystemMessage(ids::kWarning, ids::kBatteryLife, nullptr, hestara::kMbIconInformation);
}

void StatusStore::StartImpulseTimer() {
  // Under the lock. The timer runs on the main window's loop: started from there.
  if (idImpulse != 0) return;
  // Set before the timer really runs, so a second request finds it non-zero and does not post
  // another start.
  idImpulse = kImpulseTimerId;
  auto& windows = windows_;
  const auto window = mainWindow_;
  // The job captures the window system and the handle, not the store, so it does not touch the
  // store when it runs later.
  windows_.Post([&windows, window] { windows.SetTimer(window, kImpulseTimerId, kImpulsePeriodMs); });
}

// Sends no advise itself; ResetImpulse sends one when a tick changes the table.
void StatusStore::Impulse(int bOffset, bool bStatus) {
  if (bOffset < 0 || bOffset > 255) return;
  std::lock_guard lock(mutex_);
  StartImpulseTimer();
  table_.StartImpulse(bOffset, bStatus);
}

void StatusStore::ResetImpulse() {
  std::lock_guard lock(mutex_);
  const hestara::ImpulseTick tick = table_.TickImpulse();
  if (!tick.running && idImpulse != 0) {
    // Main thread: a start that another thread asks for meanwhile is posted
    // and so comes after this stop.
    windows_.KillTimer(mainWindow_, kImpulseTimerId);
    // Only with 0 here can the next StartImpulseTimer post a new start.
    idImpulse = 0;
  }
  if (tick.changed) TransferStatus();
}

void StatusStore::TransferStatus() {
  std::lock_guard lock(mutex_);
  std::array<std::uint8_t, hestara::kStatusBytes> copy{};
  auto out = copy.begin();
  for (const auto& row : table_.data.bStatus) out = std::copy(row.begin(), row.end(), out);
  // Posted under the lock, so the advises leave in the order of the changes.
  auto& windows = windows_;
  const auto sender = mainWindow_;
  const std::string guiClass(strings_.Get(ids::kGuiClass));
  windows_.Post([&windows, sender, guiClass, copy, advise = advise_] {
    if (advise) {
      advise(sender, copy);
    } else if (auto gui = windows.LookUpWindow(guiClass, std::nullopt)) {
      windows.SendCopyData(gui, sender, bridge_common::kCodeStatusAdvise, copy, nullptr);
    }
  });
}

// The file is read before the lock is taken. Reset comes first, so a missing file leaves a fresh
// table rather than old values. An incomplete file is still loaded as far as its content goes, but
// returns 0.
int StatusStore::UpdateStatusFile() {
  const bridge_common::StatusFileLoad load = file_.Load();
  std::lock_guard lock(mutex_);
  table_.Reset();
  if (!load.found) return 0;
  table_.Load(load.content);
  if (!load.note.empty()) log_.HandleOutput(std::string_view(load.note));
  return load.complete ? 1 : 0;
}

hestara::StatusFileContent StatusStore::FileContent() {
  std::lock_guard lock(mutex_);
  return table_.FileContent();
}

// Shared by both kinds of save. An empty line means there is nothing to report; the result is
// passed on either way.
bool StatusStore::Said(const bridge_common::StatusFileSave& save) {
  if (!save.line.empty()) {
    // Main thread: written at once, so that the line of the final save is
    // not lost with the queued ones.
    log_.WriteOutputLine(save.line, false);
    if (save.notice) notices_.SystemText(ids::kWarning, save.line, hestara::kMbIconHand);
  }
  return save.saved;
}

// FileContent releases the lock before the save starts, so a slow disk does not hold up threads
// that update the table.
bool StatusStore::TransferStatusToFile() { return Said(file_.Save(FileContent())); }

void StatusStore::StartPeriodicSave() { windows_.SetTimer(mainWindow_, kStatusSaveTimerId, kStatusSavePeriodMs); }

void StatusStore::SaveIfChanged() { Said(file_.SaveIfChanged(FileContent())); }

bool StatusStore::LastSaveFailed() { return file_.LastSaveFailed(); }

std::string StatusStore::LastSaveFailure() { return file_.LastSaveFailure(); }

std::vector<DeviceQuery> StatusStore::AutoAckQueries() {
  // Touches no member guarded by the lock.
  std::vector<DeviceQuery> queries;
  const auto bytes = files_.ReadAll(settings_.LocalFilePath(hestara::kTwoWayFileName), hestara::kMaxTwoWayBytes);
  if (!bytes) return queries;
  // One query for each device, however often the list names it: a list of
  // thousands of bytes would otherwise hold the line for many minutes.
  std::array<bool, 256> asked{};
  for (const auto& device : hestara::ParseTwoWayList(*bytes)) {
    // Gives each device a slot from 0 to 255: B3 is 1 * 16 + 3 - 1 = 18, and P16 is 255. A
    // negative result becomes a huge unsigned number and fails the range test.
    const auto index = static_cast<std::size_t>((device.letter - 'A') * 16 + device.unit - 1);
    // The range test must come first, as it protects the array access. The exchange marks the slot
    // and tells whether it was already marked.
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

// unitCode is the bit number, not the unit number. Codes 5 and then 0 in one set give 0x20 and
// then 0x21.
void StatusStore::AddressUnit(unsigned houseCode, unsigned unitCode, bool startNewSet) {
  std::lock_guard lock(mutex_);
  auto& mask = iAddressMask[houseCode & 0x0F];
  if (startNewSet) mask = 0;
  mask |= 1U << (unitCode & 0x0F);
}

std::uint8_t StatusStore::Level(int row, int index) {
  if (row < 0 || row > 3 || index < 0 || index > 255) return 0;
  std::lock_guard lock(mutex_);
  return table_.data.bStatus[row][index];
}

// Posts no advise, so a caller can change several levels under LockLevels and then call
// TransferStatus once.
void StatusStore::SetLevel(int row, int index, std::uint8_t value) {
  if (row < 0 || row > 3 || index < 0 || index > 255) return;
  std::lock_guard lock(mutex_);
  table_.data.bStatus[row][index] = value;
}

REGDATA StatusStore::Data() {
  std::lock_guard lock(mutex_);
  return table_.data;
}

// The index wraps here, so 256 reads entry 0, whereas Level returns 0 for an index out of range.
int StatusStore::DeltaStatus(int index) {
  std::lock_guard lock(mutex_);
  return table_.iDeltaStatus[index & 0xFF];
}

std::int32_t StatusStore::Group(unsigned houseCode, unsigned group) {
  std::lock_guard lock(mutex_);
  return table_.iGroup[houseCode & 0x0F][group & 3];
}

std::int32_t StatusStore::Output(unsigned houseCode, unsigned group, unsigned unitCode) {
  std::lock_guard lock(mutex_);
  return table_.iOutput[houseCode & 0x0F][group & 3][unitCode & 0x0F];
}

std::uint8_t StatusStore::TimerQueue(int index) {
  std::lock_guard lock(mutex_);
  return table_.bTimerQueue[index & 0xFF];
}

// Non-zero from the moment a start is requested, which can be before the main thread has set the
// timer.
std::uint32_t StatusStore::ImpulseTimer() {
  std::lock_guard lock(mutex_);
  return idImpulse;
}

}  // namespace gantrel
