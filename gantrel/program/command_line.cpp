/*
 * Reads the command line in two independent ways. FindRegistrationSwitch scans one joined string
 * for a registration switch, while ParseBridgeOptions walks the separate words and fills a
 * BridgeOptions, leaving the words after the options as command text. JoinCommandLine serves the
 * second and can also build the string that the first takes. Nothing here prints or exits: a bad
 * line is reported through the error field, which the caller has to check before using the other
 * fields.
 */
#include "gantrel/program/command_line.h"

#include <cstdlib>

#include <algorithm>
#include <cctype>
#include <string_view>

namespace gantrel {

namespace {
// The size test comes first because std::equal takes its length from a alone and would read past a
// shorter b.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // std::tolower is undefined for negative values other than EOF, so a char above 127 has
           // to pass through unsigned char.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}
}  // namespace

RegistrationSwitch FindRegistrationSwitch(const std::string& commandLine) {
  // Each step resumes one past the last mark, so doubled dashes work: "--RegServer" first leaves
  // "-RegServer", which fails, then "RegServer", which matches. With "/RegServer now" the rest is
  // "RegServer now", and the result is kNone.
  for (std::size_t at = commandLine.find_first_of("-/"); at != std::string::npos;
       at = commandLine.find_first_of("-/", at + 1)) {
    const std::string_view rest = std::string_view(commandLine).substr(at + 1);
    if (EqualsNoCase(rest, "UnregServer")) return RegistrationSwitch::kUnregServer;
    if (EqualsNoCase(rest, "RegServer")) return RegistrationSwitch::kRegServer;
  }
  return RegistrationSwitch::kNone;
}

std::string JoinCommandLine(const std::vector<std::string>& args) {
  std::string line;
  for (const auto& arg : args) {
    // The test is on the text so far, so empty leading words add no blank, but an empty word in
    // the middle leaves two: "a", "", "b" becomes "a  b".
    if (!line.empty()) line += ' ';
    line += arg;
  }
  return line;
}

BridgeOptions ParseBridgeOptions(const std::vector<std::string>& args) {
  BridgeOptions options;
  std::vector<std::string> words;
  bool optionsEnded = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The first word that is empty or has no leading dash starts the command text, and from then
    // on everything belongs to it. In "gantrel --ui Dim --help", "--help" is therefore text, not
    // an option.
    if (optionsEnded || arg.empty() || arg[0] != '-' || !words.empty()) {
      words.push_back(arg);
      continue;
    }
    // Accepts "--settings=FILE" and "--settings FILE". True means that the name was recognised,
    // not that a value was stored: a missing value also returns true, with options.error set.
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
      // Advancing i consumes the value, so the loop won't read it again. It is taken whatever it
      // looks like: "--settings --ui" names a file "--ui".
      out = args[++i];
      return true;
    };
    if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--simulate") {
      options.bSimulate = true;
    } else if (arg == "--help" || arg == "-h") {
      options.bHelp = true;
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
      // When the value was missing, the error is already set and port is empty; skipping the check
      // keeps the more exact message.
      if (options.error.empty()) {
        char* end = nullptr;
        const long number = std::strtol(port.c_str(), &end, 10);
        // The end pointer rejects trailing characters, as in "80x". A number too large for long
        // comes back as the largest or smallest long, so the range test refuses it too.
        if (port.empty() || *end != '\0' || number < 1 || number > 65535) {
          options.error = "--ui-port needs a port number from 1 to 65535";
        } else {
          options.bUi = true;
          options.uiPort = static_cast<int>(number);
        }
      }
    } else {
      options.error = "unknown option " + arg;
    }
    // The first error ends the reading; options already taken stay set, and commandText stays
    // empty.
    if (!options.error.empty()) return options;
  }
  // Checked after the loop so that --simulate may also follow the options that depend on it. An
  // empty value, as in "--simulate-trace=", counts as not given.
  if (!options.bSimulate) {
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

// This text is not derived from ParseBridgeOptions, so a changed option has to be edited in both.
std::string BridgeUsage() {
  return "usage: gantrel [--simulate [--simulate-trace FILE] [--simulate-control PATH] [--keep-simulate-dir]]\n"
         "               [--settings FILE]\n"
         "               [--runtime-dir DIR] [--show-tray] [--debug-trace] [--ui] [--ui-port PORT]\n"
         "               [--] [COMMAND TEXT...]\n"
         "  --simulate        run on the simulated interface, started in this process on a pseudo-terminal\n"
         "                    (the configured port maps to it for this run only); without a settings file\n"
         "                    the run gets a fresh temporary working directory, named on standard error,\n"
         "                    and removed after a clean exit\n"
         "  --keep-simulate-dir  keep that directory (its files) after the run\n"
         "  --simulate-trace FILE  write the simulated line's trace to FILE ('-': standard error)\n"
         "  --simulate-control PATH  serve the simulator's control commands on this socket\n"
         "                    (rv22t-sim ctl --control PATH powerline A2 On)\n"
         "  --settings FILE   the settings file (default: $HESTARA_SETTINGS, else\n"
         "                    $XDG_CONFIG_HOME/hestara/settings.reg)\n"
         "  --runtime-dir DIR the directory of the window endpoints (default: $HESTARA_RUNTIME_DIR,\n"
         "                    else $XDG_RUNTIME_DIR/hestara, else /tmp/hestara-<uid>)\n"
         "  --show-tray       write every change of the tray icon to standard error\n"
         "                    (3 idle, 203 receiving, 204 transmitting)\n"
         "  --debug-trace     write the debug-only traces to standard error\n"
         "  --ui              serve the page of the user interface on 127.0.0.1 (the port of the\n"
         "                    \"UiPort\" setting, else a free one); the address with its secret is\n"
         "                    written to gantrel-ui.url in the runtime directory\n"
         "  --ui-port PORT    the same on PORT\n"
         "  COMMAND TEXT      with a bridge already running: handed to it as a client command\n";
}

}  // namespace gantrel
