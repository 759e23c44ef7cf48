#pragma once
// The device status table: what the bridge believes about every address
// (levels, appliance states, On/Off counters, the impulse indication) and the
// groups that two-way devices report. Saved in "Device.sts"; reported to the
// GUI window after every change.
//
// One recursive lock guards every member and iAddressMask. It is the last
// lock taken: while it is held nothing here takes a lock of the link or sends
// a window message; the advise copy, the timer start and the notices are
// handed to the main thread (IWindowSystem::Post, a leaf lock).
#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gantrel/language/collaborators.h"
#include "gantrel/logs/comms_log.h"
#include "bridge_common/settings_reader.h"
#include "bridge_common/client_sender.h"
#include "bridge_common/notices.h"
#include "bridge_common/status_file_store.h"
#include "hestara/protocol/command.h"
#include "hestara/status/device_table.h"
#include "hestara/strings/string_table.h"
#include "platform/files.h"
#include "platform/window_system.h"

namespace gantrel {

inline constexpr std::uint32_t kImpulseTimerId = 2;
inline constexpr std::uint32_t kImpulsePeriodMs = 1000;
// The periodic save: a table that differs from "Device.sts" as last saved or
// loaded is saved at the next tick, so an end that cannot be caught (a
// SIGKILL, a power cut) loses at most this period.
inline constexpr std::uint32_t kStatusSaveTimerId = 3;
inline constexpr std::uint32_t kStatusSavePeriodMs = 5000;
using hestara::kImpulseOff;
using hestara::kImpulseOn;
using hestara::kImpulseQuiet;
using hestara::REGDATA;
using hestara::StatusIndex;

// A two-way device whose status the store wants asked for. The store never
// translates or queues: it returns the queries, and its caller puts them
// through the translator of its own thread.
struct DeviceQuery {
  char letter = 'A';  // house letter
  int unit = 1;       // unit number 1..16
  friend bool operator==(const DeviceQuery&, const DeviceQuery&) = default;
};
// The command text of the query: "%c%d Extended Code 023b".
std::string QueryText(const DeviceQuery& query);

class StatusStore : public IDeviceLevels, public IHouseStatus {
 public:
  // Where the main thread gives each copy of the table: empty, straight to
  // the GUI window; the program hands it to its client messages, which skip
  // a window that did not answer within the send time-out.
  using StatusAdvise =
      std::function<void(hestara::platform::WindowHandle sender, std::span<const std::uint8_t> status)>;

  StatusStore(hestara::platform::IWindowSystem& windows, hestara::platform::IFileSystem& files,
              bridge_common::ISettingReader& settings, ICommsLog& log, bridge_common::INotices& notices, const hestara::GantrelStringTable& strings,
              hestara::platform::WindowHandle mainWindow, StatusAdvise advise = {});

  // A received or client-sent function (lpbFunction: the function byte and
  // the bytes after it). Returns the query a two-way device asked for (an
  // extended status request with data bit 4), if any.
  std::optional<DeviceQuery> UpdateStatus(const std::uint8_t* lpbFunction);
  // All Units Off / All Lights On: the house's mask is 0xFFFF for the call and
  // 0 after it, all under one hold of the lock.
  int UpdateStatusAllUnits(const std::uint8_t* lpbFunction);
  // IHouseStatus: the same for a client's All Units Off / All Lights On.
  void UpdateWholeHouse(std::uint8_t bFunction) override;
  std::optional<DeviceQuery> ExtendedCodeStatus(const std::uint8_t* pbFunction);
  // The interface's 14-byte status reply.
  void SetDeviceStatus(const std::uint8_t* pbData);
  void Impulse(int bOffset, bool bStatus);
  // One tick of timer 2 (main thread).
  void ResetImpulse();
  // Hands a copy of bStatus to the main thread, which sends it to the GUI window.
  void TransferStatus();
  // "Device.sts": 1 when the whole table was read.
  int UpdateStatusFile();
  // Saves the table (main thread); false when it could not be saved, which
  // is said with the file's path and the reason in the communications log
  // and as a notice (once for a run of failures with the same reason).
  bool TransferStatusToFile();
  // Starts the periodic save on the main window (main thread).
  void StartPeriodicSave();
  // One tick of timer 3: saves the table when it changed since the file was
  // last saved or loaded.
  void SaveIfChanged();
  // Whether the last save failed, and the line that said so.
  bool LastSaveFailed();
  std::string LastSaveFailure();
  // The query for every device of "2way.dev", each once (main thread).
  std::vector<DeviceQuery> AutoAckQueries();

  // iAddressMask, under the lock.
  std::uint32_t AddressMask(unsigned houseCode);
  void SetAddressMask(unsigned houseCode, std::uint32_t mask);
  // An address byte: a new set when startNewSet, then the unit's bit.
  void AddressUnit(unsigned houseCode, unsigned unitCode, bool startNewSet);

  // IDeviceLevels: the lock and rows 0..3 of bStatus (out of range reads 0).
  void LockLevels() override { mutex_.lock(); }
  void UnlockLevels() override { mutex_.unlock(); }
  std::uint8_t Level(int row, int index) override;
  void SetLevel(int row, int index, std::uint8_t value) override;

  // Copies for tests and the program, taken under the lock.
  REGDATA Data();
  int DeltaStatus(int index);
  std::int32_t Group(unsigned houseCode, unsigned group);
  std::int32_t Output(unsigned houseCode, unsigned group, unsigned unitCode);
  std::uint8_t TimerQueue(int index);
  std::uint32_t ImpulseTimer();

 private:
  void StartImpulseTimer();
  hestara::StatusFileContent FileContent();
  // Writes what a save has to say; returns whether it saved.
  bool Said(const bridge_common::StatusFileSave& save);

  hestara::platform::IWindowSystem& windows_;
  bridge_common::ISettingReader& settings_;
  ICommsLog& log_;
  bridge_common::INotices& notices_;
  const hestara::GantrelStringTable& strings_;
  hestara::platform::WindowHandle mainWindow_;
  const StatusAdvise advise_;

  std::recursive_mutex mutex_;
  hestara::DeviceTable table_;
  std::uint32_t idImpulse = 0;
  std::array<std::uint32_t, 16> iAddressMask{};

  // "Device.sts" and the periodic save; main thread only.
  bridge_common::CStatusFile file_;
  hestara::platform::IFileSystem& files_;
};

}  // namespace gantrel
