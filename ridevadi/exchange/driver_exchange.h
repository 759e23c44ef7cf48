#pragma once
// The comms driver's exchange with the interface: the shared block
// tagDRVDATA, the bytes the bridge sends (code 4), the block it reads and
// writes (codes 5 and 6), and every byte of the line, as one state machine.
//
// Contract: no threads, no locks, no operating-system calls and no clock of
// its own. The driver program calls it from one thread at a time (or under
// one lock of its own) and hands in the time with every input. Each input
// returns what is to be done, in order: the next byte to write to the line,
// the notifications to post to the registered window (wParam 1) and the trace
// lines. Nothing is left in shared records for the caller to fetch later.
//
// The line's pace: at most one byte is handed out at a time. The caller
// writes it and reports the end of the write with WriteCompleted, which hands
// out the next. An expectation (the checksum after the bridge's bytes, the
// 0x55 after its 0x00, the status reply after its request, the length after
// its 0xC3) counts only bytes received after the end of the write that left
// nothing more to write: a block written before its bytes have gone out does
// not turn an earlier byte into its answer.
//
// Reactions by state (docs/driver.md, "The driver's exchange"):
//   bTransmitFlags 1: a byte equal to bCheckSum sets 2.
//   bTransmitFlags 2: 0x55 sets 4.
//   bReceivedFlags 8: the 14 bytes fill bBuffer, bPos 14, flag 16, and the
//                     driver itself sends the 0x00 the interface waits for.
//   both 0:           0x5A sets 1; 0x5B and two bytes set 4; 0xA5 sets 32;
//                     0xA6 sets 33.
//   bReceivedFlags 1: the length and that many bytes fill bBuffer (length
//                     first, bPos = length + 1) and set 2; 0x5A in place of the
//                     length is the poll repeated (posted again once the
//                     bridge has answered); a length of 0 or 255 is refused;
//                     500 ms without the next byte drops the upload, the flag
//                     stays 1 and nothing is posted.
//   any other byte:   a stray, traced and kept at bBuffer[bPos] without
//                     counting; posted once while the flags ask nothing of the
//                     bridge (bTransmitFlags 0 or 1, bReceivedFlags 0 or 8).
// A notification is never posted while the flag it would make the bridge act
// on is the one of the last notification and the bridge has not answered it
// yet (by a write, for 2 and 1, or by a block write): it would answer twice.
// Nothing is ever written past bBuffer. With bInformOffset not 0 (reflection
// mode) one received byte is dropped as the echo of every byte written.
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hestara/protocol/driver_data.h"

namespace ridevadi {

// What one input asks of the driver program, in order.
struct ExchangeResult {
  bool bOk = true;                     // the device call succeeded (codes 4 and 6)
  std::optional<std::uint8_t> write;   // write this byte to the line now
  int iPosts = 0;                      // notifications to post to the registered window
  std::vector<std::string> notes;      // trace lines ("# " lines of the trace), oldest first
};

// What is being collected from the line.
enum class Collecting {
  kNothing,
  kLength,       // bReceivedFlags 1: the upload's length byte
  kUpload,       // the upload's bytes after the length
  kMacroNotice,  // the two bytes after 0x5B
  kStatusReply,  // bReceivedFlags 8: the 14 bytes of the status reply
};

// Times of the exchange, in milliseconds.
inline constexpr std::int64_t kByteGapMs = 500;   // an upload's next byte must come within this
inline constexpr std::size_t kMaxSendBytes = 256; // bytes of one code 4
inline constexpr std::size_t kMaxPendingBytes = 4096;  // bytes waiting for the line
inline constexpr int kStatusReplyBytes = 14;

class CDriverExchange {
 public:
  // The block starts zeroed with the given model (the setting "Interface").
  explicit CDriverExchange(std::uint8_t bInterface = hestara::kModelRV22T);

  // --- the device calls ---
  // Code 4: the bytes go out in order after those queued before. Fails (and
  // queues nothing) for 0 bytes, more than kMaxSendBytes, or when more than
  // kMaxPendingBytes would wait.
  ExchangeResult SendBytes(std::span<const std::uint8_t> bytes, std::int64_t nowMs);
  // Code 5: the block as 262 bytes.
  std::array<std::uint8_t, hestara::kDrvDataSize> ReadBlock() const;
  // Code 6: the bridge's flags, bPos, bCheckSum, bInterface and bInformOffset
  // take effect at once (bBuffer stays the driver's). Fails and changes
  // nothing when the size is not 262 or a flag holds a value the bridge never
  // sets: bTransmitFlags other than 0 or 1, bReceivedFlags other than 0, 1, 8,
  // 32 or 33 (1, 32 and 33 are what the bridge's receive time-out writes when
  // it finds a poll or a time request kept at bBuffer[bPos]).
  ExchangeResult WriteBlock(std::span<const std::uint8_t> bytes, std::int64_t nowMs);
  // A handle was opened: reflection is off until a block turns it on again.
  ExchangeResult HandleOpened();

  // --- the line ---
  ExchangeResult ByteReceived(std::uint8_t byte, std::int64_t nowMs);
  // The byte handed out last has been written. Report it when the write
  // returns, before the bytes read after it.
  ExchangeResult WriteCompleted(std::int64_t nowMs);
  // Time has moved on: an upload whose next byte is overdue is dropped. Call
  // it only when the line has had nothing to read up to nowMs: a byte already
  // waiting has come in time, however late it is read.
  ExchangeResult Advance(std::int64_t nowMs);
  // When Advance has something to do, if anything waits for time.
  std::optional<std::int64_t> NextDeadline() const;
  // The line went away: bytes not yet written are dropped, collections end,
  // the block stays as it is.
  ExchangeResult LineLost();

  // --- state, for the driver's status and for tests ---
  const hestara::tagDRVDATA& Data() const { return data_; }
  Collecting WhatIsCollected() const { return collecting_; }
  bool Writing() const { return bWriting_; }
  std::size_t PendingBytes() const { return pending_.size(); }
  int EchoesOwed() const { return iEchoesOwed_; }

  // Whether a block written by the bridge holds only flag values it sets.
  static bool BridgeMaySet(const hestara::tagDRVDATA& block);
  // The flag a notification makes the bridge act on (the first it tests:
  // bTransmitFlags 2, 4, then bReceivedFlags 1, 2, 4, 16, 32, 33), as
  // 0x100 | bTransmitFlags or bReceivedFlags; 0 when the block asks nothing.
  static int BridgeCase(std::uint8_t bTransmitFlags, std::uint8_t bReceivedFlags);

 private:
  // One handler per state of the line.
  void HandleIdle(std::uint8_t x, ExchangeResult& r);          // both flags 0
  void HandleChecksum(std::uint8_t x, ExchangeResult& r);      // bTransmitFlags 1
  void HandleReady(std::uint8_t x, ExchangeResult& r);         // bTransmitFlags 2
  void HandleStatusReply(std::uint8_t x, ExchangeResult& r);   // bReceivedFlags 8
  void HandleLength(std::uint8_t x, ExchangeResult& r);        // bReceivedFlags 1
  void HandleUploadByte(std::uint8_t x, ExchangeResult& r);    // collecting an upload
  void HandleMacroByte(std::uint8_t x, ExchangeResult& r);     // collecting a macro notice
  void HandleStray(std::uint8_t x, ExchangeResult& r);         // none of these

  void SetTransmitFlags(std::uint8_t value, const std::string& why, ExchangeResult& r);
  void SetReceivedFlags(std::uint8_t value, const std::string& why, ExchangeResult& r);
  void Post(ExchangeResult& r);
  void Queue(std::uint8_t byte);
  void HandOut(ExchangeResult& r);
  void Expect(Collecting what);
  void EndCollecting() {
    collecting_ = Collecting::kNothing;
    deadline_.reset();
  }
  bool Armed() const { return !bAwaitWriteEnd_; }

  hestara::tagDRVDATA data_;
  std::deque<std::uint8_t> pending_;  // bytes waiting for the line, oldest first
  bool bWriting_ = false;
  int iEchoesOwed_ = 0;
  // The current expectation waits for the end of a write.
  bool bAwaitWriteEnd_ = false;
  // The flag the bridge handles first at the last notification (or that it
  // wrote itself), and whether it has answered it since.
  int iLastCase_ = 0;
  bool bAnswered_ = true;
  Collecting collecting_ = Collecting::kNothing;
  int iCollected_ = 0;         // bytes of the current collection in bBuffer
  int iExpected_ = 0;          // bytes the collection needs in all
  std::optional<std::int64_t> deadline_;  // the collection's next byte is due
  std::int64_t nowMs_ = 0;                // the time of the input being handled
};

}  // namespace ridevadi
