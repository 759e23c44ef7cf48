#pragma once
// The driver's line to the interface: the serial port of "COM_Index" (read
// again at every open of a handle; a changed value moves the line to the new
// port), 4800 baud 8N1 and exclusive. A reader thread hands every byte to the
// core; a writer thread writes the bytes the core hands out, one after the
// other, and reports the end of each write. A line that fails is traced,
// closed and opened again every 2 s.
//
// Lock contract: portMu_ guards the open port and its name; queueMu_ the bytes
// waiting to be written. Both are leaves: the core is called with neither
// held, and the core calls WriteByte, LineUp and HandleOpened under its own
// lock.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/serial.h"
#include "platform/settings.h"
#include "ridevadi/server/driver_core.h"

namespace ridevadi {

inline constexpr std::uint32_t kReopenMs = 2000;
// How long a byte read waits for the writer to report the byte it is writing.
inline constexpr std::uint32_t kWriteReportWaitMs = 1000;

// The number of a port name "COM<n>"; 0 for anything else.
int ComNumber(const std::string& name);
// The port of the setting "COM_Index": hestara::platform::ConfiguredComPort.
// The model of the setting "Interface": "RV22T" 2, "RV20T" 1, anything else 3;
// "RV22T" when missing.
std::uint8_t ConfiguredModel(hestara::platform::ISettingsStore& settings);

class CDriverLine final : public ILineOutput {
 public:
  using Say = std::function<void(std::string_view)>;
  // portName: a fixed port (nonempty) or empty to follow "COM_Index". say:
  // the lines for standard error.
  CDriverLine(hestara::platform::ISerialPorts& ports, hestara::platform::ISettingsStore& settings,
              std::string fixedPort, Say say);
  ~CDriverLine() override;

  void Start(CDriverCore& core);
  void Stop();

  void WriteByte(std::uint8_t byte) override;
  bool LineUp() const override { return up_.load(); }
  void HandleOpened() override;

  std::string PortName() const;

 private:
  void ReadLoop();
  void WriteLoop();
  bool WaitStopped(std::uint32_t ms);

  hestara::platform::ISerialPorts& ports_;
  hestara::platform::ISettingsStore& settings_;
  const std::string fixedPort_;
  const Say say_;
  CDriverCore* core_ = nullptr;

  mutable std::mutex portMu_;
  std::condition_variable portCv_;
  std::shared_ptr<hestara::platform::ISerialPort> port_;
  std::string portName_;    // the port wanted
  std::string openName_;    // the port open now
  bool stop_ = false;
  bool broken_ = false;     // the writer found the line failing
  std::atomic<bool> up_{false};

  // The gate between a write and a read: the writer is "writing" from a
  // byte's write until the core knows it is done, the reader is "reading"
  // while the core handles a byte it read. A read waits (bounded) for the
  // write to be reported, and a write waits for the read, so an answer that
  // arrives before the writer has reported its byte is handled after it,
  // never as a stray. A leaf lock, never held while the core runs.
  std::mutex gateMu_;
  std::condition_variable gateCv_;
  bool writing_ = false;
  bool reading_ = false;
  std::mutex queueMu_;
  std::condition_variable queueCv_;
  std::deque<std::uint8_t> queue_;
  std::uint64_t generation_ = 0;  // bumped when the line is lost: older bytes are dropped

  std::thread reader_;
  std::thread writer_;
};

}  // namespace ridevadi
