#pragma once
// The protocol engine: one state machine for everything on the line. It sends
// the head of the command queue chunk by chunk with the interface's checksum
// handshake, answers the interface's polls, power-fail requests and macro
// notices, collects uploads and the status reply, and hands them over.
//
// Everything here runs under the link's port lock, except Tick() and
// Counting(), which the tick calls without it (the time-out counters are
// atomic).
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>

#include "gantrel/link/link_connections.h"
#include "gantrel/link/link_trace.h"
#include "hestara/protocol/command.h"

namespace gantrel {

class CPortTable;

// The engine's one output byte per call.
struct OutputMailbox {
  std::uint8_t byte = 0;
  bool bReady = false;
};

// What the engine asks of the link it runs in.
class IEngineHost {
 public:
  virtual ~IEngineHost() = default;
  // Wakes the output thread (the Command RTS event).
  virtual void SetCommandRts() = 0;
  // Posts the time change to the notification window (power-fail request).
  virtual void PostTimeChange() = 0;
  // A time-out was armed: the tick must count every millisecond from now.
  virtual void TimeoutArmed() {}
};

enum EngineState : int {
  kStateIdle = 0,
  kStatePollAnswered = 1,
  kStateReadingUpload = 2,
  kStateWaitChecksum = 3,
  kStateWaitReady = 4,
  kStateMacroNotice = 5,
  kStatePollDeferred = 6,
  kStateAckDeferred = 7,
  kStateStatusReply = 8,
};

enum TimeoutId : int { kTimeoutReceive = 0, kTimeoutReady = 1, kTimeoutChecksum = 2 };

class CLinkEngine {
 public:
  CLinkEngine(LinkTrace& trace, const LinkConnections& connections, CPortTable& portTable,
              IEngineHost& host, int iTimeoutReload);

  // One engine call. pbReceived: the byte read, or null (a call of the output
  // thread, or after a failed read). bWriterIdle: the output thread has no byte
  // pending and is not writing. bCalledByWriter: the call runs on the output
  // thread. A byte produced is left in out (out.bReady).
  void ProcessCommsByte(const std::uint8_t* pbReceived, OutputMailbox& out, bool bWriterIdle,
                        bool bCalledByWriter);

  // The tick: counts the armed time-outs down by the milliseconds elapsed
  // since the previous tick (a time-out armed since then by 1). True when one
  // reached 0.
  bool Tick(std::uint32_t elapsedMs = 1);
  // An armed time-out is still counting: the tick is needed every millisecond.
  bool Counting() const;

  // The command queue.
  bool AppendRequest(const hestara::CCommand& request);  // false: nothing to send
  void Append(std::unique_ptr<hestara::CPortCommand> record);
  void PushFront(std::unique_ptr<hestara::CPortCommand> record);
  void DropQueue();
  std::size_t QueueSize() const { return queue_.size(); }
  const hestara::CPortCommand* Head() const { return queue_.empty() ? nullptr : queue_.front().get(); }

  // State 0, receive counters 0, time-outs disarmed, block-transfer flag clear.
  void Reset();
  // The line went away (or came back): Reset(), and the head command, unless
  // already carried out, is sent again from its first byte. The queue stays.
  void RestartLine();
  void SetPortNumber(int iPort) { iPort_ = iPort; }
  int PortNumber() const { return iPort_; }

  int State() const { return iState_; }
  bool BlockTransfer() const { return bBlockTransfer_ != 0; }
  std::uint8_t CheckSum() const { return bCheckSum_; }
  bool Armed(TimeoutId id) const { return timeouts_[id].bArmed.load(); }
  // Memory blocks removed unannounced because their checksum never came.
  int BlocksGivenUp() const { return iBlocksGivenUp_; }

 private:
  struct Timeout {
    std::atomic<int> iCounter{0};
    std::atomic<bool> bArmed{false};
    std::atomic<bool> bFresh{false};  // armed since the previous tick
  };

  void Arm(TimeoutId id);
  void Disarm(TimeoutId id) { timeouts_[id].bArmed = false; }
  void ExpireTimeouts();
  void Produce(OutputMailbox& out, std::uint8_t byte);
  void Rewind();
  void HandleIdle(std::uint8_t x, OutputMailbox& out, bool bCanProduce);
  void HandlePollAnswered(std::uint8_t x, OutputMailbox& out, bool bCanProduce);
  void HandleChecksum(std::uint8_t x, OutputMailbox& out, bool bCanProduce);
  void HandleReady(std::uint8_t x);
  void HandleUploadByte(std::uint8_t x);
  void HandleStatusByte(std::uint8_t x, OutputMailbox& out, bool bCanProduce);
  void DeferredReplies(OutputMailbox& out, bool bCanProduce);
  void TransmitStep(OutputMailbox& out);
  void EndOfChunk(hestara::CPortCommand& head);
  void SendAppData(std::uint32_t id, const std::uint8_t* bytes, std::uint32_t size);
  void SendAppValue(std::uint32_t id, std::uint32_t value);

  LinkTrace& trace_;
  const LinkConnections& connections_;
  CPortTable& portTable_;
  IEngineHost& host_;
  const int iTimeoutReload_;

  std::deque<std::unique_ptr<hestara::CPortCommand>> queue_;
  int iState_ = kStateIdle;
  std::uint8_t bCheckSum_ = 0;
  std::uint8_t bBlockTransfer_ = 0;
  std::uint8_t bBuffer_[256] = {};
  std::uint8_t bExpected_ = 0;
  std::uint8_t bPos_ = 0;
  bool bStatusAckOwed_ = false;  // the status reply is complete, its 0x00 waits for the writer
  // A memory block whose checksum never came: the interface did not store it,
  // so its removal is not announced as a completed block.
  const hestara::CPortCommand* pUnansweredBlock_ = nullptr;
  int iBlocksGivenUp_ = 0;
  bool bInCall_ = false;
  bool bQueuedInCall_ = false;
  std::atomic<int> iPort_{0};
  Timeout timeouts_[3];
};

}  // namespace gantrel
