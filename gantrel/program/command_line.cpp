/*
 * Turns the program's arguments into what the start has to do, and builds the help text.
 * FindRegistrationSwitch looks for a registration switch in the whole command line, while
 * ParseBridgeOptions reads the leading options and joins the words after them into the command
 * text. Nothing is printed and no state is kept between calls: a line that cannot be read comes
 * back as a text in the options' error. Which options are accepted and described depends partly on
 * facts about the platform.
 */
#include "gantrel/program/command_line.h"

#include <cstdlib>

#include <algorithm>
#include <cctype>
#include <string_view>

#include "bridge_common/ui_page.h"
#include "platform/command_line_facts.h"

namespace gantrel {

namespace {
// The size check comes first because std::equal, given no end for b, would read past a shorter
// one. The casts keep bytes above 127 from reaching tolower as negative values, which it does not
// allow.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}
}  // namespace

// Tries each '-' or '/' and compares everything after it, so the switch must end the line:
// "gantrel /RegServer" matches at the slash, "gantrel /RegServer now" does not. The slashes of a
// program path are tried and passed over, and "--regserver" matches at its second dash.
RegistrationSwitch FindRegistrationSwitch(const std::string& commandLine) {
  for (std::size_t at = commandLine.find_first_of("-/"); at != std::string::npos;
       at = commandLine.find_first_of("-/", at + 1)) {
    const std::string_view rest = std::string_view(commandLine).substr(at + 1);
    if (EqualsNoCase(rest, "UnregServer")) return RegistrationSwitch::kUnregServer;
    if (EqualsNoCase(rest, "RegServer")) return RegistrationSwitch::kRegServer;
  }
  return RegistrationSwitch::kNone;
}

// No quotes are added, so the two arguments "A2" and "On" and the single argument "A2 On" give the
// same line.
std::string JoinCommandLine(const std::vector<std::string>& args) {
  std::string line;
  for (const auto& arg : args) {
    if (!line.empty()) line += ' ';
    line += arg;
  }
  return line;
}

// args[0], the program's name, is skipped. The first word that is not an option ends the options:
// "gantrel --ui A2 On" sets bUi and gives the text "A2 On", while "gantrel A2 --ui" keeps "--ui"
// as text. The command text is filled only when no error is met.
BridgeOptions ParseBridgeOptions(const std::vector<std::string>& args, bool simulateAvailable) {
  BridgeOptions options;
  std::vector<std::string> words;
  bool optionsEnded = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.empty() || arg[0] != '-' || !words.empty()) {
      words.push_back(arg);
      continue;
    }
    // Accepts both "--settings=x" and "--settings x". True means the argument was this option,
    // even when its value is missing, so the chain below stops there and the error stands.
    auto value = [&](const char* name, std::string& out) {
      const std::string prefix = std::string(name) + "=";
      if (arg.rfind(prefix, 0) == 0) {
        out = arg.substr(prefix.size());
        return true;
      }
      if (arg != name) return false;
      if (i + 1 >= args.size()) {
        options.error = std::string(name) + " needs a value";
        return true;
      }
      // Moves the loop past the value. The next argument is taken whatever it looks like, so
      // "--settings --ui" reads "--ui" as the file.
      out = args[++i];
      return true;
    };
    if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--simulate") {
      options.bSimulate = true;
    } else if (arg == "--help" || arg == "-h") {
      options.bHelp = true;
    } else if (arg == "--version") {
      options.bVersion = true;
    } else if (arg == "--debug-trace") {
      options.bDebugTrace = true;
    } else if (arg == "--show-tray") {
      options.bShowTray = true;
    } else if (arg == "--keep-simulate-dir") {
      options.bKeepSimulateDir = true;
    } else if (arg == "--ui") {
      options.bUi = true;
    } else if (value("--runtime-dir", options.runtimeDir) || value("--settings", options.settingsFile) ||
               value("--simulate-trace", options.simulateTrace) ||
               value("--simulate-control", options.simulateControl)) {
      // taken
    } else if (std::string port; value("--ui-port", port)) {
      // When the value is missing, the error is already set; checking the empty port as well could
      // replace its text.
      if (options.error.empty()) {
        if (const auto number = bridge_common::UiPortOf(port)) {
          options.bUi = true;
          options.uiPort = *number;
        } else {
          options.error = std::string(bridge_common::kUiPortRefused);
        }
      }
    } else {
      // "-RegServer" ends up here too, so FindRegistrationSwitch has to be asked before this
      // function for that form to work.
      options.error = "unknown option " + arg;
    }
    if (!options.error.empty()) return options;
  }
  // Comes before the check for a missing --simulate, so where there is no simulator the user gets
  // the platform's refusal and not a hint at an option that would be refused as well.
  if (!simulateAvailable && (options.bSimulate || !options.simulateTrace.empty() ||
                             !options.simulateControl.empty() || options.bKeepSimulateDir)) {
    options.error = std::string(hestara::platform::ProgramCommandLineFacts().simulateRefusal);
    return options;
  }
  if (!options.bSimulate) {
    // Only one option is named, the first one given in this order.
    const char* needs = !options.simulateTrace.empty()     ? "--simulate-trace"
                        : !options.simulateControl.empty() ? "--simulate-control"
                        : options.bKeepSimulateDir         ? "--keep-simulate-dir"
                                                           : nullptr;
    if (needs) {
      options.error = std::string(needs) + " belongs to --simulate, which is not given (without it the bridge would "
                      "open the real port)";
      return options;
    }
  }
  options.commandText = JoinCommandLine(words);
  return options;
}

// The option lines are written out by hand, so an option added to ParseBridgeOptions needs its
// line here too.
std::string BridgeUsage() {
  const auto& facts = hestara::platform::ProgramCommandLineFacts();
  std::string text;
  if (facts.simulateAvailable) {
    text += "usage: gantrel [--simulate [--simulate-trace FILE] [--simulate-control PATH] [--keep-simulate-dir]]\n"
            "               [--settings FILE] [--runtime-dir DIR] [--show-tray] [--debug-trace]\n"
            "               [--ui] [--ui-port PORT] [--] [COMMAND TEXT...]\n";
  } else {
    text += std::string("usage: gantrel [--settings FILE] [--show-tray] [--debug-trace]") +
            (facts.pageAvailable ? " [--ui] [--ui-port PORT]" : "") + " [--] [COMMAND TEXT...]\n";
  }
  text += "       gantrel /RegServer | /UnregServer\n"
          "       gantrel -h | --help | --version\n"
          "The serial bridge of the Hestara suite: it owns the interface's serial port (the port of\n"
          "\"COM_Index\", else COM2) and serves the suite's programs through its window.\n";
  if (facts.simulateAvailable) {
    text += "  --simulate        run on the simulated interface, started in this process on a pseudo-terminal\n"
            "                    (the configured port maps to it for this run only); without a settings file\n"
            "                    the run gets a fresh temporary working directory, named on standard error,\n"
            "                    and removed after a clean exit\n"
            "  --keep-simulate-dir  keep that directory (its files) after the run\n"
            "  --simulate-trace FILE  write the simulated line's trace to FILE ('-': standard error)\n"
            "  --simulate-control PATH  serve the simulator's control commands on this socket\n"
            "                    (rv22t-sim ctl --control PATH powerline A2 On)\n";
  }
  text += "  --settings FILE   the settings (default: " + std::string(facts.settingsDefault) + ")\n";
  if (facts.simulateAvailable) {
    text += "  --runtime-dir DIR the directory of the window endpoints (default: " + std::string(facts.runtimeDefault) +
            ")\n";
  }
  text += "  --show-tray       write every change of the tray icon to standard error\n"
          "                    (3 idle, 203 receiving, 204 transmitting)\n"
          "  --debug-trace     write the debug-only traces to standard error\n";
  if (facts.pageAvailable) {
    text += "  --ui              serve the page of the user interface on 127.0.0.1 (the port of the\n"
            "                    \"UiPort\" setting, else a free one); the address with its secret is\n"
            "                    written to gantrel-ui.url in the runtime directory\n"
            "  --ui-port PORT    the same on PORT\n";
  }
  text += "  -h, --help        this text\n"
          "  --version         the program's version\n"
          "  COMMAND TEXT      with a bridge already running: handed to it as a client command\n"
          "  /RegServer, /UnregServer  (also with '-', in any case, as the last word) register or\n"
          "                    unregister the bridge as a local server";
  // Finishes the line that the text above leaves open, or breaks it and adds one more.
  text += facts.simulateAvailable ? " (nothing to register on this system)\n"
                                   : "\n                    (HKEY_CLASSES_ROOT: run it as administrator)\n";
  text += std::string(facts.endRequests) + " close the bridge in order (\"Device.sts\" written).\n";
  text += "Exit status: 0 after a normal run and after a command text handed to a running bridge;\n"
          "after /RegServer or /UnregServer the registration's result (0 when done); 1 the start failed\n"
          "(the reason on standard error); 2 a command line that cannot be read; 3 the run ended but\n"
          "the final save of \"Device.sts\" failed.\n";
  return text;
}

}  // namespace gantrel
