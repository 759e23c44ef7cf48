// brevlin: the older bridge, which reaches the interface through the comms
// driver. The options, --simulate with its children, and the start.
//
//   brevlin [options] [COMMAND TEXT...]     (brevlin --help, docs/usage.md)
//
// Exit status: the exit code of the bridge's quit message after a run (0
// after a normal close), 0 after a command text handed to a running bridge
// and after a second start without one; 1 when the start failed (the reason
// on standard error); 2 for a command line that cannot be read.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge_common/simulate_run.h"
#include "bridge_common/ui_page.h"
#include "brevlin/driver_link/link_collaborators.h"
#include "brevlin/program/win_main.h"
#include "brevlin/string_ids.h"
#include "hestara/protocol/debug_check.h"
#include "hestara/strings/settings_keys.h"
#include "hestara/strings/string_table.h"
#include "hestara/version.h"
#include "platform/command_line_facts.h"
#include "platform/clock_watch.h"
#include "platform/platform_factory.h"
#include "platform/settings_helpers.h"

// The program's icon file (brevlin/CMakeLists.txt builds it in).
extern const std::string_view kProgramIcon;

namespace {

using namespace hestara::platform;

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// How long each child is given to end after the bridge has closed.
constexpr std::uint32_t kChildGraceMs = 5000;

void Say(const std::string& line) {
  std::fprintf(stderr, "brevlin: %s\n", line.c_str());
  std::fflush(stderr);
}

struct Options {
  bool simulate = false;
  bool keepSimulateDir = false;
  bool debugTrace = false;
  bool ui = false;
  int uiPort = 0;
  std::string simulateTrace;
  std::string simulateControl;
  std::string simulateDriverTrace;
  std::string settingsFile;
  std::string runtimeDir;
  std::string deviceDir;
  std::string commandText;
};

// The text after the options: the start words, what ends the bridge, the
// exit statuses (in the words of the system being built).
std::string Footer() {
  const auto& facts = ProgramCommandLineFacts();
  std::string text =
      "COMMAND TEXT: the words after the options (\"--\" ends them), joined by blanks: with a bridge\n"
      "already running it is handed to that bridge as a client command, else the new bridge runs it\n"
      "after its start. The start words, in any case: \"HIDE\" alone keeps the window hidden (and is\n"
      "run as a command text), \"NO BANNER\" alone skips the banner and runs nothing.\n";
  if (facts.simulateAvailable) {
    text +=
        "--simulate runs rv22t-sim (the model of the \"Interface\" setting) and the comms driver\n"
        "ridevadi as children on a line and a device private to the run; the window stays in the\n"
        "runtime directory, where clients look for it. Without a settings file the run gets a fresh\n"
        "temporary working directory, named on standard error and removed after a clean exit.\n";
  }
  text += std::string(facts.endRequests) + " close the bridge in order (\"Device.sts\" written).\n";
  text +=
      "Exit status: the quit message's code (0 after a normal close), 0 after a second start; 1 the\n"
      "start failed (the reason on standard error); 2 a command line that cannot be read.";
  return text;
}

// nullopt with the exit status in *status when the run ends here (help, a bad line).
std::optional<Options> Parse(int argc, char** argv, int* status) {
  const auto& facts = ProgramCommandLineFacts();
  Options o;
  CLI::App app{"brevlin - the older Hestara communications bridge, through the comms driver ridevadi\n"
               "usage: brevlin [OPTIONS] [--] [COMMAND TEXT...] | brevlin HIDE | brevlin NO BANNER",
               "brevlin"};
  app.footer(Footer());
  app.set_help_flag("-h,--help", "this text");
  app.set_version_flag("--version", hestara::VersionText("brevlin"), "the program's version");
  // Options first; the first other word begins the command text.
  app.prefix_command();
  if (facts.simulateAvailable) {
    auto* simulate = app.add_flag("--simulate", o.simulate,
                                  "run on a simulated interface: rv22t-sim and ridevadi started as children");
    app.add_option("--simulate-trace", o.simulateTrace, "the simulated line's trace ('-': standard error)")
        ->type_name("FILE")
        ->needs(simulate);
    app.add_option("--simulate-control", o.simulateControl,
                   "serve the simulator's control commands on this socket (rv22t-sim ctl --control PATH ...)")
        ->type_name("PATH")
        ->needs(simulate);
    app.add_option("--simulate-driver-trace", o.simulateDriverTrace, "the driver's trace (docs/driver.md)")
        ->type_name("FILE")
        ->needs(simulate);
    app.add_flag("--keep-simulate-dir", o.keepSimulateDir, "keep the fresh working directory of the run")
        ->needs(simulate);
  }
  app.add_option("--settings", o.settingsFile, "the settings (default: " + std::string(facts.settingsDefault) + ")")
      ->type_name("FILE");
  app.add_option("--runtime-dir", o.runtimeDir,
                 "the directory of the window endpoints (default: " + std::string(facts.runtimeDefault) + ")")
      ->type_name("DIR");
  auto* deviceDir = app.add_option("--device-dir", o.deviceDir,
                                   "the driver's device (default: " + std::string(facts.deviceDefault) + ")")
                        ->type_name("DIR");
  if (auto* simulate = app.get_option_no_throw("--simulate")) deviceDir->excludes(simulate);
  app.add_flag("--debug-trace", o.debugTrace, "write the debug-only traces to standard error");
  if (facts.pageAvailable) {
    app.add_flag("--ui", o.ui,
                 "serve the bridge's windows as a page on 127.0.0.1 (a free port, or the \"UiPort\" setting's; "
                 "the address with its secret in brevlin-ui.url in the runtime directory)");
    app.add_option("--ui-port", o.uiPort, "as --ui, on this port")->type_name("PORT")->check(CLI::Validator(
        [](std::string& text) {
          return bridge_common::UiPortOf(text) ? std::string() : std::string(bridge_common::kUiPortRefused);
        },
        "PORT"));
  }
  // Where --simulate cannot run it is refused before anything is made.
  if (!facts.simulateAvailable) {
    for (int i = 1; i < argc; ++i) {
      const std::string word = argv[i];
      if (word == "--") break;
      if (word.rfind("--simulate", 0) == 0 || word.rfind("--keep-simulate-dir", 0) == 0) {
        std::fputs(hestara::UsageErrorLine("brevlin", facts.simulateRefusal).c_str(), stderr);
        *status = kExitUsage;
        return std::nullopt;
      }
      if (word.empty() || word[0] != '-') break;
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) {  // --help, --version
      *status = app.exit(e);
      return std::nullopt;
    }
    std::fputs(hestara::UsageErrorLine("brevlin", e.what()).c_str(), stderr);
    *status = kExitUsage;
    return std::nullopt;
  }
  std::vector<std::string> words = app.remaining();
  if (!words.empty() && words.front() == "--") {
    words.erase(words.begin());
  } else if (!words.empty() && !words.front().empty() && words.front().front() == '-') {
    // An option CLI11 does not know ends its parsing like a first word would.
    std::fputs(hestara::UsageErrorLine("brevlin", "unknown option " + words.front() +
                                                      "; a command text that begins with '-' follows \"--\"")
                   .c_str(),
               stderr);
    *status = kExitUsage;
    return std::nullopt;
  }
  for (const auto& word : words) {
    if (!o.commandText.empty()) o.commandText += ' ';
    o.commandText += word;
  }
  return o;
}

// The children of a --simulate run, ended when it goes: the driver first,
// then the line under it.
struct SimulatedInterface {
  std::unique_ptr<IChildProcess> simulator;
  std::unique_ptr<IChildProcess> driver;
  ~SimulatedInterface() {
    if (driver) driver->Stop(kChildGraceMs);
    if (simulator) simulator->Stop(kChildGraceMs);
  }
};

int Run(int argc, char** argv) {
  int parseStatus = 0;
  const auto options = Parse(argc, argv, &parseStatus);
  if (!options) return parseStatus;
  if (options->debugTrace) {
    hestara::SetDebugTrace([](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); });
  }

  // The settings; with --simulate and no settings file, a fresh working directory.
  std::string settingsPath = options->settingsFile.empty() ? DefaultSettingsLocation() : options->settingsFile;
  std::optional<bridge_common::CSimulateRun> simulateRun;
  if (options->simulate) {
    std::string error;
    simulateRun =
        bridge_common::CSimulateRun::Prepare("brevlin", options->settingsFile, DefaultSettingsLocation(), &error);
    if (!simulateRun) {
      Say("cannot make a temporary working directory: " + error);
      return kExitFailed;
    }
    settingsPath = simulateRun->SettingsPath();
  }
  PlatformServices services = MakePlatformServices(settingsPath);
  const hestara::BrevlinStringTable strings;
  if (simulateRun) simulateRun->UseFreshWorkingDirectory(*services.settings, strings, Say);

  WindowSystemOptions windowOptions;
  windowOptions.location = options->runtimeDir;
  auto windows = MakeWindowSystem(windowOptions);
  if (!windows) {
    Say("the window system could not be set up in " + WindowSystemLocation(windowOptions));
    return kExitFailed;
  }

  DeviceOptions deviceOptions;
  deviceOptions.location = options->deviceDir;
  SimulatedInterface simulated;
  // A second start hands its text over and never needs the simulated interface.
  const bool secondStart = windows->LookUpWindow(strings.Get(brevlin::ids::kMainWindowClass),
                                                 strings.Get(brevlin::ids::kMainWindowTitle)) != 0;
  if (simulateRun && !secondStart) {
    std::string error;
    const std::string dir = simulateRun->PrivateDirectory(&error);
    if (dir.empty()) {
      Say("cannot make the run's private directory: " + error);
      return kExitFailed;
    }
    deviceOptions.location = dir + "/device";
    const std::string interfaceText = Get(*services.settings, strings, hestara::kInterfaceName, "RV22T");
    bridge_common::SimulatorChildOptions sim;
    sim.linkPath = dir + "/line";
    sim.model = bridge_common::SimulatorModelName(interfaceText);
    sim.trace = options->simulateTrace;
    sim.control = options->simulateControl;
    simulated.simulator = bridge_common::StartSimulatorChild(sim, &error);
    if (!simulated.simulator) {
      Say("the simulated interface could not be started: " + error);
      return kExitFailed;
    }
    auto probe = MakeDevices(deviceOptions);
    bridge_common::DriverChildOptions driver;
    driver.linePath = sim.linkPath;
    driver.settingsPath = settingsPath;
    driver.runtimeDir = options->runtimeDir;
    driver.deviceDir = deviceOptions.location;
    driver.trace = options->simulateDriverTrace;
    simulated.driver = bridge_common::StartDriverChild(driver, *probe, &error);
    if (!simulated.driver) {
      Say("the comms driver could not be started: " + error);
      return kExitFailed;
    }
    Say("simulated " + sim.model + " interface (rv22t-sim, pid " + std::to_string(simulated.simulator->Id()) +
        ") on " + sim.linkPath + ", its driver ridevadi (pid " + std::to_string(simulated.driver->Id()) +
        ") serving in " + deviceOptions.location + ", for this run");
  }
  auto devices = MakeDevices(deviceOptions);

  // The page of the user interface, when asked for: in front of the headless one.
  const auto textWindows = hestara::platform::MakeTextWindows();
  std::unique_ptr<IUiServer> uiServer;
  if ((options->ui || options->uiPort != 0) && !secondStart) {
    bridge_common::BridgePageOptions page;
    page.port = options->uiPort;
    page.settingsKey = std::string(strings.Get(brevlin::ids::kSettingsKey));
    page.runtimeDirectory = WindowSystemLocation(windowOptions);
    page.programName = "brevlin";
    page.title = std::string(strings.Get(brevlin::ids::kMainWindowTitle));
    page.icon = std::string(kProgramIcon);
    page.trayIcons = {{brevlin::kTrayIdle, "idle"}, {brevlin::kTrayReceive, "receiving"},
                      {brevlin::kTrayTransmit, "transmitting"}, {brevlin::kTrayTimeOut, "timeout"}};
    page.dialogs = services.dialogs.get();
    page.textWindows = textWindows.get();
    std::string error;
    uiServer = bridge_common::StartBridgePage(page, *services.settings, *services.ui, *windows, Say, &error);
    if (!uiServer) {
      Say("the page of the user interface cannot be served: " + error);
      return kExitFailed;
    }
  }
  IUserInterface& ui = uiServer ? static_cast<IUserInterface&>(*uiServer) : *services.ui;
  Platform platform{*windows,          *services.serial,   *services.tick, *services.settings, *services.files,
                    *services.programs, ui,                 ui,             ui,                 *services.clock};
  brevlin::StartUpOptions startUp;
  startUp.commandText = options->commandText;
  startUp.watchSystem = true;
  if (!secondStart) {
    Say("bridge starting, window \"" + std::string(strings.Get(brevlin::ids::kMainWindowTitle)) + "\" in " +
        WindowSystemLocation(windowOptions));
  }
  const auto notices = MakeModalNotices(ui);
  const auto placement = MakeWindowPlacement();
  const int status = brevlin::WinMain(platform, *devices, startUp,
                                      {uiServer ? *uiServer->Dialogs() : *services.dialogs,
                                       uiServer ? *uiServer->TextWindows() : *textWindows, *notices, *placement, ui, ui,
                                       uiServer.get()});
  if (!secondStart) Say("bridge closed (exit code " + std::to_string(status) + ")");
  if (uiServer) uiServer->Stop();

  // The driver before the line under it, then the run's directories.
  simulated.driver.reset();
  simulated.simulator.reset();
  if (simulateRun) simulateRun->Finish(status == 0, options->keepSimulateDir, Say);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread exists: SIGPIPE ignored, and the signals that ask the
  // program to end reach only the system watch, which closes the bridge in
  // order (as gantrel does).
  hestara::platform::SetUpProgramSignals();
  return Run(argc, argv);
}
