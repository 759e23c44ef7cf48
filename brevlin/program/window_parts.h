#pragma once
// What the main window asks of the parts beside the link and the queue: the
// client messages (registration chain, requests, status advise), the screen
// text's window share (measure, paint, free) and the status store's file.
// One interface, so the window's table of messages is tested with a
// recording fake and the parts can be built separately.
#include <cstdint>
#include <span>

#include "platform/window_system.h"

namespace brevlin {

class IMainWindowParts {
 public:
  virtual ~IMainWindowParts() = default;
  // WM_COPYDATA: the request's result.
  virtual std::uint32_t ProcessWM_COPYDATA(hestara::platform::WindowHandle sender, std::uint32_t code,
                                           std::span<const std::uint8_t> data) = 0;
  // Timer 13: the status advise to every registered window.
  virtual void AdviseWindows() = 0;
  // The close: every window out of the registration chain.
  virtual void RemoveAllWindows() = 0;
  // The screen text: measured at creation and on WM_SIZE, painted on
  // WM_PAINT while shown, freed at the close.
  virtual void GetScreenSize() = 0;
  virtual void DisplayData() = 0;
  virtual void ClearScreenText() = 0;
  // "Device.sts": loaded at creation, written at the session's end and the close.
  virtual void UpdateStatusFile() = 0;
  virtual void TransferStatusToFile() = 0;
  // Timer 14.
  virtual void ResetImpulse() = 0;
  // The RV20T's instant macro, read at creation.
  virtual void LoadInstantMacro() = 0;
};

}  // namespace brevlin
