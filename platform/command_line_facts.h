#pragma once
// What the programs' command lines mean on the system being built, in the
// words their --help uses: whether the simulated interface can run here, the
// defaults of the locations the options name, and what asks a program to
// end in order. Plain texts, fixed for the run; read from any thread.
#include <string_view>

namespace hestara::platform {

struct CommandLineFacts {
  // --simulate runs here (it needs a pseudo-terminal). When false, the
  // programs refuse it before they touch anything, saying simulateRefusal
  // (one line that names the option).
  bool simulateAvailable = false;
  std::string_view simulateRefusal;
  // --ui, the bridges' page on 127.0.0.1, is served here.
  bool pageAvailable = false;
  // The default of --settings FILE: where the user's settings are.
  std::string_view settingsDefault;
  // The default of --runtime-dir DIR: where the window endpoints are.
  std::string_view runtimeDefault;
  // The default of --device-dir DIR: where the comms driver's device is.
  std::string_view deviceDefault;
  // What asks a running program to end in order ("SIGTERM, SIGINT or SIGHUP").
  std::string_view endRequests;
};

const CommandLineFacts& ProgramCommandLineFacts();

}  // namespace hestara::platform
