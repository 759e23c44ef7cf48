#pragma once
// The tray icon with its activity indication: idle (3) from start-up on, the
// receive (203) or transmit (204) icon while the link moves bytes, and idle
// again 300 ms after the last activity (timer 12 on the main window).
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "gantrel/link/link_connections.h"
#include "platform/tray_icon.h"
#include "platform/window_system.h"

namespace gantrel {

// The activity icons are the link's (kTrayReceiving 203, kTrayTransmitting
// 204, link_connections.h); 205 and 206 are among the resources, unused.
inline constexpr int kTrayIdle = 3;
inline constexpr int kTrayUnused[] = {205, 206};
inline constexpr int kTrayNone = -1;
// What an icon tells the user, as the page names it and --show-tray says
// it: "idle", "receiving", "transmitting"; empty for any other id.
constexpr std::string_view TrayIconMeaning(int id) {
  return id == kTrayIdle ? "idle" : id == kTrayReceiving ? "receiving" : id == kTrayTransmitting ? "transmitting" : "";
}
inline constexpr std::uint32_t kTrayTimerId = 12;
inline constexpr std::uint32_t kTrayTimerMs = 300;
inline constexpr std::size_t kTrayTipMax = 63;
// The message the icon's mouse events come as (WM_APP + 5).
inline constexpr std::uint32_t kMsgTrayCallback = 32773;

class CTrayIcon {
 public:
  // mainWindow: where the icon's clicks and the menu's commands go, and whose
  // timer 12 runs the idle icon's return. tip: the text shown with the icon
  // (at most 63 characters are used).
  CTrayIcon(hestara::platform::IWindowSystem& windows, hestara::platform::ITrayIcon& ui,
            hestara::platform::WindowHandle mainWindow, std::string tip);

  // Main thread: shows, changes (id) or removes (-1) the icon. Returns 1 when
  // the tray was changed, 0 when nothing was done.
  int Tray(int id);
  // Timer 12: back to idle, timer stopped.
  void OnTrayTimer();
  // Any thread: asks the main thread for an activity icon, without waiting.
  void ShowActivity(int id);

  int IconId() const { return iTrayIcon_; }
  bool TimerRunning() const { return iTrayTimer_ != kTrayNone; }

 private:
  static bool IconExists(int id);

  hestara::platform::IWindowSystem& windows_;
  hestara::platform::ITrayIcon& ui_;
  std::string tip_;
  const hestara::platform::WindowHandle mainWindow_;
  int iTrayIcon_ = kTrayNone;   // main thread
  int iTrayTimer_ = kTrayNone;  // main thread
  // Activity asked for by the link's threads: the last id wins, one post at a time.
  struct Pending {
    std::atomic<int> id{0};
    std::atomic<bool> posted{false};
  };
  std::shared_ptr<Pending> pending_ = std::make_shared<Pending>();
};

}  // namespace gantrel
