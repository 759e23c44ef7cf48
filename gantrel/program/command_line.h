#pragma once
// The bridge's command line.
#include <string>
#include <vector>

namespace gantrel {

enum class RegistrationSwitch { kNone, kRegServer, kUnregServer };

// The registration switches: for each "-" or "/" in the whole line, in order,
// the entire rest of the line is compared, without regard to case, with
// "UnregServer" and then "RegServer"; the first exact match decides. So a
// switch counts only as the last word of the line.
RegistrationSwitch FindRegistrationSwitch(const std::string& commandLine);

struct BridgeOptions {
  bool bSimulate = false;      // --simulate: the simulated interface in this process
  bool bHelp = false;          // -h, --help
  bool bVersion = false;       // --version
  bool bDebugTrace = false;    // --debug-trace: debug-only traces to standard error
  bool bShowTray = false;      // --show-tray: every change of the tray icon on standard error
  bool bKeepSimulateDir = false;  // --keep-simulate-dir: a --simulate run's fresh directory stays
  std::string simulateTrace;   // --simulate-trace FILE: the simulated line's trace ("-": standard error)
  std::string simulateControl; // --simulate-control PATH: the simulator's control socket
  std::string runtimeDir;      // --runtime-dir DIR: the window endpoints' directory
  std::string settingsFile;    // --settings FILE: the settings file
  bool bUi = false;            // --ui: the page of the user interface on 127.0.0.1
  int uiPort = 0;              // --ui-port PORT (implies --ui); 0: the "UiPort" setting, else a free port
  std::string commandText;     // the remaining words, joined by blanks
  std::string error;           // not empty: the line could not be read
};

// argv[0] is the program. Options come before the command text; "--" ends them.
// The options of the simulated interface are refused without --simulate, and
// --simulate itself where the system cannot run it (simulateAvailable false).
// The error is one line that names the option.
BridgeOptions ParseBridgeOptions(const std::vector<std::string>& args, bool simulateAvailable = true);

// The whole line as the platform reports it: the words joined by blanks.
std::string JoinCommandLine(const std::vector<std::string>& args);

// The exit statuses, listed in the help and in docs/usage.md.
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitSaveFailed = 3;

// The help: the options that apply on this system (without those of
// --simulate where it is not available), the defaults in its own words, the
// exit statuses.
std::string BridgeUsage();

}  // namespace gantrel
