#pragma once
// CMainWindow: the older bridge's main window "ZorvClass" / "Hestara(TM)
// Communications II". Creating it runs the whole initialisation (the
// driver registered, the banner, the scheduler, the queue held for 1.5 s,
// the interface status request, the start command text); WndProc handles
// every message of the window by number, ProcessMenuMessage the menu bar,
// the tray and its popup; ProcessClose closes in order, once.
//
// Its creation builds, once the window's handle is known, the parts it owns
// for the whole run (ComposeBrevlin, composition.h): the driver link, the
// transmit queue with its downloads, the tray, the screen text with
// "Comms.log", the status table with "Device.sts", the command language,
// the client chain and requests and the event log "zorv.log". Tests may
// hand in their own IMainWindowParts and translator in place of the
// window's share of those parts.
//
// One thread: everything runs on the platform's main loop; no locks. A
// dialog's answer comes as a later job of that loop (or, where dialogs are
// modal, before the call that opened it returns).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "brevlin/program/composition.h"
#include "brevlin/program/window_messages.h"
#include "brevlin/program/window_parts.h"
#include "brevlin/program/window_position.h"
#include "hestara/strings/string_table.h"
#include "platform/devices.h"
#include "platform/dialogs.h"
#include "platform/port_shown.h"
#include "platform/platform.h"
#include "platform/screen.h"
#include "platform/modal_notices.h"
#include "platform/text_window.h"
#include "platform/visible_window.h"
#include "platform/window_placement.h"

namespace brevlin {

// The start text that suppresses the banner and the start command, and the
// one that keeps the window hidden (both compared without regard to case).
inline constexpr std::string_view kNoBanner = "NO BANNER";
inline constexpr std::string_view kHide = "HIDE";
// The setting that names the remote receiver's maker (string 4193).
inline constexpr std::string_view kReceiverMakerSetting = "ReceiverMaker";

struct MainWindowServices {
  hestara::platform::Platform platform;
  hestara::platform::IDevices& devices;
  hestara::platform::IDialogs& dialogs;
  const hestara::BrevlinStringTable& strings;  // the older bridge's
  hestara::platform::ITextWindows& textWindows;  // the screen text's painting
  hestara::platform::IModalNotices& notices;     // the notices' boxes
  hestara::platform::IWindowPlacement& placement;  // where the window lies
  hestara::platform::IVisibleWindow& window;       // its menu bar and whether it is shown
  hestara::platform::IScreen& screen;              // the screen it lies on
  // In place of the window's own share of the parts (tests); null: the
  // real ones.
  IMainWindowParts* parts = nullptr;
  ICommandTranslator* translator = nullptr;
  // Where the driver's port is shown (the page's heading); none: nowhere.
  hestara::platform::IPortShown* port = nullptr;
};

class CMainWindow final : public hestara::platform::IWindowHandler, private IWindowShow {
 public:
  explicit CMainWindow(const MainWindowServices& services);
  ~CMainWindow() override;
  CMainWindow(const CMainWindow&) = delete;
  CMainWindow& operator=(const CMainWindow&) = delete;

  // Creates the window (its creation runs the initialisation) at the
  // remembered position; bShow from the show mode and the text. False when
  // the window cannot be created.
  bool Create(std::string_view commandText, int showMode);

  // Every message of the window, by number; the result of the message.
  std::uint32_t WndProc(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam,
                        std::string_view text = {});
  // WM_COMMAND: 1 when handled, else 0.
  int ProcessMenuMessage(std::uint32_t wParam, std::uint32_t lParam);
  // The close sequence, run at most once.
  void ProcessClose();

  // IWindowHandler: the platform's deliveries, each through WndProc.
  std::uint32_t OnCopyData(hestara::platform::WindowHandle sender, std::uint32_t code,
                           std::span<const std::uint8_t> data) override;
  void OnCommand(std::uint32_t wParam, std::uint32_t lParam) override;
  void OnClose() override;
  void OnTimeChange() override;
  void OnTimer(std::uint32_t id) override;
  void OnPostedMessage(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam) override;
  void OnPostedText(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam, std::string_view text) override;
  // The screen text's lines, oldest first (`zorvctl screen`).
  std::vector<std::string> ScreenText() override;

  // State, for the program and for observers.
  hestara::platform::WindowHandle hMainWnd() const { return hMainWnd_; }
  bool bShow() const { return bShow_; }
  void SetShow(bool show);
  bool bClose() const { return bClose_; }
  std::uint8_t bUnitCode() const { return bUnitCode_; }
  std::uint32_t CheckedHouseItem() const { return checkedHouse_; }
  std::uint32_t CheckedUnitItem() const { return checkedUnit_; }
  const WindowRect& rWindowPos() const { return rWindowPos_; }
  const std::string& szCmdLine() const { return szCmdLine_; }
  // The parts, once the window is created.
  CTransmitQueue& queue() { return *parts_->queue; }
  CDriverLink& link() { return *parts_->link; }
  CTray& tray() { return *parts_->tray; }
  CScreenText& screen() { return *parts_->screen; }
  CBrevlinStatus& status() { return *parts_->status; }
  CClientChain& chain() { return *parts_->chain; }
  CBrevlinLanguage& language() { return *parts_->language; }
  std::atomic<std::int32_t>& MonitorFlag() { return bMonitor_; }

 private:
  void Initialise();
  void OnTimerMessage(std::uint32_t id);
  std::uint32_t OnPower(std::uint32_t wParam);
  void OnDeviceChange(std::uint32_t wParam, std::string_view maker);
  void DestroyMainWindow();
  // Unregisters from the driver, unless that has been done.
  void Unregister();
  void StopTimers();
  // The dialogs and what their answers mean. Each result reaches its
  // continuation when the dialog is answered (on a platform with modal
  // dialogs before the call returns), never after the close.
  void ShowBanner();
  void Brightness(std::function<void(int percent)> onResult);
  void Extended(std::function<void(int value)> onResult);
  void Reflection();
  void PresetDim(std::function<void(int result, std::uint32_t value)> onResult);
  // Opens a dialog over the main window; onAnswer runs only while the window
  // has not been closed.
  void OpenDialog(const hestara::platform::DialogRequest& request,
                  std::function<void(const hestara::platform::DialogAnswer&)> onAnswer);
  // Moves a menu's check mark from the checked item to id.
  void MoveCheck(std::uint32_t& checked, std::uint32_t id);
  void Queue2(std::uint8_t header, std::uint8_t function, std::uint8_t level = 0);
  hestara::platform::WindowHandle FindGui();
  std::string Text(StringId id) const { return std::string(s_.strings.Get(id)); }

  class RealWindowParts;

  // IWindowShow: SHOW and HIDE.
  void ShowMainWindow(bool show) override;

  MainWindowServices s_;
  hestara::platform::Platform& p_;
  std::atomic<std::int32_t> bMonitor_{0};
  // Built by the window's creation (ComposeBrevlin), once its handle is
  // known; null before, and for a window that could not be created.
  std::unique_ptr<BrevlinParts> parts_;
  std::unique_ptr<IMainWindowParts> ownWindowParts_;
  IMainWindowParts* windowParts_ = nullptr;

  hestara::platform::WindowHandle hMainWnd_ = 0;
  std::string szCmdLine_;
  std::string workingDirectory_;
  WindowRect rWindowPos_{};
  bool bShow_ = true;
  std::uint8_t bUnitCode_ = kUnitCodeA1;
  std::uint32_t checkedHouse_ = 0;
  std::uint32_t checkedUnit_ = 0;
  bool bClose_ = false;
  bool destroyed_ = false;
};

}  // namespace brevlin
