#include "gantrel/link/engine.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "gantrel/link/port_table.h"
#include "gantrel/string_ids.h"
#include "hestara/protocol/codes.h"
#include "hestara/protocol/debug_check.h"
#include "hestara/protocol/little_endian.h"

namespace gantrel {

using hestara::CCommand;
using hestara::CPortCommand;

namespace {

constexpr int kStatusReplySize = 14;
constexpr std::uint32_t kAppStatusReply = 0xD0;
constexpr std::uint32_t kAppBlockDone = 0xD2;
constexpr std::uint32_t kAppTestText = 0xCB;
constexpr std::uint32_t kAppTestResult = 0xCA;
constexpr int kTestTextSize = 30;

// A record the transmit step can walk: 1..64 bytes, chunk ends strictly
// increasing from 0 up to the size, nothing sent yet.
bool WellFormed(const CPortCommand& r) {
  if (r.iSize < 1 || r.iSize > hestara::kMaxTransmission || r.iPos != 0 || r.iChunk != 0) return false;
  if (r.iChunkEnd[0] != 0) return false;
  for (int k = 1; k < hestara::kMaxChunks; ++k) {
    if (r.iChunkEnd[k] <= r.iChunkEnd[k - 1]) return false;
    if (r.iChunkEnd[k] == r.iSize) return true;
    if (r.iChunkEnd[k] > r.iSize) return false;
  }
  return false;
}

}  // namespace

CLinkEngine::CLinkEngine(LinkTrace& trace, const LinkConnections& connections, CPortTable& portTable,
                         IEngineHost& host, int iTimeoutReload)
    : trace_(trace), connections_(connections), portTable_(portTable), host_(host), iTimeoutReload_(iTimeoutReload) {}

void CLinkEngine::Reset() {
  for (auto& t : timeouts_) {
    t.bArmed = false;
    t.iCounter = iTimeoutReload_;
  }
  iState_ = kStateIdle;
  bExpected_ = 0;
  bPos_ = 0;
  bBlockTransfer_ = 0;
  bStatusAckOwed_ = false;
}

void CLinkEngine::RestartLine() {
  Reset();
  // A head whose last 0x55 has come is removed by the next transmit step;
  // sending it again would repeat it on the power line.
  if (!queue_.empty() && !queue_.front()->Complete()) Rewind();
}

void CLinkEngine::Arm(TimeoutId id) {
  // In this order: a tick that sees the flag armed also sees it fresh.
  timeouts_[id].iCounter = iTimeoutReload_;
  timeouts_[id].bFresh = true;
  timeouts_[id].bArmed = true;
  host_.TimeoutArmed();  // the tick may sleep: it counts every millisecond from now
}

bool CLinkEngine::Tick(std::uint32_t elapsedMs) {
  bool expired = false;
  for (auto& t : timeouts_) {
    if (!t.bArmed.load()) continue;
    // A time-out armed since the previous tick has seen one millisecond of
    // it, however long the tick slept before.
    const int charge = t.bFresh.exchange(false) ? 1 : static_cast<int>(std::min<std::uint32_t>(elapsedMs, 1u << 30));
    const int before = t.iCounter.fetch_sub(charge);
    if (before > 0 && before - charge <= 0) expired = true;
  }
  return expired;
}

bool CLinkEngine::Counting() const {
  for (const auto& t : timeouts_) {
    if (t.bArmed.load() && t.iCounter.load() > 0) return true;
  }
  return false;
}

void CLinkEngine::ExpireTimeouts() {
  auto expired = [this](TimeoutId id) {
    auto& t = timeouts_[id];
    if (!t.bArmed.load() || t.iCounter.load() > 0) return false;
    t.bArmed = false;
    return true;
  };
  if (expired(kTimeoutReceive)) {
    trace_.Line(ids::kReceiveTimeout);  // "Receive message timeout"
    iState_ = kStateIdle;
    bStatusAckOwed_ = false;
  }
  if (expired(kTimeoutReady)) {
    trace_.Line(ids::kReadyTimeout);  // "Ready message timeout"
    iState_ = kStateIdle;
  }
  if (expired(kTimeoutChecksum)) {
    trace_.Line(ids::kChecksumTimeout);  // "Checksum message timeout"
    iState_ = kStateIdle;
    if (!queue_.empty() && queue_.front()->iKind == hestara::kindBlock) pUnansweredBlock_ = queue_.front().get();
    if (portTable_.bComTest.exchange(false)) portTable_.SetTested(iPort_, false);
    bBlockTransfer_ = 0;
  }
}

void CLinkEngine::Produce(OutputMailbox& out, std::uint8_t byte) {
  out.byte = byte;
  out.bReady = true;
}

void CLinkEngine::Rewind() {
  if (queue_.empty()) return;
  if (queue_.front().get() == pUnansweredBlock_) pUnansweredBlock_ = nullptr;  // sent again whole
  queue_.front()->iPos = 0;
  queue_.front()->iChunk = 0;
}

void CLinkEngine::ProcessCommsByte(const std::uint8_t* pbReceived, OutputMailbox& out, bool bWriterIdle,
                                   bool bCalledByWriter) {
  const bool bCanProduce = bWriterIdle || bCalledByWriter;
  bInCall_ = true;
  bQueuedInCall_ = false;

  ExpireTimeouts();
  out.bReady = false;

  if (pbReceived) {
    const std::uint8_t x = *pbReceived;
    trace_.Format(ids::kRev, static_cast<unsigned>(x));  // "Input Thread: Rev %02X"
    switch (iState_) {
      case kStateIdle:
        HandleIdle(x, out, bCanProduce);
        break;
      case kStatePollAnswered:
        HandlePollAnswered(x, out, bCanProduce);
        break;
      case kStateReadingUpload:
        HandleUploadByte(x);
        break;
      case kStateWaitChecksum:
        HandleChecksum(x, out, bCanProduce);
        break;
      case kStateWaitReady:
        HandleReady(x);
        break;
      case kStateMacroNotice:
        bBuffer_[bPos_++] = x;
        if (bPos_ >= 2) {
          Disarm(kTimeoutReceive);
          iState_ = kStateIdle;
          if (connections_.macros) connections_.macros->PlayEEPROM(bBuffer_);
        }
        break;
      case kStateStatusReply:
        HandleStatusByte(x, out, bCanProduce);
        break;
      default:  // 6 and 7: the byte is only traced
        break;
    }
  }

  DeferredReplies(out, bCanProduce);

  if (iState_ == kStateIdle && !out.bReady && !bQueuedInCall_ && bCanProduce) TransmitStep(out);
  bInCall_ = false;
}

void CLinkEngine::HandleIdle(std::uint8_t x, OutputMailbox& out, bool bCanProduce) {
  switch (x) {
    case hestara::kPoll:
      Rewind();
      if (bCanProduce) {
        Produce(out, hestara::kPollAnswer);
        Arm(kTimeoutReceive);
        iState_ = kStatePollAnswered;
      } else {
        iState_ = kStatePollDeferred;
      }
      break;
    case hestara::kReady:
      Rewind();
      break;
    case hestara::kMacroNotice:
      bExpected_ = 2;
      bPos_ = 0;
      Arm(kTimeoutReceive);  // a lost second byte must not swallow the next poll
      iState_ = kStateMacroNotice;
      break;
    case hestara::kPowerFail:
      Rewind();
      if (bCanProduce && !bBlockTransfer_) {
        trace_.Line(ids::kPowerFailRequest);  // "Input Thread: Power-fail macro download request"
        bBlockTransfer_ = 1;
        host_.PostTimeChange();
      }
      break;
    default:
      break;
  }
}

void CLinkEngine::HandlePollAnswered(std::uint8_t x, OutputMailbox& out, bool bCanProduce) {
  if (x != hestara::kPoll) {
    bExpected_ = x;  // the number of bytes that follow
    bPos_ = 0;
    iState_ = kStateReadingUpload;
    return;
  }
  // The interface repeats its poll until it sees the answer. While the 0xC3
  // is still being written, this poll was sent before the answer reached the
  // line: the answer on its way is its answer, and the length comes next. A
  // second 0xC3 would reach the interface in the middle of its upload.
  if (!bCanProduce) return;
  // Polled again after the answer went out: the interface missed it.
  iState_ = kStateIdle;
  HandleIdle(x, out, bCanProduce);
}

void CLinkEngine::HandleUploadByte(std::uint8_t x) {
  bBuffer_[bPos_] = x;
  ++bPos_;
  trace_.Format(ids::kRevOf, static_cast<int>(bPos_), static_cast<int>(bExpected_));  // "Input Thread: Rev %d of %d bytes"
  if (bPos_ != bExpected_) return;

  Disarm(kTimeoutReceive);
  iState_ = kStateIdle;
  if (connections_.decoder) {
    std::uint8_t upload[257];
    upload[0] = bExpected_;
    const int n = bExpected_ == 0 ? 256 : bExpected_;
    std::memcpy(upload + 1, bBuffer_, static_cast<std::size_t>(n));
    connections_.decoder->ParseCode(upload);  // queues what it asks for itself
  }
}

void CLinkEngine::HandleStatusByte(std::uint8_t x, OutputMailbox& out, bool bCanProduce) {
  if (bStatusAckOwed_) return;  // complete; only its acknowledgement is left
  bBuffer_[bPos_] = x;
  ++bPos_;
  trace_.Format(ids::kRevOf, static_cast<int>(bPos_), kStatusReplySize);
  if (bPos_ < kStatusReplySize) return;

  Disarm(kTimeoutReceive);
  if (connections_.clientAdvise) connections_.clientAdvise->InterfaceStatus(bBuffer_);
  SendAppData(kAppStatusReply, bBuffer_, kStatusReplySize);
  if (connections_.statusTable) connections_.statusTable->InterfaceStatus(bBuffer_);
  if (bCanProduce) {
    Produce(out, hestara::kPcAck);
    iState_ = kStateIdle;
  } else {
    bStatusAckOwed_ = true;  // sent as soon as the writer is idle
  }
}

void CLinkEngine::HandleChecksum(std::uint8_t x, OutputMailbox& out, bool bCanProduce) {
  Disarm(kTimeoutChecksum);
  trace_.Format(ids::kChecksumReceived, static_cast<unsigned>(x));           // "Checksum received: %02X"
  trace_.Format(ids::kChecksumExpected, static_cast<unsigned>(bCheckSum_));  // "Checksum expected: %02X"
  trace_.Separator();
  if (x != bCheckSum_) {
    Rewind();
    trace_.Line(ids::kChecksumMismatch);  // "Checksum did not match..."
    iState_ = kStateIdle;
    return;
  }
  if (portTable_.bComTest.load()) {
    std::uint8_t text[kTestTextSize] = {};
    const auto ack = trace_.Get(ids::kAckReceived);  // "Acknowledge received..."
    std::memcpy(text, ack.data(), std::min<std::size_t>(ack.size(), kTestTextSize - 1));
    SendAppData(kAppTestText, text, kTestTextSize);
    SendAppValue(kAppTestResult, 0x1FFFF);
    portTable_.SetTested(iPort_, true);
    portTable_.bComTest = false;
  }
  if (bCanProduce) {
    Produce(out, hestara::kPcAck);
    trace_.Line(ids::kSendingPcAck);  // "Output thread: Sending PC_ACK"
    trace_.Separator();
    Arm(kTimeoutReady);
    iState_ = kStateWaitReady;
  } else {
    iState_ = kStateAckDeferred;
  }
}

void CLinkEngine::HandleReady(std::uint8_t x) {
  Disarm(kTimeoutReady);
  if (x != hestara::kReady) {
    trace_.Line(ids::kNoInterfaceReady);  // "Error: Interface Ready is not received"
    Rewind();
  }
  iState_ = kStateIdle;
}

void CLinkEngine::DeferredReplies(OutputMailbox& out, bool bCanProduce) {
  if (!bCanProduce || out.bReady) return;
  if (iState_ == kStatePollDeferred) {
    Produce(out, hestara::kPollAnswer);
    Arm(kTimeoutReceive);
    iState_ = kStatePollAnswered;
  } else if (iState_ == kStateAckDeferred) {
    Produce(out, hestara::kPcAck);
    Arm(kTimeoutReady);
    iState_ = kStateWaitReady;
  } else if (iState_ == kStateStatusReply && bStatusAckOwed_) {
    Produce(out, hestara::kPcAck);
    bStatusAckOwed_ = false;
    iState_ = kStateIdle;
  }
}

void CLinkEngine::TransmitStep(OutputMailbox& out) {
  while (!queue_.empty()) {
    CPortCommand& head = *queue_.front();
    if (head.Complete()) {
      if (head.iKind == hestara::kindBlock) {
        if (&head != pUnansweredBlock_) {
          SendAppValue(kAppBlockDone, 1);
        } else {
          ++iBlocksGivenUp_;
        }
        bBlockTransfer_ = 0;  // as a completed clock does: a later power failure gets its clock
      }
      if (head.iKind == hestara::kindClock && bBlockTransfer_) {
        trace_.Line(ids::kClockSet);  // "Output Thread: Set clock successfully"
        trace_.Separator();
        bBlockTransfer_ = 0;
      }
      if (&head == pUnansweredBlock_) pUnansweredBlock_ = nullptr;
      queue_.pop_front();
      continue;
    }
    if (head.iPos == head.iChunkEnd[head.iChunk]) ++head.iChunk;
    Produce(out, head.pbData[head.iPos]);
    ++head.iPos;
    if (head.iPos == head.iChunkEnd[head.iChunk]) EndOfChunk(head);
    return;
  }
}

void CLinkEngine::EndOfChunk(CPortCommand& head) {
  if (head.iKind == hestara::kindStatus) {
    iState_ = kStateStatusReply;
    bExpected_ = kStatusReplySize;
    bPos_ = 0;
    bStatusAckOwed_ = false;
    Arm(kTimeoutReceive);
    return;
  }
  const int begin = head.iChunkEnd[head.iChunk - 1];
  const int end = head.iChunkEnd[head.iChunk];
  const bool omitFirst = (head.iKind == hestara::kindClock || head.iKind == hestara::kindBlock) && head.iChunk == 1;
  if (omitFirst) bBlockTransfer_ = 1;
  unsigned sum = 0;
  std::string line;
  for (int i = begin; i < end; ++i) {
    if (!(omitFirst && i == begin)) sum += head.pbData[i];
    static const char kHex[] = "0123456789ABCDEF";
    line += kHex[head.pbData[i] >> 4];
    line += kHex[head.pbData[i] & 0x0F];
    line += ' ';
  }
  if (omitFirst) trace_.Line(ids::kFirstByteOmitted);  // "First Byte Omitted for Checksum..."
  trace_.Text(line);
  trace_.Separator();
  bCheckSum_ = static_cast<std::uint8_t>(sum & 0xFF);
  Arm(kTimeoutChecksum);
  iState_ = kStateWaitChecksum;
}

bool CLinkEngine::AppendRequest(const CCommand& request) {
  auto record = std::make_unique<CPortCommand>();
  if (!record->BuildFrom(request, connections_.eventLog)) return false;
  Append(std::move(record));
  return true;
}

void CLinkEngine::Append(std::unique_ptr<CPortCommand> record) {
  if (!record || !hestara::DebugCheck(WellFormed(*record), "WellFormed(record)")) return;
  queue_.push_back(std::move(record));
  if (bInCall_) bQueuedInCall_ = true;
  host_.SetCommandRts();
}

void CLinkEngine::PushFront(std::unique_ptr<CPortCommand> record) {
  if (!record || !hestara::DebugCheck(WellFormed(*record), "WellFormed(record)")) return;
  queue_.push_front(std::move(record));
  if (bInCall_) bQueuedInCall_ = true;
  host_.SetCommandRts();
}

void CLinkEngine::DropQueue() {
  queue_.clear();
  pUnansweredBlock_ = nullptr;
}

void CLinkEngine::SendAppData(std::uint32_t id, const std::uint8_t* bytes, std::uint32_t size) {
  if (connections_.appData) connections_.appData->SendAppData(id, bytes, size);
}

void CLinkEngine::SendAppValue(std::uint32_t id, std::uint32_t value) {
  const auto bytes = hestara::PackLittleEndian32(value);
  SendAppData(id, bytes.data(), 4);
}

}  // namespace gantrel
