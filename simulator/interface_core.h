#pragma once
// The RV22T interface as pure logic: bytes from the bridge in, bytes to the
// bridge out, a time source for its timers, the simulated power line and the
// memory behind it. Not thread-safe: the runner serialises every call.
#include <array>
#include <cstdint>
#include <limits>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "simulator/frame.h"
#include "simulator/interface_memory.h"
#include "simulator/power_line.h"
#include "simulator/time_source.h"

namespace rv22t {

struct CoreTiming {
  std::int64_t powerlineMicros = 0;          // one transmission on the power line
  std::int64_t quietMicros = 50'000;         // quiet line needed before the interface speaks first
  std::int64_t pollRepeatMicros = 500'000;   // 0x5A again when no 0xC3 came
  std::int64_t powerFailRepeatMicros = 3'000'000;  // 0xA5 again while no time arrived
  std::int64_t byteGapMicros = 500'000;      // an incomplete chunk is dropped after this gap
  std::int64_t answerMicros = 2'500'000;     // wait for 0x00 after a checksum or status reply
};

// The interface models. The RV22T is the default; the older RV20T and RP20T
// differ in the headers they accept, their status reply and their time request.
enum class Model { kRV22T, kRV20T, kRP20T };
std::string_view ModelName(Model model);
std::optional<Model> ParseModel(std::string_view name);  // "RV22T", "RV20T", "RP20T", any case

inline constexpr int kInstantMacroSize = 43;  // the RV20T's block: 0xFB and 42 bytes
inline constexpr int kWakeupSize = 7;         // the RP20T's wake-up timer: 0xCB and 6 bytes

// Byte sent in place of 0x55 while a "ready" fault is pending.
inline constexpr std::uint8_t kNotReady = 0xAA;
inline constexpr int kStatusReplySize = 14;
// The interface clock's calendar, and "long ago" for times that never were.
inline constexpr std::int64_t kLongAgo = std::numeric_limits<std::int64_t>::min() / 4;
inline constexpr std::int64_t kSecondsPerDay = 86'400;
inline constexpr int kDaysPerYear = 366;  // day of the year 0..365
inline constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

class Rv22tCore {
 public:
  using NoteSink = std::function<void(const std::string&)>;

  Rv22tCore(ITimeSource& time, CoreTiming timing = {}, NoteSink notes = {});

  // The model the interface behaves as (RV22T until set).
  void SetModel(Model model) { model_ = model; }
  Model GetModel() const { return model_; }
  // The line echoes every byte the bridge sends, before any answer.
  void SetReflect(bool reflect) { reflect_ = reflect; }
  bool Reflects() const { return reflect_; }

  // --- the serial line ---
  // A byte from the bridge (runs the timers first and after).
  void Receive(std::uint8_t byte);
  // Runs whatever is due: time-outs, repeats, the power line, unsolicited bytes.
  void Tick();
  // Bytes for the bridge, oldest first. PopOutput marks the byte as sent now.
  bool HasOutput() const { return !out_.empty(); }
  std::uint8_t FrontOutput() const { return out_.front(); }
  void PopOutput();
  // All bytes waiting, each marked as sent now (for tests).
  std::vector<std::uint8_t> TakeOutput();
  // When Tick has something to do next, if anything is waiting for time.
  std::optional<std::int64_t> NextDeadline() const;

  // --- control ---
  // The interface hears this text from the power line; the error, or empty.
  std::string HearPowerline(std::string_view text);
  // The next upload is exactly these bytes (mask and data, 1 to 255 bytes).
  bool QueueUpload(std::vector<std::uint8_t> bytes);
  void PowerFail();
  void MacroNotice(std::uint8_t high, std::uint8_t low);
  void FaultChecksum(int count);
  void FaultSilent(int count);
  void FaultReady(int count);
  void FaultNoise(const std::vector<std::uint8_t>& bytes);
  void FaultClear();
  void SetModule(std::uint8_t statusIndex, ModuleKind kind, int level);
  bool RemoveModule(std::uint8_t statusIndex);
  void SetBatteryLow(bool low);
  void SetHailAck(std::uint8_t houseCode, bool answers);
  void ClearHailAcks();

  // --- state ---
  std::string StateLine();
  std::string MemoryHex() const { return memory_.Hex(); }
  std::array<std::uint8_t, kStatusReplySize> StatusReply();
  const PowerLine& Line() const { return line_; }
  const InterfaceMemory& Memory() const { return memory_; }
  std::uint8_t HouseCode() const { return houseCode_; }
  std::uint8_t ClockFlags() const { return clockFlags_; }
  bool RingEnabled() const { return ring_; }
  bool BatteryLow() const { return batteryLow_; }
  bool WaitingForTime() const { return powerFail_; }
  // RP20T: the house and unit code of the last clock message, the wake-up
  // timer's six bytes, whether its peripherals are suspended.
  std::optional<std::uint8_t> ModuleCode() const { return moduleCode_; }
  const std::array<std::uint8_t, kWakeupSize - 1>& WakeupTimer() const { return wakeup_; }
  bool PeripheralsSuspended() const { return peripheralsSuspended_; }
  // RV20T: the 42 bytes of the last instant macro.
  const std::array<std::uint8_t, kInstantMacroSize - 1>& InstantMacro() const { return instantMacro_; }
  struct Clock {
    bool set = false;
    int dayOfYear = 0;  // 0..365
    int weekday = 0;    // Sunday = 0
    int hour = 0, minute = 0, second = 0;
  };
  Clock CurrentClock();
  int BatteryHours();

 private:
  enum class Rx { kIdle, kChunk, kAwaitAck, kCarrying, kStatusAck, kPolling };
  enum class Chunk { kAddress, kFunction, kExtended, kClock, kBlock, kRing, kClockRp20, kWakeup, kInstantMacro };
  enum class Origin { kBridge, kRemote, kMacro, kReply };
  struct LineJob {
    bool notice = false;  // the 0x5B notice of a macro that has run
    Frame frame;
    Origin origin = Origin::kBridge;
    int macroOffset = 0;
    bool started = false;
    std::int64_t doneAt = 0;
  };
  struct Unsolicited {
    bool notice = false;
    std::vector<std::uint8_t> bytes;  // upload: mask and data; notice: the two bytes
    int dataBytes = 0;                // upload: data bytes (without the mask)
    bool sealed = false;
  };

  std::int64_t Now() { return time_.NowMicros(); }
  void Note(const std::string& text);
  void Produce(std::uint8_t byte) { out_.push_back(byte); }
  void RunTimers();
  void HandleIdle(std::uint8_t byte);
  bool StartChunk(std::uint8_t byte);
  void CompleteChunk();
  void Acknowledged();
  void SendReady();
  void AnswerStatus();
  void RunLine();
  void Carried(LineJob& job);
  void Heard(const Frame& frame);
  void RunMacro(int offset, const std::string& trigger);
  void StartUnsolicited();
  void SetClock(const std::uint8_t* message);
  bool IsChunkHeader(std::uint8_t byte) const;
  std::optional<std::uint8_t> StatusRequestByte() const;
  std::uint8_t PowerFailByte() const;

  ITimeSource& time_;
  CoreTiming timing_;
  NoteSink notes_;

  std::deque<std::uint8_t> out_;
  Rx rx_ = Rx::kIdle;
  Chunk chunk_ = Chunk::kAddress;
  std::vector<std::uint8_t> bytes_;
  std::size_t expected_ = 0;
  std::int64_t lastByteAt_ = 0;
  std::int64_t deadline_ = 0;
  std::int64_t pollSentAt_ = 0;
  std::int64_t lastReceivedAt_;
  std::int64_t lastSentAt_;
  std::int64_t lastPowerFailAt_;

  std::deque<LineJob> lineJobs_;
  std::deque<Unsolicited> unsolicited_;
  PowerLine line_;
  InterfaceMemory memory_;
  std::array<std::uint16_t, 16> heardAddressed_{};
  std::array<bool, 16> heardFunction_{};

  int faultChecksum_ = 0;
  int faultSilent_ = 0;
  int faultReady_ = 0;

  // Clock: the time it was set to (seconds from day 0, 00:00:00) at a moment.
  bool clockSet_ = false;
  std::int64_t clockBaseSeconds_ = 0;
  int clockBaseWeekday_ = 0;
  std::int64_t clockBaseAt_ = 0;
  std::uint8_t houseCode_;
  std::uint8_t clockFlags_ = 0;  // bit 2 timer purge, bit 1 clear power, bit 0 clear address
  bool ring_ = false;
  bool batteryLow_ = false;
  std::int64_t batteryResetAt_ = 0;
  bool powerFail_ = false;

  Model model_ = Model::kRV22T;
  bool reflect_ = false;
  std::optional<std::uint8_t> moduleCode_;  // none until the first clock message
  std::array<std::uint8_t, kWakeupSize - 1> wakeup_{};
  bool peripheralsSuspended_ = false;
  std::array<std::uint8_t, kInstantMacroSize - 1> instantMacro_{};
};

}  // namespace rv22t
