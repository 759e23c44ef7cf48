#pragma once
// What a bridge's --simulate run needs beside the bridge: the settings and
// directories of the run, and the suite's programs it runs as its children
// (the simulated interface rv22t-sim, the comms driver ridevadi).
//
// Settings: the --settings file, else the default location. When that file
// does not exist, the run gets a fresh directory of its own under the
// temporary directory ("<program>-sim-XXXXXXXX/", mode 0700), which holds
// the settings file and is the working directory of the run; it is removed
// after a clean exit unless it is to be kept (--keep-simulate-dir).
//
// Private directory: what the run's children share and nobody else needs
// (the simulated line, the driver's device) lies in a directory of the run
// (the fresh directory's "sim/", else a "<program>-sim-XXXXXXXX/" of its own
// that is always removed at the end), so two simulated runs never meet
// there, while the bridge's window stays in the user's runtime directory,
// where the clients look for it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "hestara/strings/string_table.h"
#include "platform/child_process.h"
#include "platform/devices.h"
#include "platform/settings.h"

namespace bridge_common {

using SayLine = std::function<void(const std::string&)>;

class CSimulateRun {
 public:
  // program names the directories and the lines said ("gantrel", "brevlin").
  // settingsFile: the --settings option (empty: the default location).
  // nullopt (and *error) when a fresh directory was needed and could not be made.
  static std::optional<CSimulateRun> Prepare(std::string_view program, const std::string& settingsFile,
                                             const std::string& defaultSettings, std::string* error);
  CSimulateRun(CSimulateRun&&) = default;
  CSimulateRun& operator=(CSimulateRun&&) = default;
  ~CSimulateRun();

  const std::string& SettingsPath() const { return settingsPath_; }
  // The fresh working directory (with its final separator), empty when the
  // run uses a settings file that exists.
  std::string FreshDirectory() const;
  // For a fresh run: writes "WorkingDirectory" and says where the run's files go.
  void UseFreshWorkingDirectory(hestara::platform::ISettingsStore& settings, const hestara::StringTable& strings,
                                const SayLine& say) const;
  // The run's private directory (made at the first call); empty (and
  // *error) when it cannot be made.
  std::string PrivateDirectory(std::string* error);
  // At the end of the run: the private directory removed; the fresh one
  // removed after a clean exit unless keep (each said).
  void Finish(bool cleanExit, bool keep, const SayLine& say);

 private:
  CSimulateRun() = default;
  std::string program_;
  std::string settingsPath_;
  std::filesystem::path fresh_;    // empty: none
  std::filesystem::path private_;  // empty: not made yet
  bool ownPrivate_ = false;        // private_ lies outside fresh_
  bool finished_ = false;
};

// rv22t-sim for the run: on a new pseudo-terminal linked at linkPath.
struct SimulatorChildOptions {
  std::string linkPath;
  std::string model = "RV22T";  // RV22T, RV20T or RP20T
  std::string trace;            // its line trace: a file, "-" standard error, empty none
  std::string control;          // its control socket, empty none
  std::chrono::milliseconds startLimit{10000};
};
// nullptr and *error when it did not start or its line did not appear.
std::unique_ptr<hestara::platform::IChildProcess> StartSimulatorChild(const SimulatorChildOptions& options,
                                                                      std::string* error);

// ridevadi for the run: serving its device in deviceDir on the line.
struct DriverChildOptions {
  std::string linePath;
  std::string settingsPath;
  std::string runtimeDir;  // empty: the default (the bridge's too)
  std::string deviceDir;
  std::string trace;       // its trace: a file, empty none
  std::chrono::milliseconds startLimit{10000};
};
// devices: the bridge's view of deviceDir, to know when the device opens.
// nullptr and *error when it did not start or its device did not open.
std::unique_ptr<hestara::platform::IChildProcess> StartDriverChild(const DriverChildOptions& options,
                                                                   hestara::platform::IDevices& devices,
                                                                   std::string* error);

// The simulator's name of the model of the "Interface" setting's text: the
// first five characters, "RV22T" (also for an empty text) and "RV20T" as
// they are, anything else "RP20T" (as the bridge reads the setting).
std::string SimulatorModelName(std::string_view interfaceSetting);

}  // namespace bridge_common
