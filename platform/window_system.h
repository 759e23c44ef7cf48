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

namespace hestara::platform {

using WindowHandle = std::uint32_t;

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

// The longest text a posted message may carry.
inline constexpr std::size_t kMaxPostedText = 255;

// The numbers registered messages get: the same name (without regard to
// case) gives the same number in every process of the user.
inline constexpr std::uint32_t kFirstRegisteredMessage = 0xC000;
inline constexpr std::uint32_t kLastRegisteredMessage = 0xFFFF;
// The longest name a message may be registered under.
inline constexpr std::size_t kMaxMessageName = 255;

enum class SendResult {
  kOk,        // delivered, reply filled in
  kNoWindow,  // no such window (or it has gone)
  kTimeout,   // the receiver did not answer within the send time-out
  kRefused,   // the peer is not allowed (another user) or the frame was refused
  kFailed,    // any other failure
};

class IWindowSystem {
 public:
  virtual ~IWindowSystem() = default;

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
  virtual std::size_t UnansweredWindows() { return 0; }

  // Synchronous copy-data to any window (this process or another). While the
  // calling thread waits, requests to this process's own windows are served.
  virtual SendResult SendCopyData(WindowHandle to, WindowHandle from, std::uint32_t code,
                                  std::span<const std::uint8_t> data, std::uint32_t* reply) = 0;
  // The same copy-data to several windows side by side: it is handed to each
  // of them before any reply is waited for, and the replies are waited for
  // together, so a window that is slow or does not answer holds up none of
  // the others' deliveries and costs the caller one send time-out, not one
  // each. (*results)[i] and (*replies)[i] belong to to[i] (a reply only with
  // kOk, else 0). While the calling thread waits, requests to this process's
  // own windows are served, as in SendCopyData. This form sends to one after
  // the other, for a platform whose copy-data can only be sent one at a time.
  virtual void SendCopyDataToEach(std::span<const WindowHandle> to, WindowHandle from, std::uint32_t code,
                                  std::span<const std::uint8_t> data, std::vector<SendResult>* results,
                                  std::vector<std::uint32_t>* replies) {
    results->assign(to.size(), SendResult::kFailed);
    replies->assign(to.size(), 0);
    for (std::size_t i = 0; i < to.size(); ++i) (*results)[i] = SendCopyData(to[i], from, code, data, &(*replies)[i]);
  }

  // Command notice, posted (no wait) or sent (waits until handled).
  virtual bool PostCommand(WindowHandle to, std::uint32_t wParam, std::uint32_t lParam) = 0;
  virtual SendResult SendCommand(WindowHandle to, std::uint32_t wParam, std::uint32_t lParam) = 0;
  virtual bool PostClose(WindowHandle to) = 0;
  // The close message, sent: returns when the receiver has handled it.
  virtual SendResult SendClose(WindowHandle to) {
    return PostClose(to) ? SendResult::kOk : SendResult::kNoWindow;
  }
  virtual bool PostTimeChange(WindowHandle to) = 0;
  // A private message to a window of this process (any thread may call it).
  virtual bool PostPrivateMessage(WindowHandle to, std::uint32_t message, std::uint32_t wParam,
                              std::uint32_t lParam) = 0;

  // The number of the message registered under name (created on first use),
  // 0xC000..0xFFFF; 0 when it cannot be registered (an empty, overlong or
  // unprintable name, a full table, no runtime directory).
  virtual std::uint32_t RegisterMessage(std::string_view name) { (void)name; return 0; }
  // The name a registered message number stands for; empty when none.
  virtual std::string RegisteredMessageName(std::uint32_t message) { (void)message; return {}; }
  // Posts a message by number to a window of any process; it reaches the
  // window's OnPostedMessage on its loop, in the order posted. kOk once it
  // is queued there; kNoWindow when the window does not exist (any more).
  virtual SendResult PostWindowMessage(WindowHandle to, std::uint32_t message, std::uint32_t wParam,
                                       std::uint32_t lParam) {
    (void)to; (void)message; (void)wParam; (void)lParam;
    return SendResult::kFailed;
  }
  // The same carrying a text of at most kMaxPostedText bytes (a device's
  // maker with WM_DEVICECHANGE); it reaches OnPostedText. kFailed for a
  // longer text.
  virtual SendResult PostWindowText(WindowHandle to, std::uint32_t message, std::uint32_t wParam,
                                    std::uint32_t lParam, std::string_view text) {
    (void)to; (void)message; (void)wParam; (void)lParam; (void)text;
    return SendResult::kFailed;
  }

  // The window's screen text (IWindowHandler::ScreenText), answered on its
  // loop; waits like a send. Another process's window, or one of this
  // process asked from its loop thread.
  virtual SendResult RequestScreenText(WindowHandle to, std::vector<std::string>* lines) {
    (void)to; (void)lines;
    return SendResult::kFailed;
  }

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
