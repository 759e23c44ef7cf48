#include "ridevadi/server/driver_line.h"
#include "hestara/strings/settings_keys.h"
#include "platform/settings_helpers.h"

#include <chrono>

namespace ridevadi {
namespace {

using hestara::platform::SerialIo;
using hestara::platform::SerialOpenError;

using hestara::kInterfaceKey;

std::string OpenFailure(SerialOpenError error) {
  switch (error) {
    case SerialOpenError::kLocked: return "it is held by another program (a bridge or another driver)";
    case SerialOpenError::kNotFound: return "there is no such device";
    default: return "it cannot be opened";
  }
}

}  // namespace

// "COM12" gives 1, then 1 * 10 + 2 = 12. The length limit allows five digits, at most 99999, so n
// cannot overflow.
int ComNumber(const std::string& name) {
  if (name.size() < 4 || name.size() > 8 || name.compare(0, 3, "COM") != 0) return 0;
  int n = 0;
  for (std::size_t i = 3; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    n = n * 10 + (name[i] - '0');
  }
  return n;
}

std::uint8_t ConfiguredModel(hestara::platform::ISettingsStore& settings) {
  const auto text = settings.GetDefault(kInterfaceKey);
  // Only the first five characters count, so "RV20T-B" is taken as "RV20T". An empty value is
  // treated like a missing one.
  const std::string value = text && !text->empty() ? text->substr(0, 5) : std::string("RV22T");
  if (value == "RV22T") return hestara::kModelRV22T;
  if (value == "RV20T") return hestara::kModelRV20T;
  return hestara::kModelRP20T;
}

CDriverLine::CDriverLine(hestara::platform::ISerialPorts& ports, hestara::platform::ISettingsStore& settings,
                         std::string fixedPort, Say say)
    : ports_(ports), settings_(settings), fixedPort_(std::move(fixedPort)), say_(std::move(say)) {
  portName_ = fixedPort_.empty() ? hestara::platform::ConfiguredComPort(settings_) : fixedPort_;
}

CDriverLine::~CDriverLine() { Stop(); }

void CDriverLine::Start(CDriverCore& core) {
  // Set before the threads start, because both call the core without checking the pointer.
  core_ = &core;
  reader_ = std::thread([this] { ReadLoop(); });
  writer_ = std::thread([this] { WriteLoop(); });
}

void CDriverLine::Stop() {
  {
    std::lock_guard lock(portMu_);
    // Lets the destructor call Stop again after an explicit Stop. If Start never ran, the first
    // call finds no thread to join.
    if (stop_ && !reader_.joinable()) return;
    stop_ = true;
    if (port_) {
      port_->StopRead();
      port_->StopWrite();
    }
  }
  portCv_.notify_all();
  {
    // This empty lock closes a gap: the writer tests stop_ while holding queueMu_, so after this
    // it has either seen the flag or is already waiting. Otherwise the wake-up could fall between
    // its test and its sleep and be lost.
    std::lock_guard lock(queueMu_);
  }
  queueCv_.notify_all();
  if (reader_.joinable()) reader_.join();
  if (writer_.joinable()) writer_.join();
}

std::string CDriverLine::PortName() const {
  std::lock_guard lock(portMu_);
  return portName_;
}

void CDriverLine::HandleOpened() {
  if (!fixedPort_.empty()) return;
  const std::string wanted = hestara::platform::ConfiguredComPort(settings_);
  std::lock_guard lock(portMu_);
  if (wanted == portName_) return;
  portName_ = wanted;
  if (port_) port_->StopRead();  // the reader moves to the new port
  portCv_.notify_all();
}

void CDriverLine::WriteByte(std::uint8_t byte) {
  {
    std::lock_guard lock(queueMu_);
    queue_.push_back(byte);
  }
  queueCv_.notify_one();
}

// Sleeps up to ms but wakes early on a stop or a new port name. Only a stop returns true; after a
// new name the caller goes on to try that port at once.
bool CDriverLine::WaitStopped(std::uint32_t ms) {
  std::unique_lock lock(portMu_);
  const std::string name = portName_;
  portCv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stop_ || portName_ != name; });
  return stop_;
}

void CDriverLine::ReadLoop() {
  std::string lastFailure;
  for (;;) {
    std::string name;
    {
      std::lock_guard lock(portMu_);
      if (stop_) break;
      name = portName_;
    }
    SerialOpenError error = SerialOpenError::kNone;
    // Shared, because the writer may still be inside a write on this port when the reader lets go
    // of it.
    std::shared_ptr<hestara::platform::ISerialPort> port(ports_.Open(name, &error));
    if (port && !port->ApplyLineSettings()) {
      port.reset();
      error = SerialOpenError::kOther;
    }
    if (!port) {
      const std::string failure = "cannot open " + name + " (" + ports_.DevicePathFor(ComNumber(name)) +
                                  "): " + OpenFailure(error) + "; trying again every 2 s";
      // The same failure is said once, not at every attempt; a successful open clears the memory
      // of it.
      if (failure != lastFailure) say_(failure);
      lastFailure = failure;
      if (WaitStopped(kReopenMs)) break;
      continue;
    }
    lastFailure.clear();
    {
      std::lock_guard lock(portMu_);
      port_ = port;
      openName_ = name;
      broken_ = false;
      // Stop may have run while the port was being opened, when port_ was still null and there was
      // no read to end. Without this test the reader would go on to block in ReadByte.
      if (stop_) break;
    }
    say_("line " + name + " (" + port->DevicePath() + ") open");
    up_ = true;
    bool lost = false;
    for (;;) {
      std::uint8_t byte = 0;
      const SerialIo io = port->ReadByte(byte);
      if (io == SerialIo::kOk) {
        {
          // A write that does not end within the wait (a stalled line) does
          // not hold up what is read.
          std::unique_lock gate(gateMu_);
          gateCv_.wait_for(gate, std::chrono::milliseconds(kWriteReportWaitMs), [&] { return !writing_; });
          reading_ = true;
        }
        core_->LineByte(byte);
        {
          std::lock_guard gate(gateMu_);
          reading_ = false;
        }
        gateCv_.notify_all();
        continue;
      }
      std::lock_guard lock(portMu_);
      // A failed write also ends the read through StopRead; broken_ tells that case from a stop or
      // a port change.
      if (io == SerialIo::kFailed || broken_) {
        lost = true;
        break;
      }
      if (stop_ || portName_ != name) break;
    }
    // Lowered first, so new sends are refused while the port is being taken down.
    up_ = false;
    {
      std::lock_guard lock(portMu_);
      port->StopWrite();
      port_.reset();
      openName_.clear();
    }
    {
      std::lock_guard lock(queueMu_);
      queue_.clear();
      // A byte taken at generation 4 and finished after this step finds 5, and the writer does not
      // report it.
      ++generation_;
    }
    core_->LineLost();
    port->RestoreLineSettings();
    port.reset();
    // Only a lost line waits before the next open; a changed port is opened straight away.
    if (lost) {
      say_("line " + name + " lost; opening it again every 2 s");
      if (WaitStopped(kReopenMs)) break;
    }
  }
  std::lock_guard lock(portMu_);
  port_.reset();
}

void CDriverLine::WriteLoop() {
  for (;;) {
    std::uint8_t byte = 0;
    std::uint64_t generation = 0;
    {
      std::unique_lock lock(queueMu_);
      queueCv_.wait(lock, [&] {
        // stop_ is guarded by portMu_, so both locks are held here, queueMu_ first. Code that
        // needs both must keep this order or risk a deadlock.
        std::lock_guard portLock(portMu_);
        return stop_ || !queue_.empty();
      });
      std::lock_guard portLock(portMu_);
      if (stop_) return;
      byte = queue_.front();
      queue_.pop_front();
      generation = generation_;
    }
    std::shared_ptr<hestara::platform::ISerialPort> port;
    {
      std::lock_guard lock(portMu_);
      port = port_;
    }
    if (!port) continue;  // the line is away: the core has been told
    {
      std::unique_lock gate(gateMu_);
      gateCv_.wait_for(gate, std::chrono::milliseconds(kWriteReportWaitMs), [&] { return !reading_; });
      writing_ = true;
    }
    const SerialIo io = port->WriteByte(byte);
    if (io == SerialIo::kOk) {
      bool current = false;
      {
        std::lock_guard lock(queueMu_);
        current = generation == generation_;
      }
      // Called while writing_ is still true, which keeps the reader from passing on an answer
      // before the core knows the byte went out.
      if (current) core_->WriteDone();
    }
    {
      std::lock_guard gate(gateMu_);
      writing_ = false;
    }
    gateCv_.notify_all();
    if (io == SerialIo::kOk) continue;
    if (io == SerialIo::kFailed) {
      std::lock_guard lock(portMu_);
      // Set before StopRead, so the reader finds the reason when its read returns.
      broken_ = true;
      port->StopRead();
    }
  }
}

}  // namespace ridevadi
