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
// only; the Host header one of localhost, 127.0.0.1, [::1] (any port), so
// a foreign name that resolves to 127.0.0.1 gets nothing; the run's secret
// in the address (?s=...) or in the cookie the page's first load set; and a
// request that changes anything only by POST with the secret in the header
// "X-Hestara-Secret" as well (which another site's page cannot send).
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

// What the page shows, with the changes numbered for the event streams.
class UiModel {
 public:
  static constexpr std::size_t kMaxLines = 4001;    // the debug window's list holds 4000 or 4001 lines
  static constexpr std::size_t kMaxEvents = 8192;   // a stream further behind starts again from the whole state
  static constexpr std::size_t kStatusBytes = 1024;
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
  void AddNotice(Notice notice);
  // Removes a notice; its kind when there was one.
  std::optional<Notice> RemoveNotice(std::uint32_t id);
  std::optional<Notice> FindNotice(std::uint32_t id) const;
  void SetStatus(std::span<const std::uint8_t> rows);

  // The whole state as one event's data, with the number of the next change.
  std::string State(std::uint64_t* next) const;
  // Waits until there is a change at or after *cursor, stop is set, or the
  // time-out; returns the text to send (empty: nothing) and moves *cursor on.
  // A cursor that fell out of the kept changes gets the whole state again.
  std::string Wait(std::uint64_t* cursor, std::chrono::milliseconds timeout, bool* stopped);
  // Wakes every waiting stream for good.
  void Stop();

 private:
  std::string StateLocked() const;
  void PublishLocked(std::string eventData);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopped_ = false;
  std::vector<MenuItem> menu_;
  std::uint32_t menuDefault_ = 0;
  std::deque<std::string> lines_;
  bool shown_ = false;
  int trayIcon_ = 0;
  std::string trayTip_;
  std::map<std::uint32_t, Notice> notices_;
  std::vector<std::uint8_t> status_ = std::vector<std::uint8_t>(kStatusBytes, 0);
  std::deque<std::string> events_;  // changes firstEvent_ ... firstEvent_ + size - 1
  std::uint64_t firstEvent_ = 0;
};

// The service; StartUiServer (platform_factory.h) makes one, through the
// module's entry HestaraStartPageServer.
class WebUiServer;

}  // namespace hestara::platform::posix
