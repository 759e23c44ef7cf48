#pragma once
// The older bridge's side of the comms driver: the devices it opens, the four
// device-control operations (register, send, read the block, write the
// block), the presence gate, the loss of the driver and the re-registration
// timer, and the interface model setting.
//
// The comms device "\\.\RIDEVADI.VXD" is kept open for the run; while it is
// not open, each operation opens the remote receiver "\\.\VIRODAREZ" for
// itself and closes it again. Every operation returns 1 on success and 0 on
// failure, and 0 at once while the driver is absent (bPresent 0).
//
// Losing the driver (VxDError) drops the transmit queue's work and starts
// timer 11. Each of its ticks opens the comms device afresh (a handle whose
// driver has gone stays failed) and registers the window again; a refused
// registration is a failure like a failed open. Once registered, the timer
// stops and the block is written again, with the interface model, so the
// driver knows the model once more.
//
// One thread: everything here runs on the main window's loop.
#include <cstdint>
#include <span>

#include "bridge_common/notices.h"
#include "brevlin/driver_link/link_collaborators.h"
#include "hestara/protocol/driver_data.h"
#include "hestara/strings/settings_keys.h"
#include "hestara/strings/string_table.h"
#include "platform/devices.h"
#include "platform/port_shown.h"
#include "platform/settings.h"
#include "platform/window_system.h"

namespace brevlin {

// The setting that names the interface model, and its texts.
inline constexpr std::string_view kInterfaceSetting = hestara::kInterfaceName;

// Told when the driver is lost and when it accepts the window again; the
// transmit queue, which owns the block.
class IDriverLinkListener {
 public:
  virtual ~IDriverLinkListener() = default;
  // Kill the receive and transmit timers, drop every queued message and
  // byte string, clear the block.
  virtual void OnDriverLost() = 0;
  // Write the block again (with its interface model).
  virtual void OnDriverRegistered() = 0;
};

struct DriverLinkServices {
  hestara::platform::IDevices& devices;
  hestara::platform::IWindowSystem& windows;
  hestara::platform::ISettingsStore& settings;
  bridge_common::INotices& notices;
  const hestara::BrevlinStringTable& strings;  // the older bridge's
  IScreenText& screen;
  ITray& tray;
  hestara::platform::WindowHandle mainWindow = 0;  // where its timers and messages go
  // Where the port the driver is set to use is shown while the comms
  // device is open (the page's heading); none: nowhere.
  hestara::platform::IPortShown* port = nullptr;
};

class CDriverLink {
 public:
  explicit CDriverLink(const DriverLinkServices& services);
  ~CDriverLink();
  CDriverLink(const CDriverLink&) = delete;
  CDriverLink& operator=(const CDriverLink&) = delete;

  void SetListener(IDriverLinkListener* listener) { listener_ = listener; }
  IDriverLinkListener* listener() const { return listener_; }
  // The main window: the one timer 11 registers and runs on.
  void SetMainWindow(hestara::platform::WindowHandle window) { mainWindow_ = window; }

  // Opens the comms device and keeps it (hGlobalVxD; 0 when it cannot be
  // opened). Returns whether it is open.
  bool OpenCommsDevice();
  void CloseCommsDevice();
  // Close, then open again (the port change and the end of a communications test).
  bool ReopenCommsDevice();
  hestara::platform::DeviceHandle hGlobalVxD() const { return hGlobalVxD_; }

  // Registers the window (bEnable) or unregisters (rcInfo zero) with code 3.
  int SetVxDNotification(hestara::platform::WindowHandle hWnd, bool bEnable);
  // Registers again, then sends the bytes with code 4; the bytes are shown
  // in the screen text ("Tx: ") once the driver has them.
  int WriteSerialByte(std::span<const std::uint8_t> bytes);
  // Reads the block with code 5 into data (left as it was on a failure).
  int GetCommsBuffer(hestara::tagDRVDATA& data);
  // Writes the block with code 6.
  int UpdateVxDFlags(const hestara::tagDRVDATA& data);

  // The driver is lost: the queue's work dropped, the warning shown (not
  // again while timer 11 already runs), timer 11 started.
  void VxDError();
  // Timer 11's tick.
  void OnVxDDetectTimer();
  bool ReregistrationRunning() const { return idVxDDetect_ != 0; }

  // The registered message "ZORV_COMMS" (0 when it cannot be registered).
  std::uint32_t NotificationMessage();
  const hestara::tagREGISTERCOMMS& rcInfo() const { return rcInfo_; }

  // The presence gate; it changes only while the comms device is not open.
  bool bPresent() const { return bPresent_ != 0; }
  // The remote receiver's arrival or removal (the system's device notice).
  void OnRemoteReceiver(bool arrived);
  bool bSuspend() const { return bSuspend_ != 0; }
  // The system's suspend request: without the comms device the driver then
  // counts as absent.
  void SetSuspended(bool suspended);
  // Timers and driver notifications are handled only while this holds.
  bool Active() const { return !bSuspend() && bPresent(); }

  // "Interface": "RV22T" (the default) 2, "RV20T" 1, anything else 3.
  std::uint8_t GetInterfaceModel();
  void SetInterfaceModel(std::uint8_t model);

 private:
  struct Lease {
    hestara::platform::DeviceHandle handle = 0;
    bool temporary = false;
  };
  Lease Acquire();
  void Release(const Lease& lease);
  bool Control(hestara::platform::DeviceHandle handle, std::uint32_t code, std::span<const std::uint8_t> in,
               std::span<std::uint8_t> out, std::uint32_t* returned = nullptr);

  DriverLinkServices s_;
  IDriverLinkListener* listener_ = nullptr;
  hestara::platform::WindowHandle mainWindow_ = 0;
  hestara::platform::DeviceHandle hGlobalVxD_ = 0;
  hestara::tagREGISTERCOMMS rcInfo_{};
  std::uint32_t notificationMessage_ = 0;
  std::uint32_t bPresent_ = 1;
  std::uint32_t bSuspend_ = 0;
  std::uint32_t idVxDDetect_ = 0;
};

}  // namespace brevlin
