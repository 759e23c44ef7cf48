// ridevadi: the comms driver of the older bridge. It serves the device
// "\\.\RIDEVADI.VXD", owns the serial line to the interface and runs the
// byte exchange with it (docs/driver.md).
//
// Exit status: 0 after an end asked for (SIGTERM, SIGINT, SIGHUP; on Windows
// Ctrl+C and its kind); 1 when it cannot start (the reason on standard
// error); 2 for a command line it cannot read.
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hestara/version.h"
#include "platform/clock_watch.h"
#include "platform/command_line_facts.h"
#include "platform/platform_factory.h"
#include "ridevadi/server/driver_core.h"
#include "ridevadi/server/driver_line.h"
#include "ridevadi/server/driver_timer.h"
#include "ridevadi/server/notifier.h"

namespace {

using namespace hestara::platform;

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr const char* kDefaultDevice = "\\\\.\\RIDEVADI.VXD";

// The precision argument bounds the print because a string_view need not end in a zero byte. Each
// line goes out in a single call, since the line's threads speak through here too.
void Say(std::string_view line) {
  std::fprintf(stderr, "ridevadi: %.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(stderr);
}

// The help, in the words of the system being built.
std::string Usage() {
  const auto& facts = ProgramCommandLineFacts();
  return "usage: ridevadi [--name NAME] [--line PATH] [--trace FILE|-] [--settings FILE]\n"
         "                [--runtime-dir DIR] [--device-dir DIR]\n"
         "       ridevadi -h | --help | --version\n"
         "The comms driver of the older bridge brevlin: it owns the interface's serial line (the port\n"
         "of \"COM_Index\", else COM2) and serves the device \\\\.\\RIDEVADI.VXD.\n"
         "  --name NAME         serve this device (default \\\\.\\RIDEVADI.VXD; \\\\.\\VIRODAREZ for the second one)\n"
         "  --line PATH         use this serial device instead of the port of \"COM_Index\"\n"
         "  --trace FILE|-      one line per byte on the line and '#' lines for flags and notifications\n"
         "  --settings FILE     the settings (default: " + std::string(facts.settingsDefault) + ")\n"
         "  --runtime-dir DIR   the directory of the window endpoints (default: " + std::string(facts.runtimeDefault) + ")\n"
         "  --device-dir DIR    the device's place (default: " + std::string(facts.deviceDefault) + ")\n"
         "  -h, --help          this text\n"
         "  --version           the program's version\n" +
         std::string(facts.endRequests) + " end it and remove its device.\n"
         "Exit status: 0 after an end asked for; 1 it cannot start (the reason on standard error);\n"
         "2 a command line that cannot be read.\n";
}

struct Options {
  std::string name = kDefaultDevice;
  std::string line;
  std::string trace;
  std::string settings;
  std::string runtimeDir;
  std::string deviceDir;
  bool help = false;
  bool version = false;
  std::string error;
};

Options Parse(const std::vector<std::string>& args) {
  Options o;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= args.size()) {
        o.error = a + " needs a value";
        return;
      }
      into = args[++i];
    };
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a == "--name") {
      value(o.name);
    } else if (a == "--line") {
      value(o.line);
    } else if (a == "--trace") {
      value(o.trace);
    } else if (a == "--settings") {
      value(o.settings);
    } else if (a == "--runtime-dir") {
      value(o.runtimeDir);
    } else if (a == "--device-dir") {
      value(o.deviceDir);
    } else {
      o.error = "unknown option " + a;
    }
    if (!o.error.empty()) break;
  }
  if (o.error.empty() && !IsDeviceName(o.name)) o.error = "\"" + o.name + "\" is not a device name";
  return o;
}

// Every port name opens the one device of --line.
class LinePathPorts final : public ISerialPorts {
 public:
  explicit LinePathPorts(std::string path) : path_(std::move(path)) {}
  // The port name is ignored, so whatever name the driver line asks for leads to path_.
  std::unique_ptr<ISerialPort> Open(const std::string&, SerialOpenError* error) override {
    return OpenSerialDevice(path_, error);
  }
  std::unique_ptr<ISerialPort> Reopen(const std::string&, const SerialDeviceIdentity& was, SerialOpenError* error,
                                      std::string* why) override {
    return ReopenSerialDevice(path_, was, error, why);
  }
  bool Probe(int) override { return true; }
  std::string DevicePathFor(int) override { return path_; }

 private:
  std::string path_;
};

// The trace file's lines, written whole and flushed at once.
class TraceFile {
 public:
  // An empty path succeeds and leaves file_ null, which turns Write into a no-op. A named file is
  // emptied first; false means that it could not be opened.
  bool Open(const std::string& path) {
    if (path.empty()) return true;
    if (path == "-") {
      file_ = stdout;
      return true;
    }
    file_ = std::fopen(path.c_str(), "w");
    return file_ != nullptr;
  }
  ~TraceFile() {
    // Standard output was not opened here, so it is left open.
    if (file_ && file_ != stdout) std::fclose(file_);
  }
  void Write(std::string_view line) {
    if (!file_) return;
    // The core's trace and the device's trace come in under different locks or none, so the file
    // needs its own to keep lines whole.
    std::lock_guard lock(mu_);
    std::fprintf(file_, "%.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(file_);
  }

 private:
  std::mutex mu_;
  std::FILE* file_ = nullptr;
};

// The steady clock has no relation to the time of day: only differences count, and setting the
// system clock does not shift the exchange's deadlines.
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}


int Run(const std::vector<std::string>& args) {
  const Options options = Parse(args);
  if (!options.error.empty()) {
    std::fputs(hestara::UsageErrorLine("ridevadi", options.error).c_str(), stderr);
    return kExitUsage;
  }
  if (options.help) {
    std::fputs(Usage().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("%s\n", hestara::VersionText("ridevadi").c_str());
    return 0;
  }
  TraceFile trace;
  if (!trace.Open(options.trace)) {
    Say("cannot write the trace " + options.trace);
    return kExitFailed;
  }
  const std::string settingsPath = options.settings.empty() ? DefaultSettingsLocation() : options.settings;
  auto settings = MakeSettingsStore(settingsPath, nullptr);
  std::unique_ptr<ISerialPorts> ports;
  if (options.line.empty()) {
    ports = MakeSerialPorts(*settings);
  } else {
    ports = std::make_unique<LinePathPorts>(options.line);
  }

  WindowSystemOptions windowOptions;
  windowOptions.location = options.runtimeDir;
  windowOptions.trace = [](std::string_view line) { Say(line); };
  auto windows = MakeWindowSystem(windowOptions);
  if (!windows) {
    Say("cannot set up the windows at " + WindowSystemLocation(windowOptions));
    return kExitFailed;
  }

  DeviceOptions deviceOptions;
  deviceOptions.location = options.deviceDir.empty() && !options.runtimeDir.empty()
                               ? WindowSystemLocation(windowOptions)
                               : options.deviceDir;
  deviceOptions.trace = [&](std::string_view line) {
    Say(line);
    trace.Write("# " + std::string(line));
  };

  const std::uint8_t model = ridevadi::ConfiguredModel(*settings);
  ridevadi::CDriverLine line(*ports, *settings, options.line.empty() ? std::string() : "COM1",
                             [](std::string_view text) { Say(text); });
  ridevadi::CDriverCore* corePtr = nullptr;
  ridevadi::CWindowNotifier notifier(*windows, [&](std::uint32_t window) {
    if (corePtr) corePtr->PostFailed(window);
  });
  ridevadi::CDriverTimer timer(NowMs);
  ridevadi::CDriverCore core(
      model, line, notifier, NowMs, [&](std::string_view text) { trace.Write(text); }, [&] { timer.Wake(); });
  corePtr = &core;

  std::string error;
  auto host = ServeDevice(deviceOptions, options.name, core, &error);
  if (!host) {
    Say("cannot serve " + options.name + ": " + error);
    notifier.Stop();
    return kExitFailed;
  }
  line.Start(core);
  timer.Start([&] { return core.Tick(); });
  Say("serving " + options.name + " at " + host->Path() + "; line " +
      (options.line.empty() ? line.PortName() + " (" + ports->DevicePathFor(ridevadi::ComNumber(line.PortName())) + ", from \"COM_Index\")"
                            : options.line) +
      "; model " + std::to_string(model));

  auto watch = StartSystemWatch({{}, [&] { windows->Quit(0); }});
  windows->Run();
  watch.reset();
  host.reset();  // no more calls; the device is removed
  timer.Stop();
  line.Stop();
  notifier.Stop();
  Say("stopped; device " + options.name + " removed");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Must precede the first thread: a new thread inherits the signal mask of its creator, so a
  // later call would leave earlier threads open to the signals.
  BlockTerminationSignals();
  std::vector<std::string> args(argv, argv + argc);
  return Run(args);
}
