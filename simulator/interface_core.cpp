/*
 * Plays the interface's side of the serial exchange as a state machine driven by received bytes
 * and by time. Receive hands a byte to the current rx_ state: a chunk is collected, answered with
 * its checksum and acted on once the acknowledge arrives. Transmissions queue in lineJobs_ and are
 * carried one after another; frames heard there gather in unsolicited_ and are offered by a poll
 * when the line is quiet. Nothing here waits by itself: the caller runs Tick as time passes,
 * guided by NextDeadline, and collects the output.
 */
#include "simulator/interface_core.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>

#include "hestara/protocol/codes.h"
#include "hestara/protocol/driver_data.h"
#include "simulator/hex_text.h"

namespace rv22t {

namespace {

using namespace hestara;

constexpr int kMaxUploadData = 8;  // the mask has a bit for eight data bytes

}  // namespace

std::string_view ModelName(Model model) {
  switch (model) {
    case Model::kRV20T: return "RV20T";
    case Model::kRP20T: return "RP20T";
    case Model::kRV22T: break;
  }
  return "RV22T";
}

std::optional<Model> ParseModel(std::string_view name) {
  std::string upper(name);
  // Converts ASCII letters by hand, so the result does not depend on the locale.
  for (auto& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  for (Model m : {Model::kRV22T, Model::kRV20T, Model::kRP20T}) {
    if (upper == ModelName(m)) return m;
  }
  return std::nullopt;
}

Rv22tCore::Rv22tCore(ITimeSource& time, CoreTiming timing, NoteSink notes)
    : time_(time),
      timing_(timing),
      notes_(std::move(notes)),
      lastReceivedAt_(kLongAgo),
      lastSentAt_(kLongAgo),
      lastPowerFailAt_(kLongAgo),
      houseCode_(CodeOfIndex(0)) {
  // Starts as if a function had just been heard in each house, so the first address opens a fresh
  // selection.
  heardFunction_.fill(true);
  batteryResetAt_ = Now();
}

void Rv22tCore::Note(const std::string& text) {
  if (notes_) notes_(text);
}

// ---------------------------------------------------------------- the line

void Rv22tCore::Receive(std::uint8_t byte) {
  // A byte that has arrived is handled before the interface decides to speak.
  RunTimers();
  // Restarts the quiet period that StartUnsolicited waits for, whatever the byte turns out to be.
  lastReceivedAt_ = Now();
  if (reflect_) Produce(byte);  // the line's echo comes before any answer
  switch (rx_) {
    case Rx::kIdle:
      HandleIdle(byte);
      break;
    case Rx::kChunk:
      bytes_.push_back(byte);
      lastByteAt_ = lastReceivedAt_;
      if (bytes_.size() == expected_) CompleteChunk();
      break;
    case Rx::kAwaitAck:
      if (byte == kPcAck) {
        Acknowledged();
      } else {
        Note("no acknowledge for the chunk (got " + Hex2(byte) + "); chunk dropped");
        // The byte is then tried as the start of something new, so a bridge that sends its chunk
        // again after a wrong checksum is understood without waiting for the timeout.
        rx_ = Rx::kIdle;
        HandleIdle(byte);
      }
      break;
    case Rx::kCarrying:
      // The byte is dropped, not kept for later; the ready byte is still to come.
      Note("ignored unexpected byte " + Hex2(byte) + " during a power-line transmission");
      break;
    case Rx::kStatusAck:
      rx_ = Rx::kIdle;
      if (byte == kPcAck) {
        Note("status reply taken");
      } else {
        Note("status reply not acknowledged (got " + Hex2(byte) + ")");
        HandleIdle(byte);
      }
      break;
    case Rx::kPolling:
      if (byte == kPollAnswer) {
        // The announced entry is still at the front, because QueueUpload inserts behind it during
        // a poll.
        Unsolicited upload = std::move(unsolicited_.front());
        unsolicited_.pop_front();
        // The length includes the mask: a mask and two data bytes are announced as 3.
        Produce(static_cast<std::uint8_t>(upload.bytes.size()));
        for (auto b : upload.bytes) Produce(b);
        Note("upload sent: " + HexList(upload.bytes));
        rx_ = Rx::kIdle;
      } else if (IsChunkHeader(byte)) {
        Note("poll abandoned: the bridge is sending");
        // The upload stays queued and is polled for again after the exchange, once the line is
        // quiet.
        rx_ = Rx::kIdle;
        HandleIdle(byte);
      } else {
        Note("ignored unexpected byte " + Hex2(byte) + " while polling");
      }
      break;
  }
  Tick();
}

bool Rv22tCore::IsChunkHeader(std::uint8_t byte) const {
  // The middle test ignores the upper five bits, which carry the dim steps: 0x06 and 0x5E (11
  // steps) both count as function headers.
  const bool common = byte == kAddressHeader || (byte & 0x07) == 0x06 || byte == kExtendedHeader ||
                      byte == kMemoryBlock || byte == kRingEnable || byte == kRingDisable;
  // An empty optional is unequal to any byte, so a model without a status request does not match
  // here.
  if (common || byte == StatusRequestByte()) return true;
  switch (model_) {
    case Model::kRP20T:
      return byte == kSetClockRp20 || byte == kWakeupTimerRp20 || byte == kSuspendPeripheralsRp20 ||
             byte == kResumePeripheralsRp20;
    case Model::kRV22T:
    case Model::kRV20T:
      return byte == kSetClock;
  }
  return false;
}

std::optional<std::uint8_t> Rv22tCore::StatusRequestByte() const {
  switch (model_) {
    case Model::kRV22T: return kStatusRequest;
    case Model::kRP20T: return hestara::kStatusRequestRp20;
    case Model::kRV20T: break;
  }
  return std::nullopt;  // the RV20T has no status request
}

std::uint8_t Rv22tCore::PowerFailByte() const {
  return model_ == Model::kRP20T ? hestara::kPowerFailRp20 : kPowerFail;
}

void Rv22tCore::HandleIdle(std::uint8_t byte) {
  if (model_ == Model::kRP20T && (byte == kSuspendPeripheralsRp20 || byte == kResumePeripheralsRp20)) {
    // No handshake: the peripherals simply follow.
    peripheralsSuspended_ = byte == kSuspendPeripheralsRp20;
    Note(peripheralsSuspended_ ? "peripherals suspended" : "peripherals resumed");
    return;
  }
  // Tested before StartChunk because the request is no chunk: the reply follows at once, without a
  // checksum exchange.
  if (byte == StatusRequestByte()) {
    if (faultSilent_ > 0) {
      --faultSilent_;
      Note("fault silent: no answer to the status request");
      return;
    }
    AnswerStatus();
    return;
  }
  if (!StartChunk(byte)) Note("ignored unexpected byte " + Hex2(byte));
}

// Sets expected_ to the full length, counting the header just received. A byte that starts nothing
// on this model returns false and leaves the state as it was.
bool Rv22tCore::StartChunk(std::uint8_t byte) {
  if (byte == kAddressHeader) {
    chunk_ = Chunk::kAddress;
    expected_ = 2;
  } else if ((byte & 0x07) == 0x06) {
    chunk_ = Chunk::kFunction;
    expected_ = 2;
  } else if (byte == kExtendedHeader) {
    chunk_ = Chunk::kExtended;
    expected_ = 5;
  } else if (byte == kSetClock && model_ != Model::kRP20T) {
    chunk_ = Chunk::kClock;
    expected_ = 7;
  } else if (byte == kSetClockRp20 && model_ == Model::kRP20T) {
    chunk_ = Chunk::kClockRp20;
    expected_ = 8;
  } else if (byte == kWakeupTimerRp20 && model_ == Model::kRP20T) {
    chunk_ = Chunk::kWakeup;
    expected_ = kWakeupSize;
  } else if (byte == kMemoryBlock && model_ == Model::kRV20T) {
    chunk_ = Chunk::kInstantMacro;
    expected_ = kInstantMacroSize;
  } else if (byte == kMemoryBlock) {
    // The RV20T has been dealt with in the branch above, so that test must stay first. The 19
    // bytes are the header, two address bytes and 16 bytes of data.
    chunk_ = Chunk::kBlock;
    expected_ = 19;
  } else if (byte == kRingEnable || byte == kRingDisable) {
    chunk_ = Chunk::kRing;
    expected_ = 1;
  } else {
    return false;
  }
  bytes_.assign(1, byte);
  lastByteAt_ = Now();
  rx_ = Rx::kChunk;
  // A ring command is complete with its header; no further byte would come to finish it.
  if (bytes_.size() == expected_) CompleteChunk();
  return true;
}

void Rv22tCore::CompleteChunk() {
  // Tested before the checksum, so a chunk met with silence does not use up a checksum fault.
  if (faultSilent_ > 0) {
    --faultSilent_;
    Note("fault silent: no answer to the chunk " + HexList(bytes_));
    rx_ = Rx::kIdle;
    return;
  }
  // These chunks leave their header out of the sum; the others include it, and for a ring command
  // the header is all there is. The bytes 04 66 summed in full give 6A.
  const bool skipFirst = chunk_ == Chunk::kClock || chunk_ == Chunk::kBlock || chunk_ == Chunk::kClockRp20 ||
                         chunk_ == Chunk::kWakeup || chunk_ == Chunk::kInstantMacro;
  unsigned sum = 0;
  for (std::size_t i = skipFirst ? 1 : 0; i < bytes_.size(); ++i) sum += bytes_[i];
  auto checksum = static_cast<std::uint8_t>(sum & 0xFF);
  if (faultChecksum_ > 0) {
    --faultChecksum_;
    // One more than the true sum, wrapping from FF to 00, so it differs from what the bridge
    // expects.
    checksum = static_cast<std::uint8_t>(checksum + 1);
    Note("fault checksum: answering " + Hex2(checksum) + " for the chunk " + HexList(bytes_));
  }
  Produce(checksum);
  rx_ = Rx::kAwaitAck;
  deadline_ = Now() + timing_.answerMicros;
}

void Rv22tCore::Acknowledged() {
  const auto& b = bytes_;
  switch (chunk_) {
    case Chunk::kAddress:
    case Chunk::kFunction:
    case Chunk::kExtended: {
      LineJob job;
      job.origin = Origin::kBridge;
      if (chunk_ == Chunk::kAddress) {
        job.frame = Frame::Address(b[1] >> 4, b[1] & 0x0F);
      } else if (chunk_ == Chunk::kFunction) {
        // The header's upper five bits are the steps.
        job.frame = Frame::Function(b[1] >> 4, b[1] & 0x0F, b[0] >> 3);
      } else {
        job.frame = Frame::Extended(b[1] >> 4, b[2] & 0x0F, b[3], b[4]);
      }
      lineJobs_.push_back(job);
      // Must be set before RunLine: with a transmission time of zero the job finishes inside that
      // call, and Carried sends the ready byte in this state alone.
      rx_ = Rx::kCarrying;
      RunLine();
      // Leaves without SendReady, because the ready byte is due when the frame has been carried,
      // possibly after jobs queued earlier.
      return;
    }
    case Chunk::kClock:
      SetClock(b.data());
      break;
    case Chunk::kClockRp20: {
      moduleCode_ = b[7];
      SetClock(b.data());
      Note("module code " + AddressText(b[7] >> 4, b[7] & 0x0F));
      break;
    }
    case Chunk::kWakeup:
      std::copy(b.begin() + 1, b.end(), wakeup_.begin());
      Note("wake-up timer set: " + HexList({wakeup_.begin(), wakeup_.end()}));
      break;
    case Chunk::kInstantMacro:
      std::copy(b.begin() + 1, b.end(), instantMacro_.begin());
      Note("instant macro stored (42 bytes)");
      // On this model the instant macro ends the power-fail requests, as a valid clock message
      // does in SetClock.
      if (powerFail_) {
        powerFail_ = false;
        Note("instant macro received after the power failure");
      }
      break;
    case Chunk::kBlock: {
      // High byte first: 03 F0 gives 0x03F0.
      const int address = b[1] << 8 | b[2];
      const int stored = memory_.Store(address, b.data() + 3, 16);
      char text[96];
      std::snprintf(text, sizeof text, "memory block stored at %04X (%d of 16 bytes inside the memory)",
                    address, stored);
      Note(text);
      break;
    }
    case Chunk::kRing:
      ring_ = b[0] == kRingEnable;
      Note(ring_ ? "ring enabled" : "ring disabled");
      break;
  }
  SendReady();
}

void Rv22tCore::SendReady() {
  // Either answer ends the exchange and returns to idle; the fault changes just the byte sent.
  if (faultReady_ > 0) {
    --faultReady_;
    Produce(kNotReady);
    Note("fault ready: answering " + Hex2(kNotReady) + " in place of 55");
  } else {
    Produce(kReady);
  }
  rx_ = Rx::kIdle;
}

void Rv22tCore::AnswerStatus() {
  const auto reply = StatusReply();
  for (auto b : reply) Produce(b);
  Note("status reply sent");
  rx_ = Rx::kStatusAck;
  // Without an answer by then, RunTimers gives up and goes back to idle.
  deadline_ = Now() + timing_.answerMicros;
}

void Rv22tCore::SetClock(const std::uint8_t* m) {
  const int second = m[1];
  // m[2] counts the minutes of a two-hour span: m[3] = 10 and m[2] = 90 make 10 * 2 + 1 = 21 hours
  // and 30 minutes.
  const int hour = m[3] * 2 + m[2] / 60;
  const int minute = m[2] % 60;
  // Bit 7 of m[5] is bit 8 of the day: 0x80 with m[4] = 0x10 gives 256 + 16 = 272.
  const int day = (m[5] & 0x80) << 1 | m[4];
  const int weekdayBits = m[5] & 0x7F;
  // Stays -1 unless exactly one of the seven bits is set, and the range test then refuses the
  // message.
  int weekday = -1;
  for (int i = 0; i < 7; ++i) {
    if (weekdayBits == (1 << i)) weekday = i;
  }
  // All ranges are tested before a clock field is stored, so a refused message keeps the old time,
  // house code and flags.
  if (second > 59 || m[2] > 119 || m[3] > 11 || day >= kDaysPerYear || weekday < 0) {
    Note("clock message out of range (" + HexList({m, m + 7}) + "); clock not set");
    return;
  }
  clockSet_ = true;
  // With the moment of setting, this is all CurrentClock needs to work out the time later.
  clockBaseSeconds_ = day * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  clockBaseWeekday_ = weekday;
  clockBaseAt_ = Now();
  houseCode_ = m[6] >> 4;
  clockFlags_ = m[6] & 0x07;
  char text[128];
  std::snprintf(text, sizeof text, "clock set to %s %02d:%02d:%02d, day %d; house code %c; flags %d%d%d",
                kWeekdays[weekday], hour, minute, second, day,
                HouseLetter(HouseIndexOfCode(houseCode_)), clockFlags_ >> 2 & 1, clockFlags_ >> 1 & 1,
                clockFlags_ & 1);
  Note(text);
  // Forgets the selection on both sides: what the modules hold in line_ and what Heard has
  // gathered for macros.
  if (clockFlags_ & 0x01) {
    line_.ClearAddressing();
    heardAddressed_.fill(0);
    heardFunction_.fill(true);
    Note("addressing cleared");
  }
  if (clockFlags_ & 0x02) {
    batteryLow_ = false;
    batteryResetAt_ = Now();
    Note("battery timer reset");
  }
  if (clockFlags_ & 0x04) Note("timers purged");
  // Stops the repeated requests for the time in StartUnsolicited.
  if (powerFail_) {
    powerFail_ = false;
    Note("time received after the power failure");
  }
}

// out_ must hold a byte. The quiet period starts when the byte leaves, not when it was produced.
void Rv22tCore::PopOutput() {
  out_.pop_front();
  lastSentAt_ = Now();
}

std::vector<std::uint8_t> Rv22tCore::TakeOutput() {
  std::vector<std::uint8_t> bytes(out_.begin(), out_.end());
  out_.clear();
  // An empty take leaves the time alone; otherwise a caller that asks often would keep pushing the
  // quiet period back.
  if (!bytes.empty()) lastSentAt_ = Now();
  return bytes;
}

// --------------------------------------------------------------- timers

void Rv22tCore::Tick() {
  // Timers go first, so a timeout that returns to idle can let a waiting upload start in the same
  // call.
  RunTimers();
  StartUnsolicited();
}

void Rv22tCore::RunTimers() {
  const auto now = Now();
  switch (rx_) {
    case Rx::kChunk:
      if (now - lastByteAt_ >= timing_.byteGapMicros) {
        Note("incomplete chunk dropped: " + HexList(bytes_));
        rx_ = Rx::kIdle;
      }
      break;
    case Rx::kAwaitAck:
    case Rx::kStatusAck:
      if (now >= deadline_) {
        Note(rx_ == Rx::kAwaitAck ? "no acknowledge for the chunk; chunk dropped"
                                  : "status reply not acknowledged");
        rx_ = Rx::kIdle;
      }
      break;
    case Rx::kPolling:
      // A poll has no final timeout: it is repeated until the bridge answers or starts a chunk.
      if (now - pollSentAt_ >= timing_.pollRepeatMicros) {
        Produce(kPoll);
        pollSentAt_ = now;
      }
      break;
    default:
      break;
  }
  // Runs in all receive states, as the power line goes on while the serial side waits.
  RunLine();
}

std::optional<std::int64_t> Rv22tCore::NextDeadline() const {
  std::optional<std::int64_t> next;
  auto consider = [&](std::int64_t t) { next = next ? std::min(*next, t) : t; };
  switch (rx_) {
    case Rx::kChunk:
      consider(lastByteAt_ + timing_.byteGapMicros);
      break;
    case Rx::kAwaitAck:
    case Rx::kStatusAck:
      consider(deadline_);
      break;
    case Rx::kPolling:
      consider(pollSentAt_ + timing_.pollRepeatMicros);
      break;
    default:
      break;
  }
  // RunLine starts a job when it reaches the front, so no later one has an end time yet.
  if (!lineJobs_.empty() && lineJobs_.front().started) consider(lineJobs_.front().doneAt);
  // Mirrors the conditions in StartUnsolicited; change both together, or a caller sleeping until
  // this deadline wakes too late or for nothing.
  if (rx_ == Rx::kIdle && out_.empty()) {
    const auto quietFrom = std::max(lastReceivedAt_, lastSentAt_) + timing_.quietMicros;
    if (!unsolicited_.empty()) consider(quietFrom);
    if (powerFail_) consider(std::max(quietFrom, lastPowerFailAt_ + timing_.powerFailRepeatMicros));
  }
  return next;
}

// ---------------------------------------------------------- power line

void Rv22tCore::RunLine() {
  // Loops because a job may take no time, as notices do, and then the next one can start in the
  // same call.
  while (!lineJobs_.empty()) {
    auto& job = lineJobs_.front();
    if (!job.started) {
      job.started = true;
      // Counted from reaching the front, not from queueing, so transmissions follow each other
      // without overlap.
      job.doneAt = Now() + (job.notice ? 0 : timing_.powerlineMicros);
    }
    if (Now() < job.doneAt) return;
    // Copied because the pop destroys the job, and popped before Carried, which may add further
    // jobs at the back.
    LineJob done = job;
    lineJobs_.pop_front();
    Carried(done);
  }
}

void Rv22tCore::Carried(LineJob& job) {
  if (job.notice) {
    Unsolicited notice;
    notice.notice = true;
    // The offset goes high byte first with its top bit cleared: 0x0312 becomes 03 12.
    notice.bytes = {static_cast<std::uint8_t>(job.macroOffset >> 8 & 0x7F),
                    static_cast<std::uint8_t>(job.macroOffset & 0xFF)};
    unsolicited_.push_back(notice);
    return;
  }
  const auto& frame = job.frame;
  switch (job.origin) {
    case Origin::kBridge:
      Note("power line: sent " + frame.Text());
      break;
    case Origin::kMacro:
      Note("power line: macro sent " + frame.Text());
      break;
    case Origin::kRemote:
      Note("power line: heard " + frame.Text());
      break;
    case Origin::kReply:
      Note("power line: heard reply " + frame.Text());
      break;
  }
  // Replies are not carried to the modules, so an answer draws no further answers. New ones join
  // the back of the queue and take their own time on the line.
  if (job.origin != Origin::kReply) {
    auto replies = line_.Carry(frame, [this](const std::string& text) { Note(text); });
    for (const auto& reply : replies) {
      LineJob r;
      r.frame = reply;
      r.origin = Origin::kReply;
      lineJobs_.push_back(r);
    }
  }
  // Frames sent by the bridge or by a macro are not reported back in an upload and do not trigger
  // macros themselves.
  if (job.origin == Origin::kRemote || job.origin == Origin::kReply) Heard(frame);
  if (job.origin == Origin::kBridge && rx_ == Rx::kCarrying) SendReady();
}

void Rv22tCore::Heard(const Frame& frame) {
  // Into the upload: the open buffer at the back, or a new one.
  const auto bytes = frame.UploadBytes();
  // A frame is not split between uploads: with seven data bytes in the buffer, a two-byte Dim
  // would make nine and so opens a new one.
  if (unsolicited_.empty() || unsolicited_.back().notice || unsolicited_.back().sealed ||
      unsolicited_.back().dataBytes + static_cast<int>(bytes.size()) > kMaxUploadData) {
    Unsolicited upload;
    upload.bytes = {0};
    unsolicited_.push_back(upload);
  }
  auto& upload = unsolicited_.back();
  if (frame.kind != Frame::Kind::kAddress) {
    // The bit is the position of the frame's first byte: a function after one address sets bit 1,
    // or 0x02. A dim amount or the rest of an extended code gets no bit.
    upload.bytes[0] = static_cast<std::uint8_t>(upload.bytes[0] | 1u << upload.dataBytes);
  }
  upload.bytes.insert(upload.bytes.end(), bytes.begin(), bytes.end());
  upload.dataBytes += static_cast<int>(bytes.size());

  // Stored macros: an address followed by On or Off that an initiator names.
  const auto h = frame.house;
  if (frame.kind == Frame::Kind::kAddress) {
    // The first address after a function begins a new selection, and further ones add to it: after
    // A1 and A2, an On applies to both.
    if (heardFunction_[h]) heardAddressed_[h] = 0;
    heardFunction_[h] = false;
    heardAddressed_[h] = static_cast<std::uint16_t>(heardAddressed_[h] | 1u << frame.code);
    return;
  }
  if (frame.kind != Frame::Kind::kFunction) return;
  // Set for functions other than On and Off too, so a Dim also ends the gathering. The addresses
  // are kept, so an On followed by an Off looks up macros for the same units both times.
  heardFunction_[h] = true;
  if (frame.code != kFnOn && frame.code != kFnOff) return;
  for (std::uint8_t c = 0; c < 16; ++c) {
    if (!(heardAddressed_[h] & (1u << c))) continue;
    for (int offset : memory_.MacrosFor(h, c, frame.code == kFnOn)) {
      RunMacro(offset, AddressText(h, c) + " " + std::string(FunctionName(frame.code)));
    }
  }
}

void Rv22tCore::RunMacro(int offset, const std::string& trigger) {
  char text[96];
  std::snprintf(text, sizeof text, "macro at %04X runs (trigger %s)", offset, trigger.c_str());
  Note(text);
  for (const auto& frame : memory_.MacroFrames(offset)) {
    LineJob job;
    job.frame = frame;
    job.origin = Origin::kMacro;
    lineJobs_.push_back(job);
  }
  // Queued behind the macro's own frames, so the bridge hears of the macro after they have been
  // carried.
  LineJob notice;
  notice.notice = true;
  notice.macroOffset = offset;
  lineJobs_.push_back(notice);
}

void Rv22tCore::StartUnsolicited() {
  // Waiting for out_ to empty keeps an announcement from being mixed into an answer still on its
  // way.
  if (rx_ != Rx::kIdle || !out_.empty()) return;
  const auto now = Now();
  if (now < std::max(lastReceivedAt_, lastSentAt_) + timing_.quietMicros) return;
  // Comes before uploads and notices. The state stays idle, so the bridge's clock message is taken
  // as an ordinary chunk; until then the request is repeated at the set interval.
  if (powerFail_ && now >= lastPowerFailAt_ + timing_.powerFailRepeatMicros) {
    Produce(PowerFailByte());
    lastPowerFailAt_ = now;
    Note("power-fail request: asking for the time");
    return;
  }
  if (unsolicited_.empty()) return;
  auto& front = unsolicited_.front();
  // A notice goes out without a poll and is removed at once, since no answer is awaited.
  if (front.notice) {
    Produce(kMacroNotice);
    for (auto b : front.bytes) Produce(b);
    Note("macro notice sent: 5B " + HexList(front.bytes));
    unsolicited_.pop_front();
    return;
  }
  // From here on the contents are fixed; frames heard before the bridge answers open another
  // buffer. The entry leaves the queue when it is sent.
  front.sealed = true;
  Produce(kPoll);
  pollSentAt_ = now;
  rx_ = Rx::kPolling;
}

}  // namespace rv22t
