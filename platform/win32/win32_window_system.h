#pragma once
// Windows and the main loop on Windows: real top-level windows of registered
// classes, served by the thread that creates the window system (the loop
// thread), so other programs find them with FindWindowA and talk to them
// with SendMessageA / PostMessageA and WM_COPYDATA. Sends wait at most the
// send time-out (SendMessageTimeoutA), so a hung receiver cannot hang the
// sender; while a send waits, messages sent to this thread's windows are
// served. Posted jobs (Post) go to a message-only window of the loop thread,
// in the same queue as the posted messages, so their order is kept.
//
// The windows are created hidden, with a caption (WS_OVERLAPPEDWINDOW), so a
// program that shows one (IVisibleWindow::SetWindowShown) has a usual window;
// a class is registered with the procedure the program bound to its name
// (platform/window_procedures.h, its exported one), else the common one. A
// shown window's paint (after its update region is validated), new size and
// minimise (which the system then leaves alone) reach the handler by number
// (OnPostedMessage with WM_PAINT, WM_SIZE, WM_SYSCOMMAND); a hidden window
// never sees them.
//
// Rules for the callers, as on every platform: OpenWindow and DestroyWindow
// on the loop thread; SetTimer and KillTimer from another thread are handed
// to the loop thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/window_system.h"

namespace hestara::platform::win32 {

struct Win32WindowOptions {
  std::uint32_t sendTimeoutMs = 5000;
  // Where trace lines go (one line per call); empty: standard error.
  std::function<void(std::string_view)> trace;
};

std::unique_ptr<IWindowSystem> CreateWin32WindowSystem(const Win32WindowOptions& options);

}  // namespace hestara::platform::win32
