/*
 * Runs the driver and the simulator as child processes in one temporary directory, while the test
 * process itself plays the bridge. DriverWorld owns the directory and the processes; the usual
 * order is StartSim, StartDriver, WaitServing, then a TestBridge on RunDir() with Open and
 * Register. From there device calls go out on the test's thread and notifications come back on the
 * window's loop thread; the two meet in counters under one mutex. What happened on the line or
 * inside the driver is read back from their trace files.
 */
#pragma once
// ridevadi on rv22t-sim as real processes, and a test client that stands in
// for the older bridge: its device calls and the window that receives the
// driver's notifications.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hestara/protocol/driver_data.h"
#include "platform/posix/posix_devices.h"
#include "platform/posix/posix_window_system.h"
#include "tests/e2e/sim_process.h"

extern char** environ;

namespace ridevadi::testing {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using namespace hestara::platform;

// A file that does not exist yet reads as an empty string, so the waiting methods can poll an
// output before its process has created it.
inline std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The predicate is tried before the clock is looked at, so it runs at least once even with a limit
// of zero, and once more after the last sleep.
template <typename Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A program with its standard output and error in files; killed at the end.
class Process {
 public:
  // args must begin with the program's path: posix_spawn does not search PATH. The pointers in
  // argv refer to the strings of args, which outlive the call.
  Process(const std::vector<std::string>& args, const std::string& outPath, const std::string& errPath) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // O_TRUNC drops what an earlier process under the same name wrote, so a search of the file
    // cannot match the previous run's text.
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // posix_spawn reports failure by its return value and then leaves the pid unspecified, hence
    // the explicit -1 that Started() tests.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Process() {
    // With a status at hand the process has already been collected and its pid may belong to
    // another one, so no signal is sent.
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      rv22t::testing::WaitExit(pid_, 10000);
    }
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  bool Started() const { return pid_ > 0; }
  void Signal(int sig) const { kill(pid_, sig); }
  // The first status obtained is kept, as a process can be collected only once. After a timeout
  // status_ is still empty and a later call waits again.
  std::optional<int> Exit(int timeoutMs = 20000) {
    if (!status_) status_ = rv22t::testing::WaitExit(pid_, timeoutMs);
    return status_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// One test's directory: the runtime directory, the line, the traces.
class DriverWorld {
 public:
  // The random number keeps tests that run at the same time apart. The permissions replace the
  // mode, so both directories end as 0700 whatever the umask.
  DriverWorld() {
    std::random_device random;
    dir_ = fs::temp_directory_path() / ("ridevadi-e2e-" + std::to_string(random()));
    fs::create_directories(dir_ / "run");
    fs::permissions(dir_, fs::perms::owner_all);
    fs::permissions(dir_ / "run", fs::perms::owner_all);
  }
  // The processes go before the directory, since they still have files open in it. The error code
  // keeps remove_all from throwing out of the destructor.
  ~DriverWorld() {
    drivers_.clear();
    sims_.clear();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::string RunDir() const { return Path("run"); }
  std::string Line() const { return Path("line"); }

  // rv22t-sim on the line; false when it did not come up.
  bool StartSim(const std::string& model, bool reflect = false) {
    // Every simulator gets the same line, trace and control paths, so end one with StopSim before
    // starting the next.
    std::vector<std::string> args = {"--link", Line(), "--trace", Path("sim.trace"), "--control", Path("ctl"),
                                     "--model", model};
    if (reflect) args.push_back("--reflect");
    sims_.push_back(std::make_unique<rv22t::testing::SimProcess>(args));
    return sims_.back()->Started() && sims_.back()->WaitFor(Line()) && sims_.back()->WaitFor(Path("ctl"));
  }
  // Ends the newest simulator (its line goes away).
  void StopSim() {
    if (sims_.empty()) return;
    sims_.back()->Signal(SIGTERM);
    sims_.back()->Exit();
    sims_.pop_back();
  }
  rv22t::testing::CtlResult Ctl(const std::vector<std::string>& words) {
    return rv22t::testing::Ctl(scratch_, Path("ctl"), words);
  }

  // ridevadi on the line (or with other options); waits until it serves its device.
  Process& StartDriver(std::vector<std::string> extra = {}, const std::string& name = "driver") {
    // Returns right after the spawn; call WaitServing before opening the device.
    std::vector<std::string> args = {std::string(HESTARA_BIN_DIR) + "/ridevadi", "--runtime-dir", RunDir(),
                                     "--settings", Path("settings.reg"), "--trace", Path(name + ".trace")};
    // Given options replace the --line pair rather than add to it; a caller that passes some and
    // wants the line must name it too.
    if (extra.empty()) extra = {"--line", Line()};
    args.insert(args.end(), extra.begin(), extra.end());
    drivers_.push_back(std::make_unique<Process>(args, Path(name + ".out"), Path(name + ".err")));
    return *drivers_.back();
  }
  Process* FirstDriver() { return drivers_.empty() ? nullptr : drivers_.front().get(); }
  std::string DriverErr(const std::string& name = "driver") const { return ReadText(Path(name + ".err")); }
  std::string DriverTrace(const std::string& name = "driver") const { return ReadText(Path(name + ".trace")); }
  std::string SimTrace() const { return ReadText(Path("sim.trace")); }
  // Both signs are needed: a device file could remain from an earlier driver, while the text must
  // come from the driver of this name.
  bool WaitServing(const std::string& device = "RIDEVADI.VXD", const std::string& name = "driver") {
    return WaitUntil([&] { return fs::exists(dir_ / "run" / device) && DriverErr(name).find(") open\n") != std::string::npos; });
  }

 private:
  fs::path dir_;
  rv22t::testing::ScratchDir scratch_;
  std::vector<std::unique_ptr<rv22t::testing::SimProcess>> sims_;
  std::vector<std::unique_ptr<Process>> drivers_;
};

// Stands in for the older bridge: a window on its own loop thread that counts
// the notifications, and the device calls of its driver link.
class TestBridge : public IWindowHandler {
 public:
  explicit TestBridge(const std::string& runDir, const std::string& device = "\\\\.\\RIDEVADI.VXD")
      : device_(device) {
    PosixWindowOptions windowOptions;
    windowOptions.runtimeDir = runDir;
    windowOptions.trace = [](std::string_view) {};
    windows_ = CreatePosixWindowSystem(windowOptions);
    PosixDeviceOptions deviceOptions;
    deviceOptions.deviceDir = runDir;
    deviceOptions.trace = [](std::string_view) {};
    devices_ = CreatePosixDevices(deviceOptions);
    message_ = windows_->RegisterMessage("ZORV_COMMS");
    // message_ is set before the loop thread starts and not changed later, so OnPostedMessage may
    // read it without the lock.
    window_ = windows_->OpenWindow("TestBridgeClass", "test bridge", *this);
    loop_ = std::thread([this] { windows_->Run(); });
  }
  // Quit must precede the join, or the loop would not return; the window is destroyed only when no
  // callback can be running in this object.
  ~TestBridge() override {
    Close();
    windows_->Quit(0);
    loop_.join();
    windows_->DestroyWindow(window_);
  }

  std::uint32_t OnCopyData(WindowHandle, std::uint32_t, std::span<const std::uint8_t>) override { return 0; }
  void OnPostedMessage(std::uint32_t message, std::uint32_t wParam, std::uint32_t) override {
    std::lock_guard lock(mu_);
    if (message == message_ && wParam == 1) ++notifications_;
    else ++others_;
    cv_.notify_all();
  }

  WindowHandle Window() const { return window_; }
  std::uint32_t Message() const { return message_; }
  bool Open() {
    handle_ = devices_->OpenDevice(device_);
    return handle_ != 0;
  }
  void Close() {
    if (handle_) devices_->CloseDevice(handle_);
    handle_ = 0;
  }
  // outSize is the room offered; out is cut to the bytes reported as returned, and is filled even
  // when the call fails.
  bool Call(std::uint32_t code, const Bytes& in, std::size_t outSize = 0, Bytes* out = nullptr) {
    Bytes buffer(outSize);
    const auto r = devices_->DeviceControl(handle_, code, in, buffer);
    if (out) *out = Bytes(buffer.begin(), buffer.begin() + r.returned);
    return r.ok;
  }
  bool Register(WindowHandle window, std::uint32_t message, std::uint32_t code = hestara::kIoctlRegister) {
    const auto p = hestara::PackRegisterComms({window, message});
    return Call(code, Bytes(p.begin(), p.end()));
  }
  bool Register() { return Register(window_, message_); }
  // A failed read and a block that does not unpack both give a default block, so the caller cannot
  // tell them from the result.
  hestara::tagDRVDATA Block() {
    Bytes out;
    if (!Call(hestara::kIoctlReadBlock, {}, hestara::kDrvDataSize, &out)) return {};
    return hestara::UnpackDriverData(out).value_or(hestara::tagDRVDATA{});
  }
  bool Write(const hestara::tagDRVDATA& d) {
    const auto p = hestara::PackDriverData(d);
    return Call(hestara::kIoctlWriteBlock, Bytes(p.begin(), p.end()));
  }
  // Sets the flags (and the checksum) as the bridge does with code 6.
  bool Flags(std::uint8_t tx, std::uint8_t rx, std::uint8_t checksum = 0, std::uint8_t inform = 0) {
    // The other fields go back as just read. The checksum and the inform offset are overwritten
    // even when left out, then with 0.
    auto d = Block();
    d.bTransmitFlags = tx;
    d.bReceivedFlags = rx;
    d.bCheckSum = checksum;
    d.bInformOffset = inform;
    return Write(d);
  }
  bool Send(const Bytes& bytes) { return Call(hestara::kIoctlSendBytes, bytes); }

  int Notifications() {
    std::lock_guard lock(mu_);
    return notifications_;
  }
  // Waits for the next notification; the block as read then.
  std::optional<hestara::tagDRVDATA> Notified(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    {
      // Notifications are taken one by one, including those that came before the call: with two
      // counted and seen_ at 0, two calls return at once and a third waits. The lock ends with
      // this scope, so the loop thread can go on counting during the device call.
      std::unique_lock lock(mu_);
      if (!cv_.wait_for(lock, limit, [&] { return notifications_ > seen_; })) return std::nullopt;
      ++seen_;
    }
    return Block();
  }
  // No further notification within the time.
  bool Quiet(std::chrono::milliseconds time) {
    // A notification not yet taken by Notified makes this false at once, and it stays there for
    // the next Notified.
    std::unique_lock lock(mu_);
    return !cv_.wait_for(lock, time, [&] { return notifications_ > seen_; });
  }

 private:
  std::string device_;
  std::unique_ptr<IWindowSystem> windows_;
  std::unique_ptr<IDevices> devices_;
  std::uint32_t message_ = 0;
  WindowHandle window_ = 0;
  DeviceHandle handle_ = 0;
  std::thread loop_;
  std::mutex mu_;
  std::condition_variable cv_;
  int notifications_ = 0;
  // How many notifications Notified has handed out; never above notifications_, and guarded by mu_
  // like it.
  int seen_ = 0;
  int others_ = 0;
};

// Bytes 04 and 66 give "04 66"; n of 0 gives an empty string.
inline std::string Hex(const std::uint8_t* bytes, std::size_t n) {
  std::string out;
  char t[4];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(t, sizeof t, i ? " %02X" : "%02X", bytes[i]);
    out += t;
  }
  return out;
}

// The bytes of the simulator's trace, as "PC 04" / "IF 6A", in order.
inline std::vector<std::string> TraceBytes(const std::string& trace) {
  std::vector<std::string> out;
  std::istringstream in(trace);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // Drops the first word of the line and keeps the rest; a line without a space is skipped.
    const auto space = line.find(' ');
    if (space != std::string::npos) out.push_back(line.substr(space + 1));
  }
  return out;
}

}  // namespace ridevadi::testing
