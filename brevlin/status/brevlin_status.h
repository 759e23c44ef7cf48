#pragma once
// The older bridge's device status table (rdStatus with its countdowns,
// relative levels and groups: hestara/status/device_table.h) and
// "Device.sts" (bridge_common/status_file_store.h). Where it differs from
// gantrel's table:
//   - every function the transmit queue takes (sent or recorded only)
//     changes the table at once, before it goes out;
//   - bData holds the interface's last status reply, and the reply changes
//     rows 0 and 1 only while a client asked for it (bUpdate, set by the
//     client request for the interface status, cleared when applied);
//   - the reply's bitmaps lie at bytes 10-11 (on) and 12-13 (dim) with the
//     RV22T, at 11-12 and 13-14 with the other models; the reply has 14
//     bytes, so byte 14 reads 0 (the RP20T's and RV20T's dim bit of unit
//     codes 8 to 15 is never set);
//   - every report goes to all registered clients through the client
//     chain, and with the RV20T the macro set is downloaded after it;
//   - the impulse indication runs on timer 14 of the main window;
//   - the battery notice is not shown with the RV20T.
// One thread: everything runs on the main window's loop; no locks.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "bridge_common/notices.h"
#include "bridge_common/settings_reader.h"
#include "bridge_common/status_file_store.h"
#include "brevlin/driver_link/link_collaborators.h"
#include "brevlin/queue/queue_collaborators.h"
#include "brevlin/status/status_collaborators.h"
#include "hestara/status/device_table.h"
#include "hestara/strings/string_table.h"
#include "platform/files.h"
#include "platform/status_table_view.h"
#include "platform/window_system.h"

namespace brevlin {

inline constexpr std::uint32_t kImpulsePeriodMs = 1000;
// The periodic save of "Device.sts" (only when the table changed), so an end
// that cannot be caught loses at most this period.
inline constexpr std::uint32_t kStatusSavePeriodMs = 5000;

// The reply's bitmaps by interface model.
hestara::ReplyBitmaps ReplyBitmapsOf(std::uint8_t model);

struct StatusServices {
  hestara::platform::IWindowSystem& windows;
  hestara::platform::IFileSystem& files;
  bridge_common::ISettingReader& settings;
  hestara::platform::IStatusTableView& ui;  // the table, for a page that draws it
  bridge_common::INotices& notices;
  const hestara::BrevlinStringTable& strings;  // the older bridge's
  IScreenText& screen;
  IStatusAdvise& advise;          // the client chain
  IMacroSetDownload& macros;      // the RV20T's macro set
  ICommandTranslator& translator; // the query a two-way device asks for
  // The interface model now (the driver block's bInterface).
  std::function<std::uint8_t()> model;
  hestara::platform::WindowHandle mainWindow = 0;  // where its timers and messages go
};

class CBrevlinStatus final : public IStatusTable {
 public:
  explicit CBrevlinStatus(const StatusServices& services);
  CBrevlinStatus(const CBrevlinStatus&) = delete;
  CBrevlinStatus& operator=(const CBrevlinStatus&) = delete;

  void SetMainWindow(hestara::platform::WindowHandle window) { mainWindow_ = window; }

  // IStatusTable. message: the header and the function byte, for Extended
  // Code also the unit-code, data and command bytes; level: the dim amount
  // of Dim and Bright.
  void UpdateStatus(std::span<const std::uint8_t> message, std::uint8_t level, std::uint16_t addressMask) override;
  void UpdateDeviceStatus(std::span<const std::uint8_t, kInterfaceStatusSize> reply) override;
  std::array<std::uint8_t, kInterfaceStatusSize> InterfaceStatus() const override { return table_.data.bData; }
  void SetDeviceStatusIfRequested() override;

  // The client request for the interface status: the next reply is applied.
  void RequestUpdate() { bUpdate = true; }
  bool UpdateRequested() const { return bUpdate; }

  // The reply applied to rows 0 and 1 of the tracked house; clears bUpdate.
  void SetDeviceStatus(std::span<const std::uint8_t, kInterfaceStatusSize> pbData);
  // The record to every client (and, with the RV20T, the macro set).
  void TransferStatus();
  void Impulse(int bOffset, bool bStatus);
  // Timer 14's tick.
  void ResetImpulse();

  // "Device.sts": 1 when the whole table was read.
  int UpdateStatusFile();
  // Saves the table; false when it could not (said on the screen text and
  // as a notice, once for a run of failures with the same reason).
  bool TransferStatusToFile();
  void StartPeriodicSave();
  void SaveIfChanged();
  const std::string& LastSaveFailure() const { return file_.LastSaveFailure(); }

  // The main window's timers 14 and 15; whether the id was one of them.
  bool OnTimer(std::uint32_t id);

  // The record as a status advise carries it (request 4 sends it too).
  std::array<std::uint8_t, hestara::kRegDataSize> Record() const { return hestara::PackRegData(table_.data); }
  const hestara::REGDATA& rdStatus() const { return table_.data; }
  // Rows 0..3 of bStatus (AdjustDimCommands reads and writes rows 0 and 2);
  // out of range reads 0 and writes nothing.
  std::uint8_t Level(int row, int index) const;
  void SetLevel(int row, int index, std::uint8_t value);
  int DeltaStatus(int index) const { return table_.iDeltaStatus[index & 0xFF]; }
  std::uint32_t ImpulseTimer() const { return idImpulse; }

 private:
  void StartImpulseTimer();
  // Writes what a save has to say; returns whether it saved.
  bool Said(const bridge_common::StatusFileSave& save);
  void ExtendedCodeStatus(std::span<const std::uint8_t, 4> bytes);
  std::uint8_t Model() const { return s_.model ? s_.model() : hestara::kModelRV22T; }

  StatusServices s_;
  hestara::platform::WindowHandle mainWindow_ = 0;
  hestara::DeviceTable table_;
  bool bUpdate = false;
  std::uint32_t idImpulse = 0;
  bridge_common::CStatusFile file_;
  // Jobs posted to the loop check it, so none runs after the table is gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace brevlin
