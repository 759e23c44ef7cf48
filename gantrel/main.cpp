// gantrel: the serial bridge. Start-up, the message loop and the shutdown.
//
//   gantrel [options] [COMMAND TEXT...]     (see BridgeUsage, docs/usage.md)
//
// Exit status: 0 after a normal run (and after a command text handed to a
// running bridge); after "RegServer" or "UnregServer" the registration's
// result (0 when done); 1 when the start failed (the reason on standard error);
// 2 for a command line that cannot be read; 3 when the run ended but the
// final save of "Device.sts" failed (the reason in "comms.log" and as a
// notice).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bridge_common/simulate_run.h"
#include "bridge_common/ui_page.h"
#include "gantrel/program/bridge_factory.h"
#include "gantrel/program/com_server.h"
#include "gantrel/program/command_line.h"
#include "gantrel/program/msg_interface.h"
#include "gantrel/program/tray_icon.h"
#include "gantrel/string_ids.h"
#include "hestara/protocol/client_requests.h"
#include "hestara/protocol/debug_check.h"
#include "hestara/strings/string_table.h"
#include "hestara/version.h"
#include "platform/command_line_facts.h"
#include "platform/clock_watch.h"
#include "platform/platform.h"
#include "platform/platform_factory.h"
#include "platform/settings_helpers.h"
#include "simulator/runner.h"

// The program's icon file (gantrel/CMakeLists.txt builds it in).
extern const std::string_view kProgramIcon;

namespace {

using namespace hestara::platform;

using gantrel::kExitFailed;
using gantrel::kExitSaveFailed;
using gantrel::kExitUsage;
constexpr std::uint32_t kShutdownPauseMs = 1000;

void Say(const std::string& line) { std::fprintf(stderr, "gantrel: %s\n", line.c_str()); }

// The serial ports with one COM number mapped to the simulated interface's
// line, for this run only: nothing is written to the settings.
class SimulatedPorts : public ISerialPorts {
 public:
  SimulatedPorts(ISerialPorts& real, int comNumber, std::string linePath)
      : real_(real), comNumber_(comNumber), linePath_(std::move(linePath)) {}
  std::unique_ptr<ISerialPort> Open(const std::string& portName, SerialOpenError* error) override {
    if (ComNumberOf(portName) == comNumber_) return OpenSerialDevice(linePath_, error);
    return real_.Open(portName, error);
  }
  std::unique_ptr<ISerialPort> Reopen(const std::string& portName, const hestara::platform::SerialDeviceIdentity& was,
                                      SerialOpenError* error, std::string* why) override {
    if (ComNumberOf(portName) == comNumber_) return ReopenSerialDevice(linePath_, was, error, why);
    return real_.Reopen(portName, was, error, why);
  }
  bool Probe(int comNumber) override {
    if (comNumber != comNumber_) return real_.Probe(comNumber);
    SerialOpenError error = SerialOpenError::kNone;
    return OpenSerialDevice(linePath_, &error) != nullptr;
  }
  std::string DevicePathFor(int comNumber) override {
    return comNumber == comNumber_ ? linePath_ : real_.DevicePathFor(comNumber);
  }

 private:
  ISerialPorts& real_;
  int comNumber_;
  std::string linePath_;
};

// The tray icon, and with --show-tray each change of it as a line on
// standard error.
class TrayReporting : public ITrayIcon {
 public:
  TrayReporting(ITrayIcon& tray, bool report) : tray_(tray), report_(report) {}
  void SetTrayWindow(std::uint32_t window, std::uint32_t callbackMessage) override {
    tray_.SetTrayWindow(window, callbackMessage);
  }
  void SetTrayIcon(int iconId, std::string_view tip) override {
    tray_.SetTrayIcon(iconId, tip);
    if (report_) Say("tray " + std::to_string(iconId) + " " + std::string(gantrel::TrayIconMeaning(iconId)));
  }
  void RemoveTrayIcon() override {
    tray_.RemoveTrayIcon();
    if (report_) Say("tray removed");
  }
  int TrayIcon() const override { return tray_.TrayIcon(); }
  bool ShowPopupMenu(std::span<const PopupItem> items, std::uint32_t defaultId, PopupPlacement placement) override {
    return tray_.ShowPopupMenu(items, defaultId, placement);
  }
  void DescribeTrayMenu(std::span<const PopupItem> items, std::uint32_t defaultId) override {
    tray_.DescribeTrayMenu(items, defaultId);
  }

 private:
  ITrayIcon& tray_;
  bool report_;
};

// A window of the second start, from which the command text is sent.
class StartWindow : public IWindowHandler {
 public:
  std::uint32_t OnCopyData(WindowHandle, std::uint32_t, std::span<const std::uint8_t>) override { return 0; }
};

// A second start: hands the command text to the running bridge as a client command.
int HandOver(IWindowSystem& windows, WindowHandle bridge, const std::string& text) {
  StartWindow handler;
  const WindowHandle self = windows.OpenWindow("GantrelStartClass", "gantrel", handler);
  if (self == 0) {
    Say("cannot create a window to reach the running bridge");
    return kExitFailed;
  }
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  std::uint32_t reply = 0;
  const SendResult result = windows.SendCopyData(bridge, self, hestara::Code(hestara::ClientRequest::kCommand), bytes, &reply);
  windows.DestroyWindow(self);
  if (result != SendResult::kOk) {
    Say("the running bridge did not take the command text");
    return kExitFailed;
  }
  Say("command text handed to the running bridge");
  return 0;
}

std::string StartFailure(gantrel::StartResult result) {
  switch (result) {
    case gantrel::StartResult::kNoWindow:
      return "the bridge window could not be created (is the runtime directory usable?)";
    case gantrel::StartResult::kOutOfMemory:
      return "the bridge's parts could not be created";
    case gantrel::StartResult::kPortFailed:
      return "the configured port could not be opened";
    default:
      return "";
  }
}

// After the configured port could not be opened: tries it once more to say
// whether another program holds it.
void SayWhyThePortFailed(ISerialPorts& ports, int comNumber) {
  const std::string name = "COM" + std::to_string(comNumber);
  SerialOpenError error = SerialOpenError::kNone;
  const auto port = ports.Open(name, &error);
  if (port) return;  // free again meanwhile
  const std::string where = name + " (" + ports.DevicePathFor(comNumber) + ")";
  switch (error) {
    case SerialOpenError::kLocked:
      Say("the port " + where +
          " is held by another program (another bridge, perhaps one that is stopped or hung, the comms driver "
          "ridevadi, or a terminal program); end that program or choose another port");
      break;
    case SerialOpenError::kNotFound: Say("the port " + where + " does not exist"); break;
    default: Say("the port " + where + " cannot be opened"); break;
  }
}

int Run(const std::vector<std::string>& args) {
  // 1. The registration switches: the server's entries and type library
  // (nothing to register on POSIX); no window, no port.
  const auto registration = gantrel::FindRegistrationSwitch(gantrel::JoinCommandLine(args));
  if (registration != gantrel::RegistrationSwitch::kNone) return gantrel::RunRegistrationSwitch(registration, stdout, stderr);
  // Nothing is made before the line is read, so a refused line (also
  // --simulate where it cannot run) leaves nothing behind.
  const gantrel::BridgeOptions options =
      gantrel::ParseBridgeOptions(args, ProgramCommandLineFacts().simulateAvailable);
  if (!options.error.empty()) {
    std::fputs(hestara::UsageErrorLine("gantrel", options.error).c_str(), stderr);
    return kExitUsage;
  }
  if (options.bHelp) {
    std::fputs(gantrel::BridgeUsage().c_str(), stdout);
    return 0;
  }
  if (options.bVersion) {
    std::printf("%s\n", hestara::VersionText("gantrel").c_str());
    return 0;
  }
  if (options.bDebugTrace) {
    hestara::SetDebugTrace([](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); });
  }

  // 2. The settings; with --simulate and no settings file, a fresh working directory.
  std::string settingsPath = options.settingsFile.empty() ? DefaultSettingsLocation() : options.settingsFile;
  std::optional<bridge_common::CSimulateRun> simulateRun;
  if (options.bSimulate) {
    std::string error;
    simulateRun = bridge_common::CSimulateRun::Prepare("gantrel", options.settingsFile, DefaultSettingsLocation(), &error);
    if (!simulateRun) {
      Say("cannot make a temporary working directory: " + error);
      return kExitFailed;
    }
    settingsPath = simulateRun->SettingsPath();
  }
  PlatformServices services = MakePlatformServices(settingsPath);
  // The web address that ends the tray tip (gantrel::ids::kTrayTip) is the "WebAddress"
  // setting when it is set; it is read only, never created.
  const hestara::GantrelStringTable baseStrings;
  const auto webAddress = services.settings->GetDefault(std::string(baseStrings.Get(gantrel::ids::kSettingsKey)) + "\\WebAddress");
  const hestara::GantrelStringTable strings(webAddress && !webAddress->empty()
                                                                     ? std::string_view(*webAddress)
                                                                     : hestara::kDefaultWebAddress);
  if (simulateRun) simulateRun->UseFreshWorkingDirectory(*services.settings, strings, Say);

  WindowSystemOptions windowOptions;
  windowOptions.location = options.runtimeDir;
  auto windows = MakeWindowSystem(windowOptions);
  if (!windows) {
    Say("the window system could not be set up in " + WindowSystemLocation(windowOptions));
    return kExitFailed;
  }

  // 3. A second start.
  const WindowHandle running = windows->LookUpWindow(strings.Get(gantrel::ids::kMainWindowClass), strings.Get(gantrel::ids::kMainWindowTitle));
  if (running != 0) {
    if (!options.commandText.empty()) return HandOver(*windows, running, options.commandText);
    Say("a bridge is already running (window \"" + std::string(strings.Get(gantrel::ids::kMainWindowTitle)) +
        "\"); give a command text to hand it to that bridge");
    return kExitFailed;
  }
  if (windows->UnansweredWindows() > 0) {
    Say(std::to_string(windows->UnansweredWindows()) +
        " window(s) in the runtime directory did not answer (a program that is stopped or hung); if one is a "
        "bridge, it still holds its port");
  }
  if (!options.commandText.empty()) Say("no bridge is running to take the command text; it is not run");

  // 4. The simulated interface, in this process, on the configured port.
  std::unique_ptr<rv22t::SimulatorRunner> simulator;
  std::unique_ptr<SimulatedPorts> simulatedPorts;
  std::FILE* simTrace = nullptr;
  if (options.bSimulate) {
    rv22t::RunnerOptions simOptions;
    simOptions.controlPath = options.simulateControl;
    if (options.simulateTrace == "-") {
      simTrace = stderr;
    } else if (!options.simulateTrace.empty()) {
      simTrace = std::fopen(options.simulateTrace.c_str(), "w");
      if (!simTrace) {
        Say("cannot write the line trace " + options.simulateTrace);
        return kExitFailed;
      }
    }
    if (simTrace) {
      simOptions.trace = [simTrace](const std::string& line) {
        std::fprintf(simTrace, "%s\n", line.c_str());
        std::fflush(simTrace);
      };
    }
    std::string error;
    simulator = rv22t::SimulatorRunner::StartOnNewPty("", simOptions, &error);
    if (!simulator) {
      Say("the simulated interface could not be started: " + error);
      if (simTrace && simTrace != stderr) std::fclose(simTrace);
      return kExitFailed;
    }
    const auto index = services.settings->GetDword(strings.Get(gantrel::ids::kSettingsKey), strings.Get(gantrel::ids::kComIndex));
    const int com = index ? static_cast<int>(*index) : 2;
    simulatedPorts = std::make_unique<SimulatedPorts>(*services.serial, com, simulator->LinePath());
    Say("simulated interface on " + simulator->LinePath() + " as COM" + std::to_string(com) + " for this run");
  }

  // 5. The page of the user interface, when asked for: in front of the headless one.
  std::unique_ptr<IUiServer> uiServer;
  if (options.bUi) {
    bridge_common::BridgePageOptions page;
    page.port = options.uiPort;
    page.settingsKey = std::string(strings.Get(gantrel::ids::kSettingsKey));
    page.runtimeDirectory = WindowSystemLocation(windowOptions);
    page.programName = "gantrel";
    page.title = std::string(strings.Get(gantrel::ids::kTrayTip));
    page.icon = std::string(kProgramIcon);
    for (const int icon : {gantrel::kTrayIdle, gantrel::kTrayReceiving, gantrel::kTrayTransmitting}) {
      page.trayIcons[icon] = std::string(gantrel::TrayIconMeaning(icon));
    }
    std::string error;
    uiServer = bridge_common::StartBridgePage(page, *services.settings, *services.ui, *windows, Say, &error);
    if (!uiServer) {
      Say("the page of the user interface cannot be served: " + error);
      if (simulator) simulator->Stop();
      if (simTrace && simTrace != stderr) std::fclose(simTrace);
      return kExitFailed;
    }
  }
  IUserInterface& ui = uiServer ? static_cast<IUserInterface&>(*uiServer) : *services.ui;
  TrayReporting tray(ui, options.bShowTray);
  const Platform platform{*windows,
                          simulatedPorts ? static_cast<ISerialPorts&>(*simulatedPorts) : *services.serial,
                          *services.tick,
                          *services.settings,
                          *services.files,
                          *services.programs,
                          ui,
                          tray,
                          ui,
                          *services.clock};

  int status = 0;
  {
    gantrel::CBridgeFactory factory(platform, ui, strings);
    gantrel::CMsgInterface bridge(platform, strings, factory, uiServer.get());
    const gantrel::StartResult result = bridge.Create();
    if (gantrel::StartFailed(result)) {
      Say("start failed: " + StartFailure(result));
      if (result == gantrel::StartResult::kPortFailed) SayWhyThePortFailed(platform.serial, bridge.ConfiguredPort());
      status = kExitFailed;
    } else {
      bridge.AnnounceStart();
      auto watch = StartSystemWatch({[&] { windows->PostTimeChange(bridge.Window()); },
                                     [&] { windows->PostClose(bridge.Window()); }});
      if (result == gantrel::StartResult::kRunning) {
        Say("bridge running on COM" + std::to_string(bridge.ConfiguredPort()) + " (" +
            platform.serial.DevicePathFor(bridge.ConfiguredPort()) + "), window \"" +
            std::string(strings.Get(gantrel::ids::kMainWindowTitle)) + "\" in " + WindowSystemLocation(windowOptions));
      } else {
        Say("bridge running without a port until a port change, window \"" + std::string(strings.Get(gantrel::ids::kMainWindowTitle)) +
            "\" in " + WindowSystemLocation(windowOptions));
      }
      windows->Run();
      watch.reset();
      // The shutdown order: a pause, the tray icon, then the parts (the link first).
      services.clock->SleepMillis(kShutdownPauseMs);
      if (!bridge.FinalSaveFailure().empty()) {
        Say("bridge closed, but the device status was not saved: " + bridge.FinalSaveFailure());
        status = kExitSaveFailed;
      } else {
        Say("bridge closed");
      }
    }
    bridge.Shutdown();
  }
  if (uiServer) uiServer->Stop();
  if (simulator) simulator->Stop();
  if (simTrace && simTrace != stderr) std::fclose(simTrace);
  if (simulateRun) simulateRun->Finish(status == 0, options.bKeepSimulateDir, Say);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread exists: SIGPIPE ignored (a log reader that has gone
  // never ends the bridge), and the signals that ask it to end (SIGTERM,
  // SIGINT, SIGHUP, ...) reach only the system watch, which closes it in order.
  hestara::platform::SetUpProgramSignals();
  std::vector<std::string> args(argv, argv + argc);
  return Run(args);
}
