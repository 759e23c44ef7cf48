#include "brevlin/program/main_window.h"

#include <algorithm>
#include <cctype>

#include "brevlin/program/menu_bar.h"
#include "brevlin/program/window_messages.h"
#include "brevlin/string_ids.h"
#include "brevlin/timer_ids.h"
#include "hestara/protocol/codes.h"
#include "hestara/protocol/debug_check.h"
#include "hestara/strings/settings_keys.h"
#include "platform/settings_helpers.h"

namespace brevlin {

namespace {

using hestara::platform::WindowHandle;

// The sizes are compared first because std::equal reads b for as long as a lasts. The casts matter
// too: std::toupper is undefined for a negative char, which a letter outside ASCII can be.
bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

}  // namespace

// The window's share of the real parts.
class CMainWindow::RealWindowParts final : public IMainWindowParts {
 public:
  explicit RealWindowParts(CMainWindow& w) : w_(w) {}
  std::uint32_t ProcessWM_COPYDATA(WindowHandle sender, std::uint32_t code,
                                   std::span<const std::uint8_t> data) override {
    return w_.parts_->messages->ProcessWM_COPYDATA(sender, code, data);
  }
  void AdviseWindows() override { w_.parts_->messages->AdviseAllWindows(); }
  void RemoveAllWindows() override { w_.chain().ClearChain(); }
  void GetScreenSize() override { w_.screen().GetScreenSize(); }
  void DisplayData() override {
    w_.s_.textWindows.Repaint(w_.hMainWnd_,
                              [this](hestara::platform::ITextCanvas& canvas) { w_.screen().DisplayData(canvas); });
  }
  void ClearScreenText() override { w_.screen().ClearScreenText(); }
  void UpdateStatusFile() override { w_.status().UpdateStatusFile(); }
  void TransferStatusToFile() override { w_.status().TransferStatusToFile(); }
  void ResetImpulse() override { w_.status().OnTimer(kImpulseTimer); }
  void LoadInstantMacro() override { w_.language().Downloads().LoadInstantMacro(); }

 private:
  CMainWindow& w_;
};

CMainWindow::CMainWindow(const MainWindowServices& services) : s_(services), p_(s_.platform) {}

CMainWindow::~CMainWindow() {
  // After a regular close the window is already gone, and destroyed_ prevents a second
  // destruction. This path does not run the close sequence.
  if (hMainWnd_ != 0 && !destroyed_) p_.windows.DestroyWindow(hMainWnd_);
}

bool CMainWindow::Create(std::string_view commandText, int showMode) {
  szCmdLine_ = std::string(commandText);
  rWindowPos_ = GetWindowPosition(p_.settings, s_.strings, s_.screen.Screen());
  bShow_ = showMode != 0 && !SameText(commandText, kHide);
  hMainWnd_ = p_.windows.OpenWindow(Text(ids::kMainWindowClass), Text(ids::kMainWindowTitle), *this);
  if (hMainWnd_ == 0) return false;
  // The parts, each given the window at construction.
  parts_ = ComposeBrevlin(CompositionServices{p_, s_.devices, s_.strings, s_.textWindows, s_.notices, *this, bMonitor_,
                                              hMainWnd_, bShow_, s_.translator, s_.port});
  if (s_.parts) {
    windowParts_ = s_.parts;
  } else {
    ownWindowParts_ = std::make_unique<RealWindowParts>(*this);
    windowParts_ = ownWindowParts_.get();
  }
  // At the remembered rectangle before it is first shown.
  s_.placement.PlaceWindow(hMainWnd_, rWindowPos_);
  s_.window.SetWindowMenuBar(hMainWnd_, MainMenuBar());
  WndProc(kMsgCreate, 0, 0);
  s_.window.SetWindowShown(hMainWnd_, bShow_);
  return true;
}

// The initialisation, in its order.
void CMainWindow::Initialise() {
  // 1. The working directory: the programs the bridge starts run in it
  // (in this program's own when other users can write the settings).
  workingDirectory_ = hestara::platform::GetForProgram(p_.settings, s_.strings, hestara::kWorkingDirectoryName, "");
  // 2. The comms device.
  link().OpenCommsDevice();
  // 3.
  tray().DescribeMenu();
  tray().Tray(kTrayIdle);
  // 4, 5. The writer's list empty, the window registered with the driver,
  // the block cleared and written with the model.
  queue().RegisterLink(hMainWnd_);
  // 6.
  std::int32_t reflection = 0;
  hestara::platform::GetInt(p_.settings, s_.strings, hestara::kReflectionModeName, "0", &reflection, 1);
  queue().bReflectionMode = reflection != 0;
  // 7.
  if (SameText(szCmdLine_, kNoBanner)) {
    szCmdLine_.clear();
  } else {
    ShowBanner();
  }
  // 8.
  p_.programs.Start(Text(ids::kSchedulerProgram), {}, workingDirectory_, true);
  // 9.
  queue().DropMessages();
  queue().HoldQueue();
  // 10. The last run's log goes ("comms.log" and "Comms.log" are one file),
  // the screen measured, the table read from "Device.sts" and saved when it
  // changes from now on.
  screen().DeleteOldLog();
  windowParts_->GetScreenSize();
  windowParts_->UpdateStatusFile();
  status().StartPeriodicSave();
  // 11.
  MoveCheck(checkedHouse_, kMenuHouseA);
  MoveCheck(checkedUnit_, kMenuUnit1);
  // 12.
  queue().QueueInterfaceStatusRequest();
  // 13. The whole text: a command cut short could do something else.
  if (!szCmdLine_.empty()) parts_->translator->TranslateCommandLine(szCmdLine_);
  // 14.
  std::int32_t autoStatus = 0;
  hestara::platform::GetInt(p_.settings, s_.strings, hestara::kAutoStatusName, "0", &autoStatus, 1);
  queue().bAutoStatus = autoStatus != 0;
  // 15.
  windowParts_->LoadInstantMacro();
}

std::uint32_t CMainWindow::WndProc(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam,
                                   std::string_view text) {
  if (destroyed_ || !parts_) return 0;  // nothing before the parts exist
  if (message == link().NotificationMessage() && message != 0) {
    queue().OnDriverNotification(wParam);  // gated by suspend and the driver's presence
    return 0;
  }
  switch (message) {
    case kMsgCreate: Initialise(); return 0;
    case kMsgCommand: ProcessMenuMessage(wParam, lParam); return 0;
    case kMsgTimer: OnTimerMessage(wParam); return 0;
    case kMsgTimeChange:
      if (queue().ddData().bInterface != hestara::kModelRV20T) {
        queue().downloads().DownloadClock(false, false, false, std::nullopt, 0);
        screen().HandleOutput(ids::kTimeChange);
      }
      return 0;
    case kMsgPower: return OnPower(wParam);
    case kMsgDeviceChange: OnDeviceChange(wParam, text); return 0;
    case kMsgPaint:
      if (bShow_) windowParts_->DisplayData();
      return 0;
    case kMsgSize: windowParts_->GetScreenSize(); [[fallthrough]];
    case kMsgMove:
      // The window's rectangle as it is now; a platform without a screen
      // never moves the window, which keeps the rectangle it was read with.
      if (const auto rect = s_.placement.WindowRectangle(hMainWnd_)) rWindowPos_ = *rect;
      return 0;
    case kMsgSysCommand:
      if ((wParam & 0xFFF0) == kSysMinimize) SetShow(false);  // hidden instead of minimised
      if ((wParam & 0xFFF0) == kSysRestore) SetShow(true);    // shown again, painting and logging
      return 0;
    case kMsgQueryEndSession: windowParts_->TransferStatusToFile(); return 1;
    case kMsgEndSession:
      if (wParam != 0) {
        Unregister();
        ProcessClose();
      }
      return 0;
    case kMsgClose:
      ProcessClose();
      DestroyMainWindow();
      return 0;
    case kMsgDestroy:
      Unregister();
      ProcessClose();
      StopTimers();
      p_.windows.Quit(0);
      return 0;
    default: return 0;
  }
}

void CMainWindow::OnTimerMessage(std::uint32_t id) {
  if (id == kImpulseTimer) {
    windowParts_->ResetImpulse();
    return;
  }
  // The periodic save runs whatever the link's state.
  if (id == kStatusSaveTimer) {
    status().OnTimer(id);
    return;
  }
  // Every other timer waits while the system sleeps or the driver is absent.
  if (!link().Active()) return;
  switch (id) {
    case kHoldQueueTimer:
    case kRxTimer:
    case kTxTimer:
    case kVxDDetectTimer:
      if (id == kRxTimer) tray().Tray(kTrayTimeOut);
      queue().OnTimer(id);
      break;
    case kTrayTimer: tray().OnTrayTimer(); break;
    case kStatusTimer:
      p_.windows.KillTimer(hMainWnd_, kStatusTimer);
      windowParts_->AdviseWindows();
      break;
    default: break;
  }
}

std::uint32_t CMainWindow::OnPower(std::uint32_t wParam) {
  if (wParam == kPowerSuspendRequest) {
    queue().OnSystemSuspend();  // bSuspend, the screen line, the RP20T's 0xBB written before the sleep
    return 1;
  }
  if (wParam == kPowerSuspendResume || wParam == kPowerCriticalResume) queue().OnSystemResume();
  return 0;
}

void CMainWindow::OnDeviceChange(std::uint32_t wParam, std::string_view maker) {
  if (link().hGlobalVxD() != 0) return;  // only while no comms device is open
  if (wParam != kDeviceArrival && wParam != kDeviceRemoveComplete && wParam != kDeviceRemovePending) return;
  if (!SameText(maker, s_.strings.Get(ids::kReceiverMaker))) return;
  link().OnRemoteReceiver(wParam == kDeviceArrival);
}

void CMainWindow::StopTimers() {
  // A new timer of this window has to be added to this list, or the close leaves it running.
  for (std::uint32_t id : {kHoldQueueTimer, kRxTimer, kTxTimer, kVxDDetectTimer, kTrayTimer, kStatusTimer,
                           kImpulseTimer, kStatusSaveTimer}) {
    p_.windows.KillTimer(hMainWnd_, id);
  }
}

void CMainWindow::DestroyMainWindow() {
  if (destroyed_) return;
  WndProc(kMsgDestroy, 0, 0);
  // Set after kMsgDestroy, which WndProc would otherwise ignore, and before DestroyWindow, so that
  // messages delivered during the destruction are dropped.
  destroyed_ = true;
  p_.windows.DestroyWindow(hMainWnd_);
}

void CMainWindow::ProcessClose() {
  if (bClose_ || !parts_) return;  // once, and only for a window that was created
  bClose_ = true;
  // 1.
  tray().Tray(kTrayRemove);
  // 2.
  windowParts_->RemoveAllWindows();
  queue().DropAll();
  windowParts_->ClearScreenText();
  // 3.
  if (const WindowHandle gui = FindGui(); gui != 0) p_.windows.SendCommand(gui, kNoticeBridgeState, 0);
  // 4.
  if (const WindowHandle comms =
          hestara::platform::GetWindowHandle(p_.windows, s_.strings, ids::kMainWindowClass, ids::kCommsWindowTitle);
      comms != 0) {
    p_.windows.SendClose(comms);
  }
  // 5.
  SaveWindowPos(p_.settings, s_.strings, s_.screen.Screen(), rWindowPos_);
  windowParts_->TransferStatusToFile();
  // 6. The driver is told before its device closes (the window's
  // destruction, which unregisters too, may come after this).
  Unregister();
  link().CloseCommsDevice();
}

void CMainWindow::Unregister() {
  if (link().rcInfo().hWnd != 0) link().SetVxDNotification(hMainWnd_, false);
}

WindowHandle CMainWindow::FindGui() {
  return hestara::platform::GetWindowHandle(p_.windows, s_.strings, ids::kGuiClass, hestara::platform::kAnyStringId);
}

void CMainWindow::SetShow(bool show) {
  bShow_ = show;
  if (parts_) screen().SetShow(show);
  if (hMainWnd_ != 0) s_.window.SetWindowShown(hMainWnd_, show);
}

void CMainWindow::MoveCheck(std::uint32_t& checked, std::uint32_t id) {
  if (checked != 0 && checked != id) s_.window.SetMenuItemChecked(hMainWnd_, checked, false);
  checked = id;
  s_.window.SetMenuItemChecked(hMainWnd_, id, true);
}

void CMainWindow::ShowMainWindow(bool show) {
  SetShow(show);
}

std::vector<std::string> CMainWindow::ScreenText() { return parts_ ? screen().Lines() : std::vector<std::string>{}; }

// IWindowHandler
std::uint32_t CMainWindow::OnCopyData(WindowHandle sender, std::uint32_t code, std::span<const std::uint8_t> data) {
  if (destroyed_ || !parts_) return 0;
  return windowParts_->ProcessWM_COPYDATA(sender, code, data);
}
void CMainWindow::OnCommand(std::uint32_t wParam, std::uint32_t lParam) { WndProc(kMsgCommand, wParam, lParam); }
void CMainWindow::OnClose() { WndProc(kMsgClose, 0, 0); }
void CMainWindow::OnTimeChange() { WndProc(kMsgTimeChange, 0, 0); }
void CMainWindow::OnTimer(std::uint32_t id) { WndProc(kMsgTimer, id, 0); }
void CMainWindow::OnPostedMessage(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam) {
  WndProc(message, wParam, lParam);
}
void CMainWindow::OnPostedText(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam,
                               std::string_view text) {
  WndProc(message, wParam, lParam, text);
}

}  // namespace brevlin
