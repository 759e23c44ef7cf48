#include "gantrel/program/msg_interface.h"
#include "gantrel/string_ids.h"

#include <new>
#include <optional>
#include <string>

namespace gantrel {

using hestara::platform::WindowHandle;

namespace {
constexpr const char* kStatusFileName = "Device.sts";
}  // namespace

bool StartFailed(StartResult result) {
  return result != StartResult::kRunning && result != StartResult::kRunningWithoutPort;
}

namespace {
// Menu 207: "&Launch Hestara(TM)" (the default), "&Help", "Display Communications Log", a separator, "&Exit".
constexpr hestara::platform::ITrayIcon::PopupItem kTrayMenu[] = {{kMenuLaunch, "&Launch Hestara(TM)"},
                                                                      {kMenuHelp, "&Help"},
                                                                      {kMenuCommsLog, "Display Communications Log"},
                                                                      {0, ""},
                                                                      {kMenuExit, "&Exit"}};
}  // namespace

CMsgInterface::CMsgInterface(const hestara::platform::Platform& platform, const hestara::GantrelStringTable& strings,
                             IBridgeFactory& factory, hestara::platform::IPortShown* port)
    : platform_(platform),
      strings_(strings),
      factory_(factory),
      settings_(platform.settings, strings),
      messages_(platform.windows, strings, &platform.clock,
                [this](std::string_view line) {
                  // The log exists from the start's step 3 until the shutdown,
                  // which ends the link's threads first.
                  if (log_) log_->Comms().FormatOutput("%.*s", static_cast<int>(line.size()), line.data());
                }),
      portShown_(port) {}

CMsgInterface::~CMsgInterface() { Shutdown(); }

void CMsgInterface::PortOpened(int port) {
  iPort_ = port;
  if (portShown_) portShown_->ShowPort("COM" + std::to_string(port));
}

StartResult CMsgInterface::Create() {
  hWnd_ = platform_.windows.OpenWindow(strings_.Get(ids::kMainWindowClass), strings_.Get(ids::kMainWindowTitle), *this);
  if (hWnd_ == 0) return StartResult::kNoWindow;
  messages_.SetMainWindow(hWnd_);
  tray_.emplace(platform_.windows, platform_.tray, hWnd_, std::string(strings_.Get(ids::kTrayTip)));
  platform_.tray.DescribeTrayMenu(kTrayMenu, kMenuLaunch);
  try {
    return Initialise();
  } catch (const std::bad_alloc&) {
    // A part could not be made: the bridge cannot work without it.
    Box(ids::kFailedToInit, ids::kOutOfMemory);
    return StartResult::kOutOfMemory;
  }
}

StartResult CMsgInterface::Initialise() {
  // 1. The port table.
  factory_.PortTable().ProbePorts();
  // 2. The current request and the status store.
  request_.reset(new (std::nothrow) hestara::CCommand());
  const BridgeWindow window{hWnd_, messages_, *tray_, bMonitor_, request_.get()};
  status_ = factory_.CreateStatusStore(window);
  // 3. The communications log in the working directory.
  log_ = factory_.CreateCommsLog(window, settings_.LocalFilePath("comms.log"));
  // 4. and 5.: without the request, the status store, the log and the link
  // the bridge cannot work: the start ends here.
  if (!request_ || !status_ || !log_) {
    Box(ids::kFailedToInit, ids::kOutOfMemory);
    return StartResult::kOutOfMemory;
  }
  CheckWorkingDirectory();
  link_ = factory_.CreateLink(window);
  if (link_) language_ = factory_.CreateLanguage(window);
  if (!link_ || !language_) {
    Box(ids::kFailedToInit, ids::kOutOfMemory);
    return StartResult::kOutOfMemory;
  }
  // 7. The port.
  const StartResult portResult = ChoosePort();
  if (portResult == StartResult::kPortFailed) return portResult;
  if (portResult == StartResult::kRunningWithoutPort) {
    // Without a port the saved table is still loaded, so that closing writes
    // it back instead of an empty one.
    status_->UpdateStatusFile();
    status_->StartPeriodicSave();
    return portResult;
  }
  // 8. Read once; the program makes no further use of it.
  settings_.GetFirstInt(hestara::kReflectionModeName, "0");
  // 9. The scheduler program; its success is not checked.
  platform_.programs.Start(Text(ids::kSchedulerProgram), {}, "", true);
  // 10. The saved device status, saved again a few seconds after it changes.
  status_->UpdateStatusFile();
  status_->StartPeriodicSave();
  // 11. The interface's status.
  QueueInterfaceStatusRequest();
  // 12. Read once; no further use.
  settings_.GetFirstInt(hestara::kAutoStatusName, "0");
  return StartResult::kRunning;
}

StartResult CMsgInterface::ChoosePort() {
  IBridgePortTable& ports = factory_.PortTable();
  const std::optional<std::uint32_t> index = settings_.ReadComIndex();
  const int port = static_cast<int>(index.value_or(hestara::kDefaultComIndex));
  if (index) iPort_ = port;
  if (!ports.IsValidPort(port)) {
    Box(ids::kError, ids::kInvalidPort);
    return StartResult::kRunningWithoutPort;
  }
  if (link_->OpenPort("COM" + std::to_string(port), hWnd_) < 0) {
    // The link has shown its message; the program ends without running its loop.
    return StartResult::kPortFailed;
  }
  PortOpened(port);
  return StartResult::kRunning;
}

void CMsgInterface::CheckWorkingDirectory() {
  ICommsLog& comms = log_->Comms();
  const std::string text = settings_.GetSetting(hestara::kWorkingDirectoryName, "");
  const std::string statusPath = settings_.LocalFilePath(kStatusFileName);
  const std::string problem = statusPath.empty()
                                  ? std::string("its paths would be longer than 255 characters")
                                  : platform_.files.DirectoryProblem(statusPath);
  if (!problem.empty()) {
    const std::string line = "The working directory \"" + text + "\" cannot be used (" + problem +
                             "): Device.sts, zorv.log and comms.log cannot be written there";
    comms.HandleOutput(std::string_view(line));
    platform_.boxes.ShowMessageBox(strings_.Get(ids::kError), line);
    return;
  }
  if (!text.empty() && text.back() != '/' && text.back() != '\\') {
    // Other programs of the suite join the names the same way, so the text
    // keeps its meaning; the user is told where the files go.
    const std::string line = "WorkingDirectory \"" + text +
                             "\" does not end with a separator: the data files are named after it, such as \"" +
                             statusPath + "\"";
    comms.HandleOutput(std::string_view(line));
    platform_.boxes.ShowNotice(strings_.Get(ids::kProduct), line);
  }
  const int removed = platform_.files.RemoveStaleTemporaries(statusPath);
  if (removed > 0) {
    comms.HandleOutput(std::string_view("Removed " + std::to_string(removed) +
                                        " temporary files left by interrupted saves of " + statusPath));
  }
}

void CMsgInterface::AnnounceStart() {
  const WindowHandle gui = FindGui();
  if (gui != 0) platform_.windows.SendCommand(gui, kNoticeBridgeState, 1);
  if (tray_) tray_->Tray(kTrayIdle);
}

void CMsgInterface::Shutdown() {
  if (tray_ && tray_->IconId() != kTrayNone) tray_->Tray(kTrayNone);
  messages_.Discard();
  // The link first: its threads use everything else.
  link_.reset();
  language_.reset();
  log_.reset();
  status_.reset();
  request_.reset();
  if (hWnd_ != 0) {
    platform_.windows.DestroyWindow(hWnd_);
    hWnd_ = 0;
  }
  messages_.ClearChain();
}

std::uint32_t CMsgInterface::OnCopyData(WindowHandle sender, std::uint32_t code, std::span<const std::uint8_t> data) {
  const CopyDataRecord cds{code, static_cast<std::uint32_t>(data.size()), data.data()};
  return ProcessWM_COPYDATA(sender, &cds);
}

void CMsgInterface::OnCommand(std::uint32_t wParam, std::uint32_t /*lParam*/) {
  // Only menu commands (notification code 0 in the high 16 bits).
  switch (wParam) {
    case kMenuExit:
      // The tray's Exit ends the run as the close does, so the table is
      // saved here too: nothing else would write it before the window goes.
      SaveStatusForExit();
      platform_.windows.Quit(0);
      break;
    case kMenuHelp:
      platform_.programs.ShowHelp(Text(ids::kHelpFile));
      break;
    case kMenuLaunch:
      if (FindGui() == 0) platform_.programs.Start(Text(ids::kGuiProgram), {}, "", false);
      break;
    case kMenuCommsLog:
      if (log_) log_->Comms().ToggleDebugWindow();
      break;
    default:
      break;
  }
}

void CMsgInterface::OnTimeChange() {
  if (language_) language_->DownloadClock(0, 0, 0);
  LogLine(ids::kTimeChange);
}

void CMsgInterface::OnTimer(std::uint32_t id) {
  if (id == kTimerImpulse) {
    if (status_) status_->ResetImpulse();
  } else if (id == kTimerStatusSave) {
    if (status_ && !bClosing_) status_->SaveIfChanged();
  } else if (id == kTimerEventLogRetry) {
    if (link_) link_->RetryEventLog();
  } else if (id == kTrayTimerId) {
    if (tray_) tray_->OnTrayTimer();
  }
}

std::vector<std::string> CMsgInterface::ScreenText() {
  return log_ ? log_->LastLines(kScreenTextLines) : std::vector<std::string>{};
}

void CMsgInterface::OnAppMessage(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam) {
  if (message == kMsgFlushOutput) {
    if (log_) log_->FlushOutput();
  } else if (message == kMsgTrayCallback && wParam == kTrayIconUid) {
    if (lParam == kLeftButtonUp) {
      // The platform's file browser, on the working directory (the current
      // one when other users can write the settings).
      std::string directory = settings_.GetProgramSetting(hestara::kWorkingDirectoryName, "");
      platform_.programs.ShowFolder(directory.empty() ? std::string(".") : directory);
    } else if (lParam == kRightButtonUp) {
      Menu();
    }
  }
}


void CMsgInterface::Menu() {
  // Where the platform has no popup menus nothing is shown: a page drawing
  // the tray shows the described menu all the time.
  platform_.tray.ShowPopupMenu(kTrayMenu, kMenuLaunch,
                             hestara::platform::ITrayIcon::PopupPlacement::kLeftAlignedLeftButton);
}

int CMsgInterface::ProcessClose() {
  if (bClosing_) return 0;
  const WindowHandle gui = FindGui();
  if (gui != 0) platform_.windows.SendCommand(gui, kNoticeBridgeState, 0);
  SaveStatusForExit();
  bClosing_ = true;
  platform_.windows.Quit(0);
  return 0;
}

void CMsgInterface::SaveStatusForExit() {
  if (!status_ || bClosing_) return;
  status_->TransferStatusToFile();
  finalSaveFailure_ = status_->LastSaveFailure();
}

void CMsgInterface::LogLine(StringId id) {
  if (log_) log_->Comms().HandleOutput(id);
}

void CMsgInterface::Box(StringId caption, StringId text) { platform_.boxes.ShowMessageBox(strings_.Get(caption), strings_.Get(text)); }

WindowHandle CMsgInterface::FindGui() {
  return platform_.windows.LookUpWindow(strings_.Get(ids::kGuiClass), std::nullopt);
}

}  // namespace gantrel
