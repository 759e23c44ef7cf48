// zorvctl driver: the comms driver's device, as the older bridge sees it.
//   status          read the block (code 5) and print every field by name
//   send HEX...     send bytes to the interface (code 4)
//   watch           register a watch window and print every notification
//                   with the block's flags and buffer
#include <cstdio>
#include <string>
#include <vector>

#include "hestara/protocol/driver_data.h"
#include "platform/platform_factory.h"
#include "ridevadi/server/driver_core.h"
#include "tools/zorvctl/bridge_client.h"

namespace {

using hestara::platform::DeviceHandle;
using hestara::platform::IDevices;
using hestara::platform::IWindowSystem;
using hestara::platform::WindowHandle;

constexpr const char* kDefaultDevice = "\\\\.\\RIDEVADI.VXD";
constexpr const char* kNotifyName = "ZORV_COMMS";
constexpr std::uint32_t kEndTimer = 1;

// Filled by the option parser and shared by the three subcommands: hex belongs to send, seconds
// and count to watch, where 0 means no limit.
struct Args {
  std::string name = kDefaultDevice;
  std::string deviceDir;
  std::vector<std::string> hex;
  double seconds = 0;
  std::uint32_t count = 0;
};

// The --device-dir value wins over the runtime directory; with both empty, the empty location is
// passed on to MakeDevices.
std::unique_ptr<IDevices> OpenDevices(const zorvctl::Common& common, const Args& args) {
  hestara::platform::DeviceOptions options;
  options.location = args.deviceDir;
  if (options.location.empty() && !common.runtimeDir.empty()) options.location = common.runtimeDir;
  return hestara::platform::MakeDevices(options);
}

DeviceHandle Open(IDevices& devices, const Args& args) {
  const DeviceHandle handle = devices.OpenDevice(args.name);
  if (!handle) std::fprintf(stderr, "zorvctl: cannot open the device %s (is ridevadi running?)\n", args.name.c_str());
  return handle;
}

// Writes two hex digits a byte with blanks between, so 4 and 102 become "04 66", and "-" for no
// bytes. The longest piece is a blank, two digits and the terminator, which just fills text.
std::string Bytes(const std::uint8_t* bytes, std::size_t count) {
  std::string out;
  char text[4];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(text, sizeof(text), i ? " %02X" : "%02X", bytes[i]);
    out += text;
  }
  return out.empty() ? "-" : out;
}

const char* ModelName(std::uint8_t model) {
  switch (model) {
    case hestara::kModelRV20T: return "RV20T";
    case hestara::kModelRV22T: return "RV22T";
    case hestara::kModelRP20T: return "RP20T";
    default: return "?";
  }
}

// Accepts only a reply of exactly kDrvDataSize bytes that also unpacks; on false, *data is not
// written, so callers must not read it.
bool ReadBlock(IDevices& devices, DeviceHandle handle, hestara::tagDRVDATA* data) {
  std::uint8_t block[hestara::kDrvDataSize] = {};
  const auto result = devices.DeviceControl(handle, hestara::kIoctlReadBlock, {}, block);
  if (!result.ok || result.returned != hestara::kDrvDataSize) return false;
  const auto unpacked = hestara::UnpackDriverData(block);
  if (!unpacked) return false;
  *data = *unpacked;
  return true;
}

int RunStatus(const zorvctl::Common& common, const Args& args) {
  auto devices = OpenDevices(common, args);
  const DeviceHandle handle = Open(*devices, args);
  // A device that cannot be opened shares exit code 3 with a missing bridge window.
  if (!handle) return zorvctl::kExitNoBridge;
  hestara::tagDRVDATA d;
  const bool ok = ReadBlock(*devices, handle, &d);
  // Closed before the result is looked at, so the failure path does not leak the handle.
  devices->CloseDevice(handle);
  if (!ok) {
    std::fprintf(stderr, "zorvctl: the driver refused to read the block (code 5)\n");
    return zorvctl::kExitNotDelivered;
  }
  // bPos splits the buffer in the output: with bPos=2, bBuffer shows bytes 0 and 1, and
  // bBuffer[bPos] shows byte 2 alone.
  std::printf("bTransmitFlags=%u\nbReceivedFlags=%u\nbCheckSum=0x%02X\nbPos=%u\nbBuffer=%s\n"
              "bBuffer[bPos]=%s\nbInterface=%u (%s)\nbInformOffset=%u\n",
              d.bTransmitFlags, d.bReceivedFlags, d.bCheckSum, d.bPos, Bytes(d.bBuffer, d.bPos).c_str(),
              Bytes(d.bBuffer + d.bPos, 1).c_str(), d.bInterface,
              ModelName(d.bInterface), d.bInformOffset);
  return zorvctl::kExitDelivered;
}

// Converts the whole list before the device is opened, so one bad argument means that nothing is
// sent. The bytes then go out in a single control call.
int RunSend(const zorvctl::Common& common, const Args& args) {
  std::vector<std::uint8_t> bytes;
  for (const auto& h : args.hex) {
    std::uint32_t value = 0;
    // The prefix makes ParseU32 read hex: "66" becomes "0x66", 102. Two digits at most keep the
    // value within a byte, so the cast below loses nothing; "100" is refused for its length and
    // "1g" for the g.
    if (h.empty() || h.size() > 2 || !zorvctl::ParseU32("0x" + h, &value)) {
      std::fprintf(stderr, "zorvctl: \"%s\" is not a byte in hex (00 to FF)\n", h.c_str());
      return zorvctl::kExitUsage;
    }
    bytes.push_back(static_cast<std::uint8_t>(value));
  }
  auto devices = OpenDevices(common, args);
  const DeviceHandle handle = Open(*devices, args);
  if (!handle) return zorvctl::kExitNoBridge;
  const auto result = devices->DeviceControl(handle, hestara::kIoctlSendBytes, bytes, {});
  devices->CloseDevice(handle);
  if (!result.ok) {
    std::fprintf(stderr, "zorvctl: the driver refused the bytes (code 4; is the line there?)\n");
    return zorvctl::kExitNotDelivered;
  }
  std::printf("SENT %s\n", Bytes(bytes.data(), bytes.size()).c_str());
  return zorvctl::kExitDelivered;
}

// Prints the driver's block for a notification posted to its window and ends the message loop when
// the count or the time is reached. It owns neither the device handle nor the window; RunWatch
// closes both after the loop.
class WatchWindow : public hestara::platform::IWindowHandler {
 public:
  WatchWindow(IWindowSystem& windows, IDevices& devices, DeviceHandle handle, std::uint32_t message,
              std::uint32_t count)
      : windows_(windows), devices_(devices), handle_(handle), message_(message), count_(count) {}
  std::uint32_t OnCopyData(WindowHandle, std::uint32_t, std::span<const std::uint8_t>) override { return 0; }
  void OnTimer(std::uint32_t id) override {
    if (id == kEndTimer) windows_.Quit(0);
  }
  void OnPostedMessage(std::uint32_t message, std::uint32_t wParam, std::uint32_t) override {
    // The message number is the one registered at run time, so other posted messages are neither
    // printed nor counted.
    if (message != message_) return;
    hestara::tagDRVDATA d;
    // The notification carries no block, so it is read back now; what is printed is the block at
    // the time of reading.
    if (!ReadBlock(devices_, handle_, &d)) {
      std::printf("NOTIFY wParam=%u block unreadable\n", wParam);
    } else {
      std::printf("NOTIFY wParam=%u bTransmitFlags=%u bReceivedFlags=%u bCheckSum=0x%02X bPos=%u bBuffer=%s "
                  "bBuffer[bPos]=%s\n",
                  wParam, d.bTransmitFlags, d.bReceivedFlags, d.bCheckSum, d.bPos, Bytes(d.bBuffer, d.bPos).c_str(),
                  Bytes(d.bBuffer + d.bPos, 1).c_str());
    }
    std::fflush(stdout);
    // With count_ 0 the test stops early and the watch goes on. An unreadable block counts as a
    // notification too: with --count 2, the second one quits whether or not its block could be
    // read.
    if (count_ && ++seen_ >= count_) windows_.Quit(0);
  }

 private:
  IWindowSystem& windows_;
  IDevices& devices_;
  DeviceHandle handle_;
  std::uint32_t message_;
  std::uint32_t count_;
  std::uint32_t seen_ = 0;
};

// Sets up in the order of need: the message number and device for the handler, the handler for the
// window, and the window for the watch request. A failure on the way undoes what was opened before
// it.
int RunWatch(const zorvctl::Common& common, const Args& args) {
  auto windows = zorvctl::OpenWindows(common);
  auto devices = OpenDevices(common, args);
  const std::uint32_t message = windows->RegisterMessage(kNotifyName);
  if (!message) {
    std::fprintf(stderr, "zorvctl: the message %s cannot be registered\n", kNotifyName);
    return zorvctl::kExitFailure;
  }
  const DeviceHandle handle = Open(*devices, args);
  if (!handle) return zorvctl::kExitNoBridge;
  WatchWindow watcher(*windows, *devices, handle, message, args.count);
  const WindowHandle self = windows->OpenWindow("ZorvDriverWatch", "zorvctl driver watch", watcher);
  if (!self) {
    devices->CloseDevice(handle);
    std::fprintf(stderr, "zorvctl: cannot create the window\n");
    return zorvctl::kExitFailure;
  }
  // Tells the driver where to post: this window's handle and the registered message number.
  const auto slot = hestara::PackRegisterComms({self, message});
  if (!devices->DeviceControl(handle, ridevadi::kIoctlWatch, slot, {}).ok) {
    windows->DestroyWindow(self);
    devices->CloseDevice(handle);
    std::fprintf(stderr, "zorvctl: the driver refused the watch\n");
    return zorvctl::kExitNotDelivered;
  }
  if (args.seconds > 0) {
    const double ms = args.seconds * 1000.0;
    // Rounds to whole milliseconds, so 1.5 seconds gives 1500. Larger values are capped first,
    // because converting a double beyond the 32-bit range is undefined in C++.
    windows->SetTimer(self, kEndTimer, ms >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(ms + 0.5));
  }
  std::fprintf(stderr, "zorvctl: watching %s from window 0x%08x (message 0x%04X)\n", args.name.c_str(), self, message);
  // Blocks until the handler calls Quit; with neither limit set, nothing in this handler ends it.
  windows->Run();
  windows->DestroyWindow(self);
  devices->CloseDevice(handle);  // ends the watch slot
  return zorvctl::kExitDelivered;
}

// Declares the options and returns the runner, which reads them only after parsing has filled them
// in.
const zorvctl::Registration reg("driver", [](CLI::App& app, zorvctl::Common& common) -> zorvctl::Runner {
  auto* sub = app.add_subcommand("driver", "talk to the comms driver's device (ridevadi) as the older bridge does");
  sub->require_subcommand(1);
  // Shared because the option bindings and the returned runner both need it after this function
  // has returned; common is held by reference and has to outlive the runner.
  auto args = std::make_shared<Args>();
  sub->add_option("--name", args->name, "the device (default \\\\.\\RIDEVADI.VXD)");
  sub->add_option("--device-dir", args->deviceDir,
                  "directory of the device sockets (default: $HESTARA_DEVICE_DIR, else the runtime directory)");
  auto* status = sub->add_subcommand("status", "read the block (code 5) and print every field as NAME=VALUE");
  auto* send = sub->add_subcommand("send", "send bytes to the interface (code 4); prints SENT <bytes>");
  send->add_option("HEX", args->hex, "the bytes in hex, for example 04 66")->required();
  auto* watch = sub->add_subcommand(
      "watch",
      "watch the notifications from a slot of its own (never the bridge's registration); prints NOTIFY wParam=<n> "
      "with the block's flags and bBuffer up to bPos for each");
  watch->add_option("--seconds", args->seconds, "end after this many seconds (0: no limit)")
      ->check(CLI::NonNegativeNumber);
  watch->add_option("--count", args->count, "end after this many notifications (0: no limit)");
  return [&common, args, status, send, watch]() -> int {
    if (status->parsed()) return RunStatus(common, *args);
    if (send->parsed()) return RunSend(common, *args);
    if (watch->parsed()) return RunWatch(common, *args);
    return zorvctl::kExitUsage;
  };
});

}  // namespace
