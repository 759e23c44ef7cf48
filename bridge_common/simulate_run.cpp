/*
 * Sets up a bridge run against a simulator, starts the child programs it needs and clears up
 * afterwards. CSimulateRun chooses the settings file, with a fresh working directory when that
 * file does not exist, hands out a private directory on request and removes the temporary ones in
 * Finish. The two start functions fill in a command line and share one helper, which launches the
 * child and polls until it is ready, ends or runs out of time. Failures come back as nullopt, null
 * or an empty string, with the reason in error when the caller passed one.
 */
#include "bridge_common/simulate_run.h"

#include <cstdio>
#include <random>
#include <thread>

#include "platform/platform_factory.h"
#include "hestara/strings/settings_keys.h"
#include "platform/settings_helpers.h"

namespace bridge_common {

namespace fs = std::filesystem;

namespace {

// Without the escapes this is \\.\RIDEVADI.VXD, the Win32 form of a device name; StartDriverChild
// opens it to find out whether the driver answers.
constexpr std::string_view kDriverDevice = "\\\\.\\RIDEVADI.VXD";

// A new directory of our own (0700) under the temporary directory.
std::optional<fs::path> NewDirectory(std::string_view program, std::string* error) {
  std::random_device random;
  std::error_code ec;
  const auto base = fs::temp_directory_path(ec);
  if (ec) {
    if (error) *error = "no temporary directory: " + ec.message();
    return std::nullopt;
  }
  for (int attempt = 0; attempt < 16; ++attempt) {
    char name[64];
    // The precision is needed because a string_view need not end in a zero byte. The suffix takes
    // 13 of the 63 usable characters, so a program name of up to 50 keeps all eight random digits.
    std::snprintf(name, sizeof name, "%.*s-sim-%08x", static_cast<int>(program.size()), program.data(),
                  static_cast<unsigned>(random()));
    const auto dir = base / name;
    // create_directory returns false without an error when the name already exists, so a directory
    // made by someone else is not taken over; the next attempt draws a new number.
    if (fs::create_directory(dir, ec) && !ec) {
      fs::permissions(dir, fs::perms::owner_all, ec);
      return dir;
    }
  }
  if (error) *error = "cannot make a directory under " + base.string() + (ec ? ": " + ec.message() : "");
  return std::nullopt;
}

// Polls every 10 ms. The condition is tested before the child and the clock, so it is tried at
// least once even with a limit of 0, and a child that became ready and then ended still counts as
// ready. The steady clock keeps the limit unaffected by changes of the system time.
template <typename Pred>
bool WaitFor(std::chrono::milliseconds limit, hestara::platform::IChildProcess& child, Pred ready) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (!child.Running() || std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string Ended(hestara::platform::IChildProcess& child) {
  const auto status = child.ExitStatus();
  return status ? " (it ended with status " + std::to_string(*status) + ")" : " (it did not become ready in time)";
}

}  // namespace

std::optional<CSimulateRun> CSimulateRun::Prepare(std::string_view program, const std::string& settingsFile,
                                                  const std::string& defaultSettings, std::string* error) {
  CSimulateRun run;
  run.program_ = std::string(program);
  run.settingsPath_ = settingsFile.empty() ? defaultSettings : settingsFile;
  std::error_code ec;
  // A settings file named by the caller but not found is treated like a missing default: the run
  // moves to a fresh directory. Only the path of settings.reg is set here; the file itself is not
  // created.
  if (!fs::exists(run.settingsPath_, ec)) {
    auto dir = NewDirectory(program, error);
    if (!dir) return std::nullopt;
    run.fresh_ = *dir;
    run.settingsPath_ = (*dir / "settings.reg").string();
  }
  return run;
}

CSimulateRun::~CSimulateRun() {
  // A run that did not finish (a failed start) leaves the fresh directory for
  // a look, but never the private one's sockets and links.
  if (!finished_ && ownPrivate_ && !private_.empty()) {
    std::error_code ec;
    fs::remove_all(private_, ec);
  }
}

// The trailing slash matters because a data file's path is the stored directory followed directly
// by the file name: "/tmp/x/" and "zorv.log" give "/tmp/x/zorv.log".
std::string CSimulateRun::FreshDirectory() const { return fresh_.empty() ? std::string() : fresh_.string() + "/"; }

void CSimulateRun::UseFreshWorkingDirectory(hestara::platform::ISettingsStore& settings,
                                            const hestara::StringTable& strings, const SayLine& say) const {
  // With an existing settings file its stored working directory is left as it is.
  if (fresh_.empty()) return;
  hestara::platform::Write(settings, strings, hestara::kWorkingDirectoryName, FreshDirectory());
  say("no settings file; this run uses the fresh working directory " + FreshDirectory() + " (settings in " +
      settingsPath_ + ")");
}

// Made at the first call; later calls return the same path. After a failure private_ stays empty,
// so the next call tries again.
std::string CSimulateRun::PrivateDirectory(std::string* error) {
  if (private_.empty()) {
    if (!fresh_.empty()) {
      std::error_code ec;
      const auto dir = fresh_ / "sim";
      if (!fs::create_directory(dir, ec) || ec) {
        if (error) *error = "cannot make " + dir.string() + (ec ? ": " + ec.message() : "");
        return {};
      }
      fs::permissions(dir, fs::perms::owner_all, ec);
      // Lies inside the fresh directory and is kept or removed with it, so ownPrivate_ is not set
      // and neither Finish nor the destructor removes it separately.
      private_ = dir;
    } else {
      auto dir = NewDirectory(program_, error);
      if (!dir) return {};
      private_ = *dir;
      ownPrivate_ = true;
    }
  }
  return private_.string();
}

void CSimulateRun::Finish(bool cleanExit, bool keep, const SayLine& say) {
  // Set first, so that the destructor leaves the directories to the decisions made here.
  finished_ = true;
  std::error_code ec;
  // A separate private directory goes whatever the exit was; the fresh one goes only after a clean
  // exit without keep, so a failed run's settings and logs can still be read.
  if (ownPrivate_ && !private_.empty()) fs::remove_all(private_, ec);
  if (fresh_.empty() || !cleanExit || keep) return;
  fs::remove_all(fresh_, ec);
  if (ec) {
    say("cannot remove the temporary working directory " + FreshDirectory() + ": " + ec.message());
  } else {
    say("the temporary working directory " + FreshDirectory() + " is removed (--keep-simulate-dir keeps it)");
  }
}

// Compares the first five characters, case included: an empty setting or "RV22T-x" gives RV22T,
// "RV20T1" gives RV20T, and anything else, even "RV22" or "rv22t", gives RP20T.
std::string SimulatorModelName(std::string_view interfaceSetting) {
  const std::string_view compared = interfaceSetting.substr(0, 5);
  if (compared.empty() || compared == "RV22T") return "RV22T";
  if (compared == "RV20T") return "RV20T";
  return "RP20T";
}

namespace {

// One of the suite's programs as a child, given until the limit to become
// ready (and stopped when it does not); what it is to do, for the reason.
std::unique_ptr<hestara::platform::IChildProcess> StartReadyChild(std::string_view name,
                                                                  hestara::platform::ChildProcessOptions child,
                                                                  std::chrono::milliseconds limit,
                                                                  const std::function<bool()>& ready,
                                                                  const std::string& task, std::string* error) {
  // Replaces whatever program the caller's options held; child is a copy, so the caller's own
  // options do not change.
  child.program = hestara::platform::SuiteProgramPath(name);
  if (child.program.empty()) {
    if (error) *error = std::string(name) + " is neither beside this program nor in PATH";
    return nullptr;
  }
  auto process = hestara::platform::StartChildProcess(child, error);
  if (!process) return nullptr;
  if (!WaitFor(limit, *process, ready)) {
    // The reason is made before Stop, so an exit status in it is the child's own and not the
    // result of being stopped.
    if (error) *error = child.program + " did not " + task + Ended(*process);
    process->Stop(1000);
    return nullptr;
  }
  return process;
}

}  // namespace

std::unique_ptr<hestara::platform::IChildProcess> StartSimulatorChild(const SimulatorChildOptions& options,
                                                                      std::string* error) {
  hestara::platform::ChildProcessOptions child;
  child.arguments = {"--link", options.linkPath, "--model", options.model};
  if (options.trace == "-") {
    child.arguments.insert(child.arguments.end(), {"--trace", "-"});
    // A trace to "-" comes out on the child's standard output, which is passed to standard error;
    // a trace to a file needs no redirection.
    child.standardOutput = hestara::platform::ChildProcessOptions::kToStandardError;
  } else if (!options.trace.empty()) {
    child.arguments.insert(child.arguments.end(), {"--trace", options.trace});
  }
  if (!options.control.empty()) child.arguments.insert(child.arguments.end(), {"--control", options.control});
  return StartReadyChild(
      "rv22t-sim", child, options.startLimit,
      [&] {
        std::error_code ec;
        // symlink_status looks at the link itself, so the line counts as open once the link is
        // there, whatever it points to. The control path is waited for only when one was asked
        // for.
        return fs::exists(fs::symlink_status(options.linkPath, ec)) &&
               (options.control.empty() || fs::exists(options.control, ec));
      },
      "open its line " + options.linkPath, error);
}

std::unique_ptr<hestara::platform::IChildProcess> StartDriverChild(const DriverChildOptions& options,
                                                                   hestara::platform::IDevices& devices,
                                                                   std::string* error) {
  hestara::platform::ChildProcessOptions child;
  child.arguments = {"--line", options.linePath, "--settings", options.settingsPath, "--device-dir",
                     options.deviceDir};
  if (!options.runtimeDir.empty()) child.arguments.insert(child.arguments.end(), {"--runtime-dir", options.runtimeDir});
  if (!options.trace.empty()) child.arguments.insert(child.arguments.end(), {"--trace", options.trace});
  return StartReadyChild(
      "ridevadi", child, options.startLimit,
      [&] {
        // Opening the device is only a probe, so the handle is closed at once. devices must be
        // able to reach the device this child serves, otherwise the probe keeps failing and the
        // child is stopped at startLimit.
        const auto handle = devices.OpenDevice(kDriverDevice);
        if (handle == 0) return false;
        devices.CloseDevice(handle);
        return true;
      },
      "serve its device in " + options.deviceDir, error);
}

}  // namespace bridge_common
