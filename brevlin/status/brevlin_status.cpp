/*
 * Keeps the device table in step with the functions queued for the interface, the interface's
 * replies and the impulse countdowns, and passes each change on. Functions and countdown ticks
 * alter the table at once, while a reply is only stored until a client's request lets
 * SetDeviceStatus apply it. These paths end in TransferStatus, which packs the table once and
 * hands that record to the drawing page and the clients. Two timers of the main window drive the
 * rest: the impulse timer runs only while countdowns do, the other saves the table to its file.
 */
#include "brevlin/status/brevlin_status.h"

#include <string>
#include <utility>

#include "brevlin/string_ids.h"
#include "brevlin/timer_ids.h"
#include "hestara/formats/two_way_list.h"
#include "hestara/protocol/codes.h"
#include "hestara/strings/settings_keys.h"

namespace brevlin {

hestara::ReplyBitmaps ReplyBitmapsOf(std::uint8_t model) {
  if (model == hestara::kModelRV22T) return hestara::kReplyBitmaps;
  return {hestara::kReplyBitmaps.onOffset + 1, hestara::kReplyBitmaps.dimOffset + 1};
}

CBrevlinStatus::CBrevlinStatus(const StatusServices& services)
    : s_(services), mainWindow_(services.mainWindow), file_(services.files, services.settings) {}

// The low four bits of the function byte choose the path. Extended Code takes its device from the
// message itself, so addressMask plays no part there. The hail and status requests return early:
// they change no device, so nothing is reported. Other functions are reported even when no
// countdown was started.
void CBrevlinStatus::UpdateStatus(std::span<const std::uint8_t> message, std::uint8_t level,
                                  std::uint16_t addressMask) {
  if (message.size() < 2) return;
  const std::uint8_t function = message[1];
  const unsigned f = function & 0x0F;
  if (f == hestara::kFnExtendedCode) {
    // The unit-code, data and command bytes follow; without them there is
    // no device to apply it to.
    if (message.size() < 5) return;
    s_.screen.HandleOutput(ids::kExtendedProcessing);
    ExtendedCodeStatus(std::span<const std::uint8_t, 4>(message.data() + 1, 4));
    TransferStatus();
    return;
  }
  if (f == hestara::kFnHailRequest || f == hestara::kFnHailAcknowledge || f == hestara::kFnStatusRequest) return;
  const std::uint8_t amount = (f == hestara::kFnDim || f == hestara::kFnBright) ? level : 0;
  if (table_.ApplyFunction(function, amount, addressMask)) StartImpulseTimer();
  TransferStatus();
}

void CBrevlinStatus::ExtendedCodeStatus(std::span<const std::uint8_t, 4> bytes) {
  const hestara::ExtendedEffect effect = table_.ApplyExtended(bytes);
  if (effect.notice) {
    s_.notices.SystemMessage(ids::kWarning, *effect.notice, effect.noticeAddress.c_str(), hestara::kMbIconHand);
  }
  if (effect.line) s_.screen.HandleOutput(*effect.line);
  if (effect.query) {
    // Translated once the message in hand is queued: the query's messages
    // then follow it instead of slipping in ahead of it.
    std::weak_ptr<bool> alive = alive_;
    auto& translator = s_.translator;
    const std::string text = hestara::StatusQueryText(*effect.query);
    // The job runs after this function has returned, so it holds its own copy of the text and no
    // pointer to the table. The translator is held by reference and must live at least as long as
    // the table.
    s_.windows.Post([alive, &translator, text] {
      if (alive.lock()) translator.TranslateCommandLine(text);
    });
  }
}

// Only the stored reply changes here, not the device rows. A requested reply is therefore reported
// twice: here with the raw bytes, then by SetDeviceStatus with the rows updated.
void CBrevlinStatus::UpdateDeviceStatus(std::span<const std::uint8_t, kInterfaceStatusSize> reply) {
  std::copy(reply.begin(), reply.end(), table_.data.bData.begin());
  TransferStatus();
}

void CBrevlinStatus::SetDeviceStatusIfRequested() {
  if (!bUpdate) return;
  // A copy, so that the span passed on does not point into the table being changed.
  const auto reply = table_.data.bData;
  SetDeviceStatus(reply);
}

void CBrevlinStatus::SetDeviceStatus(std::span<const std::uint8_t, kInterfaceStatusSize> pbData) {
  // Cleared before anything is reported, so a request a client makes during the report stays set
  // for the next reply.
  bUpdate = false;
  s_.screen.HandleOutput(ids::kStatusUpdate);
  const int t = hestara::TrackIndex(s_.settings.GetSetting(hestara::kTrackcodeName, "A"));
  const std::uint8_t model = Model();
  const hestara::ReplyBitmaps bitmaps = ReplyBitmapsOf(model);
  table_.ApplyStatusReply(t, hestara::ReplyWord(pbData, bitmaps.onOffset), hestara::ReplyWord(pbData, bitmaps.dimOffset));
  TransferStatus();
  if (pbData[0] == 0xFF && model != hestara::kModelRV20T) {
    s_.notices.SystemMessage(ids::kWarning, ids::kBatteryLife, nullptr, hestara::kMbIconInformation);
  }
}

void CBrevlinStatus::TransferStatus() {
  const auto record = Record();
  s_.ui.ShowStatusTable(record);  // a page drawing the table sees the same copy
  s_.advise.AdviseAll(record);
  if (Model() == hestara::kModelRV20T) s_.macros.DownloadNewMacroSet();
}

// A nonzero idImpulse means the timer runs. Setting it again would restart its period and delay
// countdowns already under way.
void CBrevlinStatus::StartImpulseTimer() {
  if (idImpulse != 0) return;
  idImpulse = kImpulseTimer;
  s_.windows.SetTimer(mainWindow_, kImpulseTimer, kImpulsePeriodMs);
}

void CBrevlinStatus::Impulse(int bOffset, bool bStatus) {
  if (bOffset < 0 || bOffset > 255) return;
  StartImpulseTimer();
  table_.StartImpulse(bOffset, bStatus);
}

// The tick that ends the last countdown may also change the table, so stopping the timer and
// reporting are decided separately. Zeroing idImpulse lets the next impulse start the timer again.
void CBrevlinStatus::ResetImpulse() {
  const hestara::ImpulseTick tick = table_.TickImpulse();
  if (!tick.running && idImpulse != 0) {
    s_.windows.KillTimer(mainWindow_, kImpulseTimer);
    idImpulse = 0;
  }
  if (tick.changed) TransferStatus();
}

// The table is emptied even when no file is found. A partly read file still fills what it can, but
// returns 0.
int CBrevlinStatus::UpdateStatusFile() {
  const bridge_common::StatusFileLoad load = file_.Load();
  table_.Reset();
  if (!load.found) return 0;
  table_.Load(load.content);
  if (!load.note.empty()) s_.screen.HandleOutputText(load.note);
  return load.complete ? 1 : 0;
}

bool CBrevlinStatus::Said(const bridge_common::StatusFileSave& save) {
  if (!save.line.empty()) {
    s_.screen.HandleOutputText(save.line);
    if (save.notice) s_.notices.SystemText(ids::kWarning, save.line, hestara::kMbIconHand);
  }
  return save.saved;
}

bool CBrevlinStatus::TransferStatusToFile() { return Said(file_.Save(table_.FileContent())); }

void CBrevlinStatus::StartPeriodicSave() { s_.windows.SetTimer(mainWindow_, kStatusSaveTimer, kStatusSavePeriodMs); }

// The result is dropped: Said has already shown what there was to say, and the next tick tries
// again.
void CBrevlinStatus::SaveIfChanged() { Said(file_.SaveIfChanged(table_.FileContent())); }

bool CBrevlinStatus::OnTimer(std::uint32_t id) {
  if (id == kImpulseTimer) {
    ResetImpulse();
    return true;
  }
  if (id == kStatusSaveTimer) {
    SaveIfChanged();
    return true;
  }
  return false;
}

std::uint8_t CBrevlinStatus::Level(int row, int index) const {
  if (row < 0 || row > 3 || index < 0 || index > 255) return 0;
  return table_.data.bStatus[row][index];
}

// Writes the cell only. Clients see the new level with the next TransferStatus, which the caller
// has to bring about.
void CBrevlinStatus::SetLevel(int row, int index, std::uint8_t value) {
  if (row < 0 || row > 3 || index < 0 || index > 255) return;
  table_.data.bStatus[row][index] = value;
}

}  // namespace brevlin
