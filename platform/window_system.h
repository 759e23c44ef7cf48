#pragma once
// Windows, their messages and the main loop.
//
// A "window" is a named endpoint with a class name and a title that other
// programs find and talk to. Each program runs one main loop on one thread;
// every message, timer and posted job of its windows is handled there, in the
// order it arrived. Handles are nonzero 32-bit values never reused by a live
// process; 0 means "no window".
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/copy_data_fan_out.h"
#include "platform/message_registry.h"
#include "platform/posted_messages.h"
#include "platform/screen_text_requests.h"
#include "platform/window_types.h"

namespace hestara::platform {

// The largest copy-data payload (cbData) a window sends or accepts.
inline constexpr std::uint32_t kMaxCopyDataBytes = 1024 * 1024;

// What a window does with the messages it receives. Called on the loop thread.
class IWindowHandler {
 public:
  virtual ~IWindowHandler() = default;
  // Synchronous copy-data: the bytes are valid only during the call; the
  // return value is the reply the sender gets.
  virtual std::uint32_t OnCopyData(WindowHandle sender, std::uint32_t code,
                                   std::span<const std::uint8_t> data) = 0;
  // The command notice (menu commands and notices between programs).
  virtual void OnCommand(std::uint32_t wParam, std::uint32_t lParam) { (void)wParam; (void)lParam; }
  virtual void OnClose() {}
  virtual void OnTimeChange() {}
  virtual void OnTimer(std::uint32_t id) { (void)id; }
  // A private message posted within the process (the program's own codes).
  virtual void OnAppMessage(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam) {
    (void)message; (void)wParam; (void)lParam;
  }
  // A message posted by number from any process (PostWindowMessage), most
  // often a registered one (RegisterMessage). Handled in the order posted.
  virtual void OnPostedMessage(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam) {
    (void)message; (void)wParam; (void)lParam;
  }
  // The same with the text it carries (PostWindowText); a window that takes
  // no texts sees the plain message.
  virtual void OnPostedText(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam,
                            std::string_view text) {
    (void)text;
    OnPostedMessage(message, wParam, lParam);
  }
  // The lines the window shows of its trace, oldest first (the older
  // bridge's screen text, the last lines of gantrel's debug window), for a
  // program that asks (RequestScreenText); none by default.
  virtual std::vector<std::string> ScreenText() { return {}; }
};

// Each system's window system: the windows, their messages and the main
// loop, with every capability beside them (message_registry.h,
// posted_messages.h, screen_text_requests.h, copy_data_fan_out.h), each
// implemented by both systems. A part that uses only one of those takes
// that capability alone.
class IWindowSystem : public IMessageRegistry,
                      public IPostedMessages,
                      public IScreenTextRequests,
                      public ICopyDataFanOut {
 public:
  ~IWindowSystem() override = default;

  // Creates a window served by this process's main loop. 0 on failure.
  virtual WindowHandle OpenWindow(std::string_view className, std::string_view title,
                                    IWindowHandler& handler) = 0;
  virtual void DestroyWindow(WindowHandle window) = 0;

  // First window matching the given class and/or title (nullopt = any).
  virtual WindowHandle LookUpWindow(std::optional<std::string_view> className,
                                  std::optional<std::string_view> title) = 0;
  // How many windows the last lookup could not tell anything of because they
  // did not answer (a program that is stopped or hung): lets a caller that
  // found nothing tell "not there" from "not answering".
  virtual std::size_t UnansweredWindows() = 0;

  // Synchronous copy-data to any window (this process or another). While the
  // calling thread waits, requests to this process's own windows are served.
  virtual SendResult SendCopyData(WindowHandle to, WindowHandle from, std::uint32_t code,
                                  std::span<const std::uint8_t> data, std::uint32_t* reply) = 0;

  // Command notice, posted (no wait) or sent (waits until handled).
  virtual bool PostCommand(WindowHandle to, std::uint32_t wParam, std::uint32_t lParam) = 0;
  virtual SendResult SendCommand(WindowHandle to, std::uint32_t wParam, std::uint32_t lParam) = 0;
  virtual bool PostClose(WindowHandle to) = 0;
  // The close message, sent: returns when the receiver has handled it.
  virtual SendResult SendClose(WindowHandle to) = 0;
  virtual bool PostTimeChange(WindowHandle to) = 0;
  // A private message to a window of this process (any thread may call it).
  virtual bool PostPrivateMessage(WindowHandle to, std::uint32_t message, std::uint32_t wParam,
                              std::uint32_t lParam) = 0;

  // Timers by id on the window's loop; setting an id that runs restarts it.
  virtual bool SetTimer(WindowHandle window, std::uint32_t id, std::uint32_t milliseconds) = 0;
  virtual void KillTimer(WindowHandle window, std::uint32_t id) = 0;

  // Runs fn on the loop thread, after everything posted before it.
  virtual void Post(std::function<void()> fn) = 0;

  // Runs the loop on the calling thread until Quit; returns Quit's code.
  virtual int Run() = 0;
  virtual void Quit(int exitCode) = 0;
};

}  // namespace hestara::platform
