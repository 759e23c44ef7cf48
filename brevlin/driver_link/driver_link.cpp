#include "brevlin/driver_link/driver_link.h"

#include <algorithm>
#include <string>

#include "brevlin/string_ids.h"
#include "brevlin/timer_ids.h"
#include "hestara/strings/notice_text.h"
#include "platform/settings_helpers.h"

namespace brevlin {

namespace {

constexpr std::size_t kModelCompared = 5;

}  // namespace

CDriverLink::CDriverLink(const DriverLinkServices& services) : s_(services), mainWindow_(services.mainWindow) {}

CDriverLink::~CDriverLink() { CloseCommsDevice(); }

bool CDriverLink::OpenCommsDevice() {
  if (hGlobalVxD_ == 0) {
    hGlobalVxD_ = s_.devices.OpenDevice(hestara::kCommsDeviceName);
    if (hGlobalVxD_ != 0 && s_.port) s_.port->ShowPort(hestara::platform::ConfiguredComPort(s_.settings));
  }
  return hGlobalVxD_ != 0;
}

void CDriverLink::CloseCommsDevice() {
  if (hGlobalVxD_ == 0) return;
  s_.devices.CloseDevice(hGlobalVxD_);
  hGlobalVxD_ = 0;
  if (s_.port) s_.port->ShowPort("");
}

bool CDriverLink::ReopenCommsDevice() {
  CloseCommsDevice();
  return OpenCommsDevice();
}

CDriverLink::Lease CDriverLink::Acquire() {
  if (hGlobalVxD_ != 0) return {hGlobalVxD_, false};
  // A failed open still yields a temporary lease, with handle 0; callers test the handle, and
  // Release skips it.
  return {s_.devices.OpenDevice(hestara::kRemoteReceiverDeviceName), true};
}

void CDriverLink::Release(const Lease& lease) {
  if (lease.temporary && lease.handle != 0) s_.devices.CloseDevice(lease.handle);
}

bool CDriverLink::Control(hestara::platform::DeviceHandle handle, std::uint32_t code,
                          std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::uint32_t* returned) {
  const auto result = s_.devices.DeviceControl(handle, code, in, out);
  if (returned) *returned = result.returned;
  return result.ok;
}

std::uint32_t CDriverLink::NotificationMessage() {
  // Zero doubles as "not registered yet", so a failed registration is tried again on the next
  // call.
  if (notificationMessage_ == 0) notificationMessage_ = s_.windows.RegisterMessage(hestara::kCommsNotificationName);
  return notificationMessage_;
}

int CDriverLink::SetVxDNotification(hestara::platform::WindowHandle hWnd, bool bEnable) {
  if (!bPresent()) return 0;
  // Stored before the driver answers and kept even if it refuses, so WriteSerialByte can register
  // with the same values later. Unregistering zeroes it, which blocks sending.
  rcInfo_ = bEnable ? hestara::tagREGISTERCOMMS{hWnd, NotificationMessage()} : hestara::tagREGISTERCOMMS{};
  const Lease lease = Acquire();
  bool ok = false;
  if (lease.handle != 0) {
    const auto packed = hestara::PackRegisterComms(rcInfo_);
    ok = Control(lease.handle, hestara::kIoctlRegister, packed, {});
  }
  Release(lease);
  // VxDError is not called from here, so a failed timer tick neither tells the listener again nor
  // repeats the warning.
  if (!ok) s_.screen.HandleOutput(ids::kNotRegistered);
  return ok ? 1 : 0;
}

int CDriverLink::WriteSerialByte(std::span<const std::uint8_t> bytes) {
  if (!bPresent()) return 0;
  // A notification number not had when the window registered (another
  // program held the message table) is asked for again; the registration
  // below then hands it to the driver.
  if (rcInfo_.hWnd != 0 && rcInfo_.uiMessage == 0) rcInfo_.uiMessage = NotificationMessage();
  if (rcInfo_.uiMessage == 0) {
    s_.screen.DisplayBinData(ids::kTx, bytes);
    s_.screen.HandleOutput(ids::kNoHandle);
    VxDError();
    return 0;
  }
  const Lease lease = Acquire();
  if (lease.handle == 0) {
    s_.screen.DisplayBinData(ids::kTx, bytes);
    s_.screen.HandleOutput(ids::kNoHandle);
    VxDError();
    return 0;
  }
  // The bytes go to the driver first and the screen text follows, so the
  // line's byte waits for no file; the screen text's lines and their order
  // are the same ("Tx: ", then what went wrong).
  const auto packed = hestara::PackRegisterComms(rcInfo_);
  const bool registered = Control(lease.handle, hestara::kIoctlRegister, packed, {});
  const bool sent = registered && Control(lease.handle, hestara::kIoctlSendBytes, bytes, {});
  Release(lease);
  s_.screen.DisplayBinData(ids::kTx, bytes);
  if (!registered) {
    s_.screen.HandleOutput(ids::kNotRegistered);
    VxDError();
    return 0;
  }
  if (!sent) {
    s_.screen.HandleOutput(ids::kTransmissionFailure);
    return 0;
  }
  s_.tray.Tray(kTrayTransmit);
  return 1;
}

int CDriverLink::GetCommsBuffer(hestara::tagDRVDATA& data) {
  if (!bPresent()) return 0;
  const Lease lease = Acquire();
  if (lease.handle == 0) {
    s_.screen.HandleOutput(ids::kNoHandle);
    VxDError();
    return 0;
  }
  std::array<std::uint8_t, hestara::kDrvDataSize> block{};
  std::uint32_t returned = 0;
  const bool ok = Control(lease.handle, hestara::kIoctlReadBlock, {}, block, &returned);
  Release(lease);
  // A short block is a failed read: nothing of it is taken.
  const auto unpacked = ok && returned == block.size() ? hestara::UnpackDriverData(block) : std::nullopt;
  if (!unpacked) {
    s_.screen.HandleOutput(ids::kReceptionFailure);
    return 0;
  }
  data = *unpacked;
  // At least one byte is shown: bPos 0 displays 1 byte, bPos 3 displays 3.
  const std::size_t shown = std::max<std::size_t>(data.bPos, 1);
  s_.screen.DisplayBinData(ids::kRx, std::span<const std::uint8_t>(data.bBuffer, shown));
  s_.tray.Tray(kTrayReceive);
  return 1;
}

int CDriverLink::UpdateVxDFlags(const hestara::tagDRVDATA& data) {
  if (!bPresent()) return 0;
  const Lease lease = Acquire();
  if (lease.handle == 0) {
    s_.screen.HandleOutput(ids::kNoHandle);
    return 0;
  }
  const auto packed = hestara::PackDriverData(data);
  const bool ok = Control(lease.handle, hestara::kIoctlWriteBlock, packed, {});
  Release(lease);
  if (!ok) {
    s_.screen.HandleOutput(ids::kFlagUpdateFailure);
    return 0;
  }
  return 1;
}

void CDriverLink::VxDError() {
  if (listener_) listener_->OnDriverLost();
  if (idVxDDetect_ != 0) return;  // already lost: told once, the timer runs
  s_.notices.SystemMessage(ids::kWarning, ids::kDriverFailed.number(), s_.strings.Get(ids::kDriverFailed),
                           hestara::kMbIconHand);
  if (s_.windows.SetTimer(mainWindow_, kVxDDetectTimer, kVxDDetectPeriodMs)) idVxDDetect_ = kVxDDetectTimer;
}

void CDriverLink::OnVxDDetectTimer() {
  ReopenCommsDevice();
  // Success does not require the comms device: if it failed to open, Acquire falls back to the
  // remote receiver.
  if (SetVxDNotification(mainWindow_, true) == 0) return;
  s_.windows.KillTimer(mainWindow_, kVxDDetectTimer);
  // Cleared before the listener is told, so a loss during its block write can start the timer
  // again.
  idVxDDetect_ = 0;
  if (listener_) listener_->OnDriverRegistered();
}

void CDriverLink::OnRemoteReceiver(bool arrived) {
  if (hGlobalVxD_ != 0) return;
  bPresent_ = arrived ? 1 : 0;
  s_.screen.HandleOutput(arrived ? ids::kRemoteLoaded : ids::kRemoteUnloaded);
}

void CDriverLink::SetSuspended(bool suspended) {
  bSuspend_ = suspended ? 1 : 0;
  // Resuming does not restore presence; that takes OnRemoteReceiver with an arrival.
  if (suspended && hGlobalVxD_ == 0) bPresent_ = 0;
}

std::uint8_t CDriverLink::GetInterfaceModel() {
  const std::string text = hestara::platform::Get(s_.settings, s_.strings, kInterfaceSetting, "RV22T");
  // Text after the fifth character is ignored: "RV20T-x" still reads as RV20T.
  const std::string_view compared = std::string_view(text).substr(0, kModelCompared);
  if (compared == "RV22T") return hestara::kModelRV22T;
  if (compared == "RV20T") return hestara::kModelRV20T;
  return hestara::kModelRP20T;
}

void CDriverLink::SetInterfaceModel(std::uint8_t model) {
  // An unknown number is stored as RV20T, whereas GetInterfaceModel turns unknown text into RP20T.
  const std::string_view text = model == hestara::kModelRV22T   ? "RV22T"
                                : model == hestara::kModelRP20T ? "RP20T"
                                                                : "RV20T";
  hestara::platform::Write(s_.settings, s_.strings, kInterfaceSetting, text);
}

}  // namespace brevlin
