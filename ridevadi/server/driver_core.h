#pragma once
// The comms driver's device side: the handles, the one registration rcInfo,
// the watch slots, the control codes and their size checks, and the hand-off
// of the exchange's results to the line and to the notifier.
//
// Lock contract: one lock (mu_) guards everything here and the exchange. It
// is taken by the device calls (the serving thread), the line's threads and
// the timer; under it only the line's write queue and the notifier's queue
// are taken, both leaves. Nothing under it waits: the line writes and the
// posts happen on their own threads.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hestara/protocol/driver_data.h"
#include "platform/devices.h"
#include "ridevadi/exchange/driver_exchange.h"

namespace ridevadi {

// The driver's own control code, beside the bridge's 3 to 6: a watch slot for
// this handle (tagREGISTERCOMMS, 8 bytes; zeros end it). The slot's window
// gets every notification the registered window gets, for as long as the
// handle stays open, and never touches rcInfo.
inline constexpr std::uint32_t kIoctlWatch = 0x8003;

// Where the bytes to write go (the line's writer; never waits).
class ILineOutput {
 public:
  virtual ~ILineOutput() = default;
  virtual void WriteByte(std::uint8_t byte) = 0;
  // Whether the line is open now (code 4 fails while it is away).
  virtual bool LineUp() const = 0;
  // A handle was opened: the line reads "COM_Index" again.
  virtual void HandleOpened() = 0;
};

// Posts a notification (message, wParam 1) to a window; never waits.
class INotifier {
 public:
  virtual ~INotifier() = default;
  virtual void Notify(std::uint32_t window, std::uint32_t message) = 0;
};

class CDriverCore final : public hestara::platform::IDeviceDriver {
 public:
  using Trace = std::function<void(std::string_view)>;
  // deadlineNearer: called (under the lock) when the exchange's next
  // deadline arises or comes nearer than the one Tick last returned; the
  // timer's wake-up.
  CDriverCore(std::uint8_t bInterface, ILineOutput& line, INotifier& notifier,
              std::function<std::int64_t()> nowMs, Trace trace, std::function<void()> deadlineNearer = {});

  // --- the device (serving thread) ---
  void OnOpen(hestara::platform::DeviceClient client) override;
  hestara::platform::DeviceControlResult OnControl(hestara::platform::DeviceClient client, std::uint32_t code,
                                                   std::span<const std::uint8_t> input,
                                                   std::span<std::uint8_t> output) override;
  void OnClose(hestara::platform::DeviceClient client) override;

  // --- the line (its threads) ---
  void LineByte(std::uint8_t byte);
  void WriteDone();
  void LineLost();
  // --- the timer: runs what is due; returns when to come again ---
  std::optional<std::int64_t> Tick();
  // The notifier found the window gone: a registration of it ends.
  void PostFailed(std::uint32_t window);

  // --- for the status and tests ---
  hestara::tagREGISTERCOMMS Registration() const;
  hestara::tagDRVDATA Data() const;
  std::size_t OpenHandles() const;

 private:
  hestara::platform::DeviceControlResult Control(hestara::platform::DeviceClient client, std::uint32_t code,
                                                 std::span<const std::uint8_t> input, std::span<std::uint8_t> output);
  void Apply(const ExchangeResult& result);
  // Queues a trace line; Finish writes the queued lines and wakes the timer
  // when a deadline came nearer. Every call that changes the exchange ends
  // with it.
  void TraceLine(std::string line);
  void Finish();
  std::string Stamp() const;

  mutable std::mutex mu_;
  CDriverExchange exchange_;
  ILineOutput& line_;
  INotifier& notifier_;
  const std::function<std::int64_t()> nowMs_;
  const Trace trace_;
  const std::function<void()> deadlineNearer_;
  std::vector<std::string> lines_;             // trace lines not yet written
  std::optional<std::int64_t> toldDeadline_;   // the deadline Tick last returned
  hestara::tagREGISTERCOMMS rcInfo_;
  std::map<hestara::platform::DeviceClient, hestara::tagREGISTERCOMMS> watchers_;  // open handles; hWnd 0: no watch
  std::optional<std::uint8_t> writing_;  // the byte handed to the line last
};

}  // namespace ridevadi
