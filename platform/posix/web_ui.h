#pragma once
// The user-interface service of POSIX: an HTTP server on 127.0.0.1 that
// draws the program's windows as one page (web_ui_page.cpp) and follows them
// by server-sent events. It stands in front of the headless user interface:
// every call is passed on, and the service keeps its own copy of what the
// page shows (the model below, under its own lock). The page's requests
// become command notices posted to the tray window or jobs on the program's
// main loop; the server's threads never call into the program.
//
// Requests are checked before they are routed: from the loopback address
// only; one Host header, one of localhost, 127.0.0.1, [::1] (any port), so
// a foreign name that resolves to 127.0.0.1 gets nothing; the run's secret
// in the address (?s=...) or in the cookie the page's first load set; and a
// request that changes anything only by POST with the secret in the header
// "X-Hestara-Secret" as well (which another site's page cannot send). The
// first checks are made on each request's head before any worker takes it
// (web_ui_gate.h), and again here.
//
// Each open page holds one event stream, at most UiServerOptions::maxStreams;
// a further one takes the oldest's place (every page of the user shows the
// same secret, so the newest is the one being looked at). A stream ends
// within about a second of its page closing, and one whose reader has
// stopped taking what is sent is dropped once 256 KB wait for it for 2 s.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hestara/formats/status_file.h"
#include "platform/menus.h"
#include "platform/ui_server.h"

namespace hestara::platform::posix {

// The pure parts of the checks, for the tests.
// Whether a Host header names this machine: localhost, 127.0.0.1 or [::1],
// with or without a port.
bool IsLoopbackHost(std::string_view host);
// Equal texts, in a time that does not depend on where they differ.
bool SameSecret(std::string_view a, std::string_view b);
// The value of one cookie in a Cookie header, if present.
std::optional<std::string> CookieValue(std::string_view header, std::string_view name);

// A dialog's answer from the page: {"id": N, "accepted": bool, "fields":
// [texts], "checked": bool}; nullopt for anything else. A cancel carries no
// fields.
inline constexpr std::size_t kMaxDialogFields = 8;
inline constexpr std::size_t kMaxFieldText = 255;
std::optional<DialogAnswer> ParseDialogAnswer(std::string_view body, std::uint32_t* id);

// What the page shows, with the changes numbered for the event streams.
class UiModel {
 public:
  static constexpr std::size_t kMaxLines = 4001;    // the debug window's list holds 4000 or 4001 lines
  // The changes kept for the streams, at most this many and this many bytes
  // (a status change carries the whole table); a stream further behind
  // starts again from the whole state.
  static constexpr std::size_t kMaxEvents = 8192;
  static constexpr std::size_t kMaxEventBytes = 512 * 1024;
  static constexpr std::size_t kStatusBytes = hestara::kStatusBytes;
  static constexpr std::size_t kMaxNotices = 64;    // message boxes nobody dismissed: the oldest go

  struct Notice {
    std::uint32_t id;
    std::string caption;
    std::string text;
    int style;    // 16 stop, 64 information, 0 none
    bool box;     // a message box (kept only here), not a notice of the platform
  };
  struct MenuItem {
    std::uint32_t id;  // 0: separator
    std::string text;
  };

  void SetMenu(std::vector<MenuItem> items, std::uint32_t defaultId);
  bool HasMenuCommand(std::uint32_t id) const;
  void AddLine(std::string_view text);
  void RemoveFirstLine();
  void ClearLines();
  void SetShown(bool shown);
  void SetTray(int icon, std::string_view tip);
  void SetTrayIconNames(std::map<int, std::string> names);
  // The port in the heading (empty: none open).
  void SetPort(std::string_view port);
  void AddNotice(Notice notice);
  // Removes a notice; its kind when there was one.
  std::optional<Notice> RemoveNotice(std::uint32_t id);
  std::optional<Notice> FindNotice(std::uint32_t id) const;
  void SetStatus(std::span<const std::uint8_t> rows);

  // A program's own window (the older bridge's main window): its menu bar
  // with the checked items, whether it is shown, and the screen text as
  // last painted.
  void SetWindowMenuBar(const MenuBar& bar);
  bool HasWindowMenuCommand(std::uint32_t id) const;
  void SetMenuItemChecked(std::uint32_t id, bool checked);
  void SetWindowShown(bool shown);
  void SetScreenText(std::vector<std::string> lines);
  // The open dialog as the page draws it (nullopt: none), with its number.
  void SetDialog(std::uint32_t id, const DialogRequest& request);
  void CloseDialog(std::uint32_t id);
  // A banner: shown for its time from now, then gone by itself.
  void ShowBanner(const DialogRequest& request);

  // The bytes of the changes kept for the streams.
  std::size_t KeptEventBytes() const;
  // The whole state as one event's data, with the number of the next change.
  std::string State(std::uint64_t* next) const;
  // Waits until there is a change at or after *cursor, stop is set, or the
  // time-out; returns the text to send (empty: nothing) and moves *cursor on.
  // A cursor that fell out of the kept changes gets the whole state again.
  // With a connection's socket (peer >= 0) the wait also ends when its peer
  // hangs up (*gone set), so a waiting stream needs no wake-ups of its own.
  std::string Wait(std::uint64_t* cursor, std::chrono::milliseconds timeout, bool* stopped, int peer = -1,
                   bool* gone = nullptr);
  // Wakes every waiting stream for good.
  void Stop();
  // Wakes every waiting stream once (each returns with nothing to send), so
  // a stream that has to end sees it at once.
  void Nudge();

 private:
  std::string StateLocked() const;
  void PublishLocked(std::string eventData);
  // Wakes every waiter: those on changed_ and those waiting on a socket.
  void WakeLocked();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> wakeFds_;  // the event descriptors of the waits on a socket
  bool stopped_ = false;
  std::uint64_t nudges_ = 0;
  std::vector<MenuItem> menu_;
  std::uint32_t menuDefault_ = 0;
  std::deque<std::string> lines_;
  bool shown_ = false;
  int trayIcon_ = 0;
  std::map<int, std::string> trayIconNames_;
  std::string trayTip_;
  std::string port_;
  std::map<std::uint32_t, Notice> notices_;
  std::vector<std::uint8_t> status_ = std::vector<std::uint8_t>(kStatusBytes, 0);
  bool hasWindow_ = false;  // a program window was described
  std::string windowMenu_;  // the menu bar, as JSON (empty: none)
  std::vector<std::uint32_t> windowMenuIds_;
  std::vector<std::uint32_t> checked_;
  bool windowShown_ = false;
  std::vector<std::string> screen_;
  std::string dialog_;  // the open dialog, as JSON (empty: none)
  std::uint32_t dialogId_ = 0;
  std::string banner_;  // as JSON, until bannerUntil_
  std::chrono::steady_clock::time_point bannerUntil_{};
  std::deque<std::string> events_;  // changes firstEvent_ ... firstEvent_ + size - 1
  std::size_t eventBytes_ = 0;      // of the kept changes' data
  std::uint64_t firstEvent_ = 0;
};

// The service; StartUiServer (platform_factory.h) makes one, through the
// module's entry HestaraStartPageServer.
class WebUiServer;

}  // namespace hestara::platform::posix
