#pragma once
// Runs the simulated interface on a real line: a new pseudo-terminal pair
// (or an existing serial device), one thread that moves the bytes and paces
// them, and an optional control socket. Used by the rv22t-sim program and by
// programs that embed the simulator.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/control_socket.h"
#include "platform/pseudo_terminal.h"
#include "simulator/interface_core.h"
#include "simulator/time_source.h"

namespace rv22t {

enum class Timing {
  kFast,  // bytes move as fast as the line takes them; power line 0 ms unless given
  kReal,  // 4800 baud, 10 bits a byte, in both directions; power line 400 ms unless given
};

inline constexpr int kDefaultRealPowerlineMs = 400;
inline constexpr std::string_view kStartCommandFailed = "--command ";
// One byte on the line: ten bits at 4800 baud, 2083.33 us, kept in
// nanoseconds so that bytes back to back do not drift from the line's pace.
inline constexpr std::int64_t kByteNanos = 10 * 1'000'000'000LL / 4800;  // 2083333 ns

struct RunnerOptions {
  Timing timing = Timing::kFast;
  std::optional<int> powerlineMs;  // time of one power-line transmission
  std::string controlPath;         // empty: no control socket
  Model model = Model::kRV22T;     // the interface model to behave as
  bool reflect = false;            // the line echoes every byte the bridge sends
  // Control commands run before the line and the control socket start, so
  // nothing the bridge sends meets the interface before they took effect.
  // One that fails ends the start with an error beginning kStartCommandFailed.
  std::vector<std::string> startCommands;
  // One trace line (without line end) at a time; called from the runner's
  // threads, never two at once.
  std::function<void(const std::string&)> trace;
  // Called once when "quit" arrives on the control socket (from the
  // socket's thread; must not call Stop).
  std::function<void()> onQuit;
};

class SimulatorRunner {
 public:
  // A new pseudo-terminal pair; linkPath (may be empty) becomes a symbolic
  // link to the side the bridge opens, removed again by Stop.
  static std::unique_ptr<SimulatorRunner> StartOnNewPty(const std::string& linkPath, RunnerOptions options,
                                                        std::string* error);
  static std::unique_ptr<SimulatorRunner> StartOnDevice(const std::string& devicePath, RunnerOptions options,
                                                        std::string* error);
  ~SimulatorRunner();
  SimulatorRunner(const SimulatorRunner&) = delete;
  SimulatorRunner& operator=(const SimulatorRunner&) = delete;

  // Ends the thread and the control socket, removes the link. Idempotent.
  void Stop();
  // The device path the bridge opens.
  std::string LinePath() const { return linePath_; }
  // One control command (the language of the control socket); the reply line.
  std::string Control(std::string_view line);
  // Runs fn on the interface under the runner's lock.
  void WithCore(const std::function<void(Rv22tCore&)>& fn);
  // True once "quit" arrived or the line failed; waits at most timeout.
  bool WaitForQuit(std::chrono::milliseconds timeout);
  bool LineFailed() const { return lineFailed_.load(); }

 private:
  SimulatorRunner(std::unique_ptr<hestara::platform::IByteLine> line, RunnerOptions options);
  bool Begin(std::string* error);
  void Loop();
  void Trace(const std::string& line);
  void RequestQuit();
  // startedAt: the trace stamp (its start bit on the line), now when unset.
  void Write(std::uint8_t byte, std::optional<std::int64_t> startedAt = std::nullopt);

  RunnerOptions options_;
  SteadyTimeSource time_;
  std::mutex coreMutex_;  // before traceMutex_
  Rv22tCore core_;
  std::mutex traceMutex_;
  std::unique_ptr<hestara::platform::IByteLine> line_;
  std::string linePath_;
  std::unique_ptr<hestara::platform::IControlServer> control_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> lineFailed_{false};
  std::mutex quitMutex_;
  std::condition_variable quitCv_;
  bool quit_ = false;
  bool stopped_ = false;
};

}  // namespace rv22t
