#include "simulator/runner.h"

#include <algorithm>
#include <utility>

#include "simulator/control_commands.h"
#include "simulator/trace_format.h"

namespace rv22t {

using hestara::platform::IByteLine;
using hestara::platform::LineIo;

namespace {

CoreTiming TimingFor(const RunnerOptions& options) {
  CoreTiming timing;
  const int ms = options.powerlineMs.value_or(options.timing == Timing::kReal ? kDefaultRealPowerlineMs : 0);
  timing.powerlineMicros = std::int64_t{std::max(0, ms)} * 1000;
  return timing;
}

// In real timing, how long before a byte is due the line thread stops
// sleeping and polls the line instead.
constexpr std::int64_t kSpinMicros = 200;

// Microseconds to wait for a moment, at most 100 ms at a time.
std::int64_t WaitMicros(std::int64_t now, std::int64_t until) {
  if (until <= now) return 0;
  return std::min<std::int64_t>(until - now, 100'000);
}

}  // namespace

SimulatorRunner::SimulatorRunner(std::unique_ptr<IByteLine> line, RunnerOptions options)
    : options_(std::move(options)),
      core_(time_, TimingFor(options_),
            [this](const std::string& text) { Trace(TraceNoteLine(time_.NowMicros(), text)); }),
      line_(std::move(line)),
      linePath_(line_->PeerPath()) {
  core_.SetModel(options_.model);
  core_.SetReflect(options_.reflect);
}

std::unique_ptr<SimulatorRunner> SimulatorRunner::StartOnNewPty(const std::string& linkPath,
                                                                RunnerOptions options, std::string* error) {
  auto line = hestara::platform::CreatePseudoTerminal(linkPath, error);
  if (!line) return nullptr;
  std::unique_ptr<SimulatorRunner> runner(new SimulatorRunner(std::move(line), std::move(options)));
  if (!runner->Begin(error)) return nullptr;
  return runner;
}

std::unique_ptr<SimulatorRunner> SimulatorRunner::StartOnDevice(const std::string& devicePath,
                                                                RunnerOptions options, std::string* error) {
  auto line = hestara::platform::AttachSerialDevice(devicePath, error);
  if (!line) return nullptr;
  std::unique_ptr<SimulatorRunner> runner(new SimulatorRunner(std::move(line), std::move(options)));
  if (!runner->Begin(error)) return nullptr;
  return runner;
}

bool SimulatorRunner::Begin(std::string* error) {
  for (const auto& command : options_.startCommands) {
    const auto result = ExecuteControl(core_, command);
    if (result.reply.rfind("ok", 0) != 0) {
      if (error) *error = std::string(kStartCommandFailed) + "'" + command + "': " + result.reply;
      return false;
    }
  }
  if (!options_.controlPath.empty()) {
    control_ = hestara::platform::StartControlServer(
        options_.controlPath, [this](const std::string& line) { return Control(line); }, error);
    if (!control_) return false;
  }
  thread_ = std::thread([this] { Loop(); });
  return true;
}

SimulatorRunner::~SimulatorRunner() { Stop(); }

void SimulatorRunner::Stop() {
  if (stopped_) return;
  stopped_ = true;
  if (control_) control_->Stop();
  stop_ = true;
  line_->Interrupt();
  if (thread_.joinable()) thread_.join();
  line_.reset();  // removes the link
}

std::string SimulatorRunner::Control(std::string_view line) {
  ControlResult result;
  {
    std::lock_guard lock(coreMutex_);
    result = ExecuteControl(core_, line);
  }
  if (line_) line_->Interrupt();
  if (result.quit) RequestQuit();
  return result.reply;
}

void SimulatorRunner::WithCore(const std::function<void(Rv22tCore&)>& fn) {
  {
    std::lock_guard lock(coreMutex_);
    fn(core_);
  }
  if (line_) line_->Interrupt();
}

void SimulatorRunner::RequestQuit() {
  bool first = false;
  {
    std::lock_guard lock(quitMutex_);
    first = !quit_;
    quit_ = true;
  }
  quitCv_.notify_all();
  if (first && options_.onQuit) options_.onQuit();
}

bool SimulatorRunner::WaitForQuit(std::chrono::milliseconds timeout) {
  std::unique_lock lock(quitMutex_);
  return quitCv_.wait_for(lock, timeout, [this] { return quit_; });
}

void SimulatorRunner::Trace(const std::string& line) {
  if (!options_.trace) return;
  std::lock_guard lock(traceMutex_);
  options_.trace(line);
}

void SimulatorRunner::Write(std::uint8_t byte, std::optional<std::int64_t> startedAt) {
  for (;;) {
    const auto r = line_->WriteByte(byte, 1000);
    if (r == LineIo::kOk) {
      Trace(TraceByteLine(startedAt.value_or(time_.NowMicros()), false, byte));
      return;
    }
    if (r == LineIo::kFailed) {
      lineFailed_ = true;
      return;
    }
    if (stop_) return;  // interrupted or timed out: try again unless stopping
  }
}

// The line thread. In real timing each direction is a 4800-baud line: a byte
// from the bridge counts as received only when its ten bits could have
// arrived after the previous one, and a byte of the interface reaches the
// bridge only when its ten bits have gone out. The trace stamps each byte
// with the moment its start bit goes on the line: a byte of the bridge when
// it was written (or when the line became free, if a byte was still on it),
// a byte of the interface one byte time before it reaches the bridge.
void SimulatorRunner::Loop() {
  const bool real = options_.timing == Timing::kReal;
  struct Received {
    std::uint8_t byte;
    std::int64_t startedAt;  // its start bit on the line
    std::int64_t takenAt;    // its stop bit has arrived
  };
  std::deque<Received> received;
  std::int64_t receiveFreeAtNs = 0;  // the line from the bridge is free again (ns)
  std::optional<std::uint8_t> sending;
  std::int64_t sendDoneAtNs = 0;  // the byte being sent has gone out (ns)
  // Microseconds from nanoseconds, rounded up: a wait never ends early.
  const auto upToMicros = [](std::int64_t ns) { return (ns + 999) / 1000; };
  bool backToBack = false;  // the previous byte has just gone out: the next follows it directly

  while (!stop_ && !lineFailed_) {
    std::int64_t now = time_.NowMicros();
    std::optional<std::int64_t> deadline;
    std::vector<std::uint8_t> toWrite;
    {
      std::lock_guard lock(coreMutex_);
      while (!received.empty() && received.front().takenAt <= now) {
        Trace(TraceByteLine(real ? received.front().startedAt : now, true, received.front().byte));
        core_.Receive(received.front().byte);
        received.pop_front();
      }
      core_.Tick();
      if (!real) {
        while (core_.HasOutput()) {
          toWrite.push_back(core_.FrontOutput());
          core_.PopOutput();
        }
      } else if (!sending && core_.HasOutput()) {
        sending = core_.FrontOutput();
        core_.PopOutput();
        sendDoneAtNs = (backToBack ? sendDoneAtNs : now * 1000) + kByteNanos;
      }
      backToBack = false;
      deadline = core_.NextDeadline();
    }
    for (auto b : toWrite) Write(b);
    if (sending && now >= upToMicros(sendDoneAtNs)) {
      Write(*sending, (sendDoneAtNs - kByteNanos) / 1000);
      sending.reset();
      backToBack = true;
      continue;
    }

    std::int64_t until = now + 100'000;
    if (deadline) until = std::min(until, *deadline);
    if (!received.empty()) until = std::min(until, received.front().takenAt);
    const std::int64_t sendDoneAt = upToMicros(sendDoneAtNs);
    if (sending) until = std::min(until, sendDoneAt);
    std::int64_t wait = WaitMicros(now, until);
    if (real) {
      // The last stretch before a byte is due is spun, not slept: a sleeping
      // thread can wake a tenth of a byte time late.
      std::optional<std::int64_t> due;
      if (!received.empty()) due = received.front().takenAt;
      if (sending) due = due ? std::min(*due, sendDoneAt) : sendDoneAt;
      if (due) wait = std::min(wait, std::max<std::int64_t>(0, *due - kSpinMicros - now));
    }
    std::uint8_t byte = 0;
    const auto r = line_->ReadByteWithin(byte, wait);
    if (r == LineIo::kOk) {
      const auto at = time_.NowMicros();
      if (real) {
        const std::int64_t startNs = std::max(at * 1000, receiveFreeAtNs);
        receiveFreeAtNs = startNs + kByteNanos;
        received.push_back({byte, startNs / 1000, upToMicros(receiveFreeAtNs)});
      } else {
        received.push_back({byte, at, at});
      }
    } else if (r == LineIo::kFailed) {
      lineFailed_ = true;
    }
  }
  if (lineFailed_) {
    Trace(TraceNoteLine(time_.NowMicros(), "the line failed; the simulator stops"));
    RequestQuit();
  }
}

}  // namespace rv22t
