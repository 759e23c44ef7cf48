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
    return w_.messages_.ProcessWM_COPYDATA(sender, code, data);
  }
  void AdviseWindows() override { w_.messages_.AdviseAllWindows(); }
  void RemoveAllWindows() override { w_.chain_.ClearChain(); }
  void GetScreenSize() override { w_.screen_->GetScreenSize(); }
  void DisplayData() override {
    w_.s_.textWindows.Repaint(w_.hMainWnd_,
                              [this](hestara::platform::ITextCanvas& canvas) { w_.screen_->DisplayData(canvas); });
  }
  void ClearScreenText() override { w_.screen_->ClearScreenText(); }
  void UpdateStatusFile() override { w_.status_->UpdateStatusFile(); }
  void TransferStatusToFile() override { w_.status_->TransferStatusToFile(); }
  void ResetImpulse() override { w_.status_->OnTimer(kImpulseTimer); }
  void LoadInstantMacro() override { w_.language_.Downloads().LoadInstantMacro(); }

 private:
  CMainWindow& w_;
};

void CMainWindow::ChainAdvise::AdviseAll(std::span<const std::uint8_t> record) {
  chain_.AdviseAll(record.first(std::min(record.size(), chain_.AdviseSize())));
}

int CMainWindow::ChainAdvise::PostRxBuffer(std::span<const std::uint8_t> upload) {
  // lpbData[0] = n, then n bytes: never read past what the caller holds.
  if (upload.empty() || upload.size() < std::size_t{upload[0]} + 1) return 0;
  return chain_.PostRxBuffer(upload.data());
}

CMainWindow::CMainWindow(const MainWindowServices& services)
    : s_(services),
      p_(s_.platform),
      reader_(p_.settings, s_.strings),
      notices_(s_.notices, p_.clock, s_.strings),
      tray_(p_.windows, p_.tray, s_.strings),
      screen_(MakeScreenText(p_, s_.textWindows, notices_, reader_, s_.strings, true)),
      chain_(p_, s_.strings, *screen_),
      eventLog_(p_, s_.strings, bMonitor_),
      status_(MakeBrevlinStatus(p_, notices_, reader_, s_.strings, *screen_, chainAdvise_, macroProxy_, translatorProxy_,
                                [this] { return queue_.ddData().bInterface; })),
      language_(p_, s_.strings,
                LanguageParts{*screen_, queue_, *status_, statusViews_, eventLog_, chainAdvise_, chain_, *this,
                              bMonitor_}),
      link_(DriverLinkServices{s_.devices, p_.windows, p_.settings, notices_, s_.strings, *screen_, tray_}),
      queue_(QueueServices{p_.windows, p_.settings, p_.files, p_.clock, notices_, s_.strings, *screen_, link_, *status_,
                           language_.Receive(), chain_, eventLog_, translatorProxy_}),
      messages_(p_, ClientRequestParts{s_.strings, *screen_, chain_, link_, queue_, translatorProxy_,
                                       language_.Receive(), macroProxy_, statusViews_, bMonitor_}) {
  macroProxy_.target = &language_.Downloads();
  chain_.SetInterfaceModel([this] { return queue_.ddData().bInterface; });
  translatorProxy_.target = s_.translator ? s_.translator : &language_.Translator();
  if (s_.parts) {
    parts_ = s_.parts;
  } else {
    ownParts_ = std::make_unique<RealWindowParts>(*this);
    parts_ = ownParts_.get();
  }
}

CMainWindow::~CMainWindow() {
  if (hMainWnd_ != 0 && !destroyed_) p_.windows.DestroyWindow(hMainWnd_);
}

bool CMainWindow::Create(std::string_view commandText, int showMode) {
  szCmdLine_ = std::string(commandText);
  rWindowPos_ = GetWindowPosition(p_.settings, s_.strings, s_.screen.Screen());
  bShow_ = showMode != 0 && !SameText(commandText, kHide);
  screen_->SetShow(bShow_);
  hMainWnd_ = p_.windows.OpenWindow(Text(ids::kMainWindowClass), Text(ids::kMainWindowTitle), *this);
  if (hMainWnd_ == 0) return false;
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
  screen_->SetMainWindow(hMainWnd_);
  status_->SetMainWindow(hMainWnd_);
  chain_.SetMainWindow(hMainWnd_);
  messages_.SetMainWindow(hMainWnd_);
  language_.SetMainWindow(hMainWnd_);
  link_.SetMainWindow(hMainWnd_);
  link_.OpenCommsDevice();
  // 3.
  tray_.SetMainWindow(hMainWnd_);
  tray_.DescribeMenu();
  tray_.Tray(kTrayIdle);
  // 4, 5. The writer's list empty, the window registered with the driver,
  // the block cleared and written with the model.
  queue_.RegisterLink(hMainWnd_);
  // 6.
  std::int32_t reflection = 0;
  hestara::platform::GetInt(p_.settings, s_.strings, hestara::kReflectionModeName, "0", &reflection, 1);
  queue_.bReflectionMode = reflection != 0;
  // 7.
  if (SameText(szCmdLine_, kNoBanner)) {
    szCmdLine_.clear();
  } else {
    ShowBanner();
  }
  // 8.
  p_.programs.Start(Text(ids::kSchedulerProgram), {}, workingDirectory_, true);
  // 9.
  queue_.DropMessages();
  queue_.HoldQueue();
  // 10. The last run's log goes ("comms.log" and "Comms.log" are one file),
  // the screen measured, the table read from "Device.sts" and saved when it
  // changes from now on.
  screen_->DeleteOldLog();
  parts_->GetScreenSize();
  parts_->UpdateStatusFile();
  status_->StartPeriodicSave();
  // 11.
  MoveCheck(checkedHouse_, kMenuHouseA);
  MoveCheck(checkedUnit_, kMenuUnit1);
  // 12.
  queue_.QueueInterfaceStatusRequest();
  // 13. The whole text: a command cut short could do something else.
  if (!szCmdLine_.empty()) translatorProxy_.TranslateCommandLine(szCmdLine_);
  // 14.
  std::int32_t autoStatus = 0;
  hestara::platform::GetInt(p_.settings, s_.strings, hestara::kAutoStatusName, "0", &autoStatus, 1);
  queue_.bAutoStatus = autoStatus != 0;
  // 15.
  parts_->LoadInstantMacro();
}

std::uint32_t CMainWindow::WndProc(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam,
                                   std::string_view text) {
  if (destroyed_) return 0;
  if (message == link_.NotificationMessage() && message != 0) {
    queue_.OnDriverNotification(wParam);  // gated by suspend and the driver's presence
    return 0;
  }
  switch (message) {
    case kMsgCreate: Initialise(); return 0;
    case kMsgCommand: ProcessMenuMessage(wParam, lParam); return 0;
    case kMsgTimer: OnTimerMessage(wParam); return 0;
    case kMsgTimeChange:
      if (queue_.ddData().bInterface != hestara::kModelRV20T) {
        queue_.downloads().DownloadClock(false, false, false, std::nullopt, 0);
        screen_->HandleOutput(ids::kTimeChange);
      }
      return 0;
    case kMsgPower: return OnPower(wParam);
    case kMsgDeviceChange: OnDeviceChange(wParam, text); return 0;
    case kMsgPaint:
      if (bShow_) parts_->DisplayData();
      return 0;
    case kMsgSize: parts_->GetScreenSize(); [[fallthrough]];
    case kMsgMove:
      // The window's rectangle as it is now; a platform without a screen
      // never moves the window, which keeps the rectangle it was read with.
      if (const auto rect = s_.placement.WindowRectangle(hMainWnd_)) rWindowPos_ = *rect;
      return 0;
    case kMsgSysCommand:
      if ((wParam & 0xFFF0) == kSysMinimize) SetShow(false);  // hidden instead of minimised
      if ((wParam & 0xFFF0) == kSysRestore) SetShow(true);    // shown again, painting and logging
      return 0;
    case kMsgQueryEndSession: parts_->TransferStatusToFile(); return 1;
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
    parts_->ResetImpulse();
    return;
  }
  // The periodic save runs whatever the link's state.
  if (id == kStatusSaveTimer) {
    status_->OnTimer(id);
    return;
  }
  // Every other timer waits while the system sleeps or the driver is absent.
  if (!link_.Active()) return;
  switch (id) {
    case kHoldQueueTimer:
    case kRxTimer:
    case kTxTimer:
    case kVxDDetectTimer:
      if (id == kRxTimer) tray_.Tray(kTrayTimeOut);
      queue_.OnTimer(id);
      break;
    case kTrayTimer: tray_.OnTrayTimer(); break;
    case kStatusTimer:
      p_.windows.KillTimer(hMainWnd_, kStatusTimer);
      parts_->AdviseWindows();
      break;
    default: break;
  }
}

std::uint32_t CMainWindow::OnPower(std::uint32_t wParam) {
  if (wParam == kPowerSuspendRequest) {
    queue_.OnSystemSuspend();  // bSuspend, the screen line, the RP20T's 0xBB written before the sleep
    return 1;
  }
  if (wParam == kPowerSuspendResume || wParam == kPowerCriticalResume) queue_.OnSystemResume();
  return 0;
}

void CMainWindow::OnDeviceChange(std::uint32_t wParam, std::string_view maker) {
  if (link_.hGlobalVxD() != 0) return;  // only while no comms device is open
  if (wParam != kDeviceArrival && wParam != kDeviceRemoveComplete && wParam != kDeviceRemovePending) return;
  if (!SameText(maker, s_.strings.Get(ids::kReceiverMaker))) return;
  link_.OnRemoteReceiver(wParam == kDeviceArrival);
}

void CMainWindow::StopTimers() {
  for (std::uint32_t id : {kHoldQueueTimer, kRxTimer, kTxTimer, kVxDDetectTimer, kTrayTimer, kStatusTimer,
                           kImpulseTimer, kStatusSaveTimer}) {
    p_.windows.KillTimer(hMainWnd_, id);
  }
}

void CMainWindow::DestroyMainWindow() {
  if (destroyed_) return;
  WndProc(kMsgDestroy, 0, 0);
  destroyed_ = true;
  p_.windows.DestroyWindow(hMainWnd_);
}

void CMainWindow::ProcessClose() {
  if (bClose_) return;
  bClose_ = true;
  // 1.
  tray_.Tray(kTrayRemove);
  // 2.
  parts_->RemoveAllWindows();
  queue_.DropAll();
  parts_->ClearScreenText();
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
  parts_->TransferStatusToFile();
  // 6. The driver is told before its device closes (the window's
  // destruction, which unregisters too, may come after this).
  Unregister();
  link_.CloseCommsDevice();
}

void CMainWindow::Unregister() {
  if (link_.rcInfo().hWnd != 0) link_.SetVxDNotification(hMainWnd_, false);
}

WindowHandle CMainWindow::FindGui() {
  return hestara::platform::GetWindowHandle(p_.windows, s_.strings, ids::kGuiClass, hestara::platform::kAnyStringId);
}

void CMainWindow::SetShow(bool show) {
  bShow_ = show;
  screen_->SetShow(show);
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

std::vector<std::string> CMainWindow::ScreenText() { return screen_->Lines(); }

// IWindowHandler
std::uint32_t CMainWindow::OnCopyData(WindowHandle sender, std::uint32_t code, std::span<const std::uint8_t> data) {
  if (destroyed_) return 0;
  return parts_->ProcessWM_COPYDATA(sender, code, data);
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
