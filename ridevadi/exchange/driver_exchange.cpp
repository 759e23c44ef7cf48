/*
 * Runs the exchange between bridge and interface by matching each received byte against the flags
 * in data_ and the collection under way. Device calls queue bytes or change the block;
 * ByteReceived picks one handler, which may fill bBuffer, change a flag and ask for a notification
 * through Post. Bytes to send pass through pending_ and leave one by one: HandOut releases one,
 * and WriteCompleted must be called before the next can go. That same call arms the pending
 * expectation and starts its time-out, which Advance later enforces. Results travel back in the
 * returned ExchangeResult, while state between inputs stays in the members.
 */
#include "ridevadi/exchange/driver_exchange.h"

#include <cstdio>

#include "hestara/protocol/codes.h"

namespace ridevadi {

using hestara::tagDRVDATA;

namespace {

// The four bytes hold two digits and the terminating zero; 10 gives "0A".
std::string Hex2(std::uint8_t b) {
  char t[4];
  std::snprintf(t, sizeof t, "%02X", b);
  return t;
}

std::string FlagChange(const char* field, std::uint8_t from, std::uint8_t to, const std::string& why) {
  return std::string(field) + " " + std::to_string(from) + " -> " + std::to_string(to) + " (" + why + ")";
}

}  // namespace

CDriverExchange::CDriverExchange(std::uint8_t bInterface) { data_.bInterface = bInterface; }

// Values that the driver itself sets, such as bTransmitFlags 2 or bReceivedFlags 16, are refused.
// A block read in such a state therefore cannot be written back unchanged; the bridge has to put
// its own flags in first.
bool CDriverExchange::BridgeMaySet(const tagDRVDATA& block) {
  const auto tx = block.bTransmitFlags;
  const auto rx = block.bReceivedFlags;
  const bool txOk = tx == hestara::kTxIdle || tx == hestara::kTxStarted;
  const bool rxOk = rx == hestara::kRxIdle || rx == hestara::kRxPoll || rx == hestara::kRxStatusRequested ||
                    rx == hestara::kRxTimeRequest || rx == hestara::kRxTimeRequestRp20;
  return txOk && rxOk;
}

// The 0x100 bit keeps equal values of the two flags apart: bTransmitFlags 2 gives 0x102,
// bReceivedFlags 2 gives 2. bReceivedFlags 8 falls to the default because it waits for the
// interface, not for the bridge.
int CDriverExchange::BridgeCase(std::uint8_t tx, std::uint8_t rx) {
  if (tx == hestara::kTxChecksumMatched || tx == hestara::kTxReady) return 0x100 | tx;
  switch (rx) {
    case hestara::kRxPoll:
    case hestara::kRxUpload:
    case hestara::kRxMacroBlock:
    case hestara::kRxStatusReply:
    case hestara::kRxTimeRequest:
    case hestara::kRxTimeRequestRp20:
      return rx;
    default:
      return 0;
  }
}

// ------------------------------------------------------------ device calls

ExchangeResult CDriverExchange::SendBytes(std::span<const std::uint8_t> bytes, std::int64_t) {
  ExchangeResult r;
  // Checked before anything is queued, so a send is taken whole or not at all. With 4000 bytes
  // waiting, 96 more are accepted and 97 are refused.
  if (bytes.empty() || bytes.size() > kMaxSendBytes || pending_.size() + bytes.size() > kMaxPendingBytes) {
    r.bOk = false;
    r.notes.push_back("send of " + std::to_string(bytes.size()) + " bytes refused (" +
                      std::to_string(pending_.size()) + " waiting)");
    return r;
  }
  for (auto b : bytes) Queue(b);
  // Gives out a byte only if no write is under way; otherwise the new bytes wait for
  // WriteCompleted.
  HandOut(r);
  return r;
}

std::array<std::uint8_t, hestara::kDrvDataSize> CDriverExchange::ReadBlock() const {
  return hestara::PackDriverData(data_);
}

ExchangeResult CDriverExchange::WriteBlock(std::span<const std::uint8_t> bytes, std::int64_t) {
  ExchangeResult r;
  const auto block = hestara::UnpackDriverData(bytes);
  if (!block) {
    r.bOk = false;
    r.notes.push_back("block write refused: " + std::to_string(bytes.size()) + " bytes");
    return r;
  }
  if (!BridgeMaySet(*block)) {
    r.bOk = false;
    r.notes.push_back("block write refused: bTransmitFlags " + std::to_string(block->bTransmitFlags) +
                      " bReceivedFlags " + std::to_string(block->bReceivedFlags));
    return r;
  }
  // Kept before the flags are overwritten, to tell a poll written anew from one that was already
  // set during an upload.
  const std::uint8_t rxBefore = data_.bReceivedFlags;
  // bBuffer is left out of the copy, since a collection may be partly stored there.
  data_.bTransmitFlags = block->bTransmitFlags;
  data_.bReceivedFlags = block->bReceivedFlags;
  data_.bCheckSum = block->bCheckSum;
  data_.bPos = block->bPos;
  data_.bInterface = block->bInterface;
  data_.bInformOffset = block->bInformOffset;
  r.notes.push_back("block written: bTransmitFlags " + std::to_string(data_.bTransmitFlags) + " bReceivedFlags " +
                    std::to_string(data_.bReceivedFlags) + " bCheckSum " + Hex2(data_.bCheckSum) + " bPos " +
                    std::to_string(data_.bPos) + " bInterface " + std::to_string(data_.bInterface) +
                    " bInformOffset " + std::to_string(data_.bInformOffset));

  bool expectation = false;
  // The checksum is a single byte with no time-out, so it needs no collection of its own, only the
  // wait for the end of the write.
  if (data_.bTransmitFlags == hestara::kTxStarted) expectation = true;
  switch (data_.bReceivedFlags) {
    case hestara::kRxStatusRequested:
      // A new request (or its retry): the reply after its write counts.
      Expect(Collecting::kStatusReply);
      expectation = true;
      break;
    case hestara::kRxPoll:
      // The bridge found a poll kept at bBuffer[bPos]: its 0xC3 is coming.
      if (!(rxBefore == hestara::kRxPoll && collecting_ == Collecting::kUpload)) {
        // An upload already past its length byte is left running; in any other case the length is
        // awaited afresh. The wait is set here and not through expectation, so the byte at
        // bBuffer[bPos] is not zeroed.
        Expect(Collecting::kLength);
        bAwaitWriteEnd_ = true;
      }
      break;
    default:
      break;
  }
  // A collection goes on only while the block carries its flag: the bridge's
  // word wins.
  const bool keep = (collecting_ == Collecting::kLength || collecting_ == Collecting::kUpload)
                        ? data_.bReceivedFlags == hestara::kRxPoll
                    : collecting_ == Collecting::kStatusReply ? data_.bReceivedFlags == hestara::kRxStatusRequested
                    : collecting_ == Collecting::kMacroNotice
                        ? data_.bTransmitFlags == hestara::kTxIdle && data_.bReceivedFlags == hestara::kRxIdle
                        : true;
  // For example, a status reply with 5 of its 14 bytes in is abandoned when the block arrives with
  // bReceivedFlags 0.
  if (!keep) {
    r.notes.push_back("collection given up by the bridge");
    EndCollecting();
  }
  // What the bridge writes it has handled, or (1, 32, 33 from its receive
  // time-out) posts to itself.
  iLastCase_ = BridgeCase(data_.bTransmitFlags, data_.bReceivedFlags);
  // A block written with bReceivedFlags 1 leaves case 1 unanswered, so Post holds back a repeated
  // poll until the bridge's bytes have gone out.
  bAnswered_ = iLastCase_ == 0;
  if (expectation) {
    bAwaitWriteEnd_ = true;
    // A stray kept for an earlier exchange must not answer this one's time-out.
    data_.bBuffer[data_.bPos] = 0;
  }
  return r;
}

ExchangeResult CDriverExchange::HandleOpened() {
  ExchangeResult r;
  if (data_.bInformOffset != 0) r.notes.push_back("reflection off: a handle was opened");
  // Echoes already owed stay counted, because they belong to bytes handed out while reflection was
  // on.
  data_.bInformOffset = 0;
  return r;
}

// ---------------------------------------------------------------- the line

ExchangeResult CDriverExchange::ByteReceived(std::uint8_t x, std::int64_t nowMs) {
  ExchangeResult r;
  nowMs_ = nowMs;
  // Echoes are matched by count, not by value, and before everything else, so that an echo cannot
  // end up in a collection or pass for a checksum.
  if (iEchoesOwed_ > 0) {
    --iEchoesOwed_;
    r.notes.push_back("echo " + Hex2(x) + " dropped");
    return r;
  }
  // A collection under way takes the byte whatever its value: 0x5A inside an upload is data, not a
  // poll. A status reply gets this precedence only after its first byte, which still goes through
  // the flag tests below.
  switch (collecting_) {
    case Collecting::kUpload:
      HandleUploadByte(x, r);
      return r;
    case Collecting::kMacroNotice:
      HandleMacroByte(x, r);
      return r;
    case Collecting::kStatusReply:
      if (iCollected_ > 0) {
        HandleStatusReply(x, r);
        return r;
      }
      break;
    default:
      break;
  }
  const auto tx = data_.bTransmitFlags;
  const auto rx = data_.bReceivedFlags;
  // bTransmitFlags is tested first, so while a checksum or 0x55 is outstanding the byte is not
  // taken as the start of a status reply or as a length.
  if (tx == hestara::kTxStarted) {
    HandleChecksum(x, r);
  } else if (tx == hestara::kTxChecksumMatched) {
    HandleReady(x, r);
  } else if (rx == hestara::kRxStatusRequested) {
    HandleStatusReply(x, r);
  } else if (rx == hestara::kRxPoll) {
    HandleLength(x, r);
  } else if (tx == hestara::kTxIdle && rx == hestara::kRxIdle) {
    HandleIdle(x, r);
  } else {
    // Reached, for example, with bTransmitFlags 4 and bReceivedFlags 0, when no byte is expected
    // from the line.
    HandleStray(x, r);
  }
  return r;
}

ExchangeResult CDriverExchange::WriteCompleted(std::int64_t nowMs) {
  ExchangeResult r;
  nowMs_ = nowMs;
  // A report with no write under way, such as one arriving after LineLost, must not arm an
  // expectation.
  if (!bWriting_) return r;
  bWriting_ = false;
  // While bytes remain the expectation stays unarmed. With three bytes queued, the first two
  // reports hand out the second and third, and only the third report goes on below.
  if (!pending_.empty()) {
    HandOut(r);
    return r;
  }
  // The end of the write: what is expected counts from here. The bridge's
  // 0x00 answers bTransmitFlags 2, its 0xC3 a poll.
  if (iLastCase_ == (0x100 | hestara::kTxChecksumMatched) || iLastCase_ == hestara::kRxPoll) {
    bAnswered_ = true;
  }
  if (bAwaitWriteEnd_) {
    bAwaitWriteEnd_ = false;
    // The gap is measured from the end of the write, so slow sending does not use it up: a write
    // ending at 1000 makes the first byte due by 1500. An upload already running keeps its own
    // deadline.
    if (collecting_ == Collecting::kLength || collecting_ == Collecting::kStatusReply) deadline_ = nowMs + kByteGapMs;
  }
  return r;
}

ExchangeResult CDriverExchange::Advance(std::int64_t nowMs) {
  ExchangeResult r;
  nowMs_ = nowMs;
  // The deadline itself counts as overdue: with 1500 set, 1499 does nothing and 1500 drops the
  // collection.
  if (!deadline_ || nowMs < *deadline_) return r;
  deadline_.reset();
  switch (collecting_) {
    case Collecting::kLength:
    case Collecting::kUpload:
      // bReceivedFlags stays 1 and nothing is posted: the bridge's own
      // time-out gives the poll up.
      r.notes.push_back("upload dropped: no byte within 500 ms (" + std::to_string(iCollected_) + " of " +
                        (collecting_ == Collecting::kLength ? std::string("?") : std::to_string(iExpected_)) +
                        " bytes)");
      break;
    case Collecting::kMacroNotice:
      // No flag was changed for the notice, so the next byte is handled as in the idle state.
      r.notes.push_back("macro notice dropped: no byte within 500 ms");
      break;
    case Collecting::kStatusReply:
      // bReceivedFlags stays 8, but with no collection a late byte becomes a stray until the
      // bridge writes its request again.
      r.notes.push_back("status reply dropped: no byte within 500 ms (" + std::to_string(iCollected_) + " of 14 bytes)");
      break;
    case Collecting::kNothing:
      return r;
  }
  EndCollecting();
  return r;
}

std::optional<std::int64_t> CDriverExchange::NextDeadline() const { return deadline_; }

ExchangeResult CDriverExchange::LineLost() {
  ExchangeResult r;
  // The extra one is the byte handed out whose write was never reported: three waiting and one
  // under way give 4.
  r.notes.push_back("line lost: " + std::to_string(pending_.size() + (bWriting_ ? 1 : 0)) +
                    " bytes not written");
  pending_.clear();
  bWriting_ = false;
  // Echoes of the lost line will not come; a count left over would swallow real bytes later.
  iEchoesOwed_ = 0;
  EndCollecting();
  return r;
}

// --------------------------------------------------------------- handlers

void CDriverExchange::HandleIdle(std::uint8_t x, ExchangeResult& r) {
  switch (x) {
    case hestara::kPoll:
      SetReceivedFlags(hestara::kRxPoll, "poll", r);
      Expect(Collecting::kLength);
      bAwaitWriteEnd_ = true;  // the length comes after the bridge's 0xC3
      break;
    case hestara::kMacroNotice:
      // The flags stay 0 and nothing is notified until both bytes are in. No write comes in
      // between, so the time-out starts at once.
      Expect(Collecting::kMacroNotice);
      deadline_ = nowMs_ + kByteGapMs;
      r.notes.push_back("macro notice: 5B");
      break;
    case hestara::kPowerFail:
      SetReceivedFlags(hestara::kRxTimeRequest, "time request A5", r);
      break;
    case hestara::kPowerFailRp20:
      SetReceivedFlags(hestara::kRxTimeRequestRp20, "time request A6", r);
      break;
    default:
      HandleStray(x, r);
      break;
  }
}

void CDriverExchange::HandleChecksum(std::uint8_t x, ExchangeResult& r) {
  // Before the bridge's bytes have gone out, even a byte equal to bCheckSum is only a stray.
  if (!Armed() || x != data_.bCheckSum) {
    HandleStray(x, r);
    return;
  }
  SetTransmitFlags(hestara::kTxChecksumMatched, "checksum " + Hex2(x) + " matched", r);
  bAwaitWriteEnd_ = true;  // 0x55 comes after the bridge's 0x00
}

void CDriverExchange::HandleReady(std::uint8_t x, ExchangeResult& r) {
  if (!Armed() || x != hestara::kReady) {
    HandleStray(x, r);
    return;
  }
  SetTransmitFlags(hestara::kTxReady, "interface ready", r);
}

void CDriverExchange::HandleStatusReply(std::uint8_t x, ExchangeResult& r) {
  // The flag alone is not enough: after a time-out it is still 8 although nothing is being
  // collected.
  if (collecting_ != Collecting::kStatusReply || !Armed()) {
    HandleStray(x, r);
    return;
  }
  data_.bBuffer[iCollected_++] = x;
  deadline_ = nowMs_ + kByteGapMs;
  if (iCollected_ < kStatusReplyBytes) return;
  EndCollecting();
  // Set before the flag, so that the notify line written by Post shows the new bPos.
  data_.bPos = kStatusReplyBytes;
  SetReceivedFlags(hestara::kRxStatusReply, "status reply", r);
  // The interface waits for the PC's acknowledge; the bridge sends none.
  Queue(hestara::kPcAck);
  // The acknowledge queues behind bytes already waiting, and goes out now only if the line is
  // free.
  HandOut(r);
}

void CDriverExchange::HandleLength(std::uint8_t x, ExchangeResult& r) {
  // Tested before the length, so 0x5A here is a repeated poll and not a length of 90. It is also
  // recognised before the bridge's write has ended.
  if (x == hestara::kPoll) {
    // After a dropped or refused upload the flag is still 1 with no collection; the repeated poll
    // starts one again.
    if (collecting_ == Collecting::kNothing) Expect(Collecting::kLength);
    // The length now follows the bridge's next 0xC3, so WriteCompleted sets a new deadline.
    deadline_.reset();
    r.notes.push_back("poll repeated");
    Post(r);
    bAwaitWriteEnd_ = true;
    return;
  }
  if (collecting_ != Collecting::kLength || !Armed()) {
    HandleStray(x, r);
    return;
  }
  // bPos = length + 1 must fit its 8 bits, and the bytes bBuffer.
  if (x == 0 || x == 255) {
    r.notes.push_back("upload length " + Hex2(x) + " refused");
    EndCollecting();
    return;
  }
  data_.bBuffer[0] = x;
  iCollected_ = 1;
  // The length byte counts as collected: a length of 3 makes 4 bytes in all, of which 1 is already
  // in.
  iExpected_ = x + 1;
  collecting_ = Collecting::kUpload;
  deadline_ = nowMs_ + kByteGapMs;
}

void CDriverExchange::HandleUploadByte(std::uint8_t x, ExchangeResult& r) {
  data_.bBuffer[iCollected_++] = x;
  deadline_ = nowMs_ + kByteGapMs;
  if (iCollected_ < iExpected_) return;
  EndCollecting();
  data_.bPos = static_cast<std::uint8_t>(iExpected_);
  SetReceivedFlags(hestara::kRxUpload, "upload of " + std::to_string(iExpected_ - 1) + " bytes", r);
}

void CDriverExchange::HandleMacroByte(std::uint8_t x, ExchangeResult& r) {
  // The 0x5B itself is not stored; the two bytes after it land in bBuffer[0] and bBuffer[1].
  data_.bBuffer[iCollected_++] = x;
  deadline_ = nowMs_ + kByteGapMs;
  if (iCollected_ < 2) return;
  EndCollecting();
  data_.bPos = 2;
  SetReceivedFlags(hestara::kRxMacroBlock,
                   "macro notice " + Hex2(data_.bBuffer[0]) + " " + Hex2(data_.bBuffer[1]), r);
}

void CDriverExchange::HandleStray(std::uint8_t x, ExchangeResult& r) {
  // bPos does not advance, so a following stray overwrites this one.
  data_.bBuffer[data_.bPos] = x;
  r.notes.push_back("stray byte " + Hex2(x) + " kept at bBuffer[" + std::to_string(data_.bPos) + "]");
  const auto tx = data_.bTransmitFlags;
  const auto rx = data_.bReceivedFlags;
  // Only while the block asks nothing of the bridge: a flag it has still to
  // answer would be answered twice.
  const bool quiet = (tx == hestara::kTxIdle || tx == hestara::kTxStarted) &&
                     (rx == hestara::kRxIdle || rx == hestara::kRxStatusRequested);
  // BridgeCase is 0 in these states, so Post does not hold the notification back.
  if (quiet) Post(r);
}

// ---------------------------------------------------------------- helpers

void CDriverExchange::SetTransmitFlags(std::uint8_t value, const std::string& why, ExchangeResult& r) {
  // The note is made first because it needs the old value.
  r.notes.push_back(FlagChange("bTransmitFlags", data_.bTransmitFlags, value, why));
  data_.bTransmitFlags = value;
  Post(r);
}

void CDriverExchange::SetReceivedFlags(std::uint8_t value, const std::string& why, ExchangeResult& r) {
  r.notes.push_back(FlagChange("bReceivedFlags", data_.bReceivedFlags, value, why));
  data_.bReceivedFlags = value;
  Post(r);
}

void CDriverExchange::Post(ExchangeResult& r) {
  const int which = BridgeCase(data_.bTransmitFlags, data_.bReceivedFlags);
  // A first 0x5A notifies case 1. A second one before the bridge's 0xC3 has been written finds the
  // same case unanswered and is held back; after the write it is notified again. A different case
  // passes even if the last one is unanswered.
  if (which != 0 && which == iLastCase_ && !bAnswered_) {
    r.notes.push_back("not notified: the bridge has still to answer bTransmitFlags " +
                      std::to_string(data_.bTransmitFlags) + " bReceivedFlags " + std::to_string(data_.bReceivedFlags));
    return;
  }
  iLastCase_ = which;
  // Case 0 asks for no answer, so it counts as answered at once.
  bAnswered_ = which == 0;
  ++r.iPosts;
  r.notes.push_back("notify: bTransmitFlags " + std::to_string(data_.bTransmitFlags) + " bReceivedFlags " +
                    std::to_string(data_.bReceivedFlags) + " bPos " + std::to_string(data_.bPos));
}

void CDriverExchange::Queue(std::uint8_t byte) { pending_.push_back(byte); }

void CDriverExchange::HandOut(ExchangeResult& r) {
  if (bWriting_ || pending_.empty()) return;
  const std::uint8_t byte = pending_.front();
  pending_.pop_front();
  bWriting_ = true;
  // Counted when the byte is handed out, not when its write is reported, so an echo read before
  // that report is dropped too.
  if (data_.bInformOffset != 0) ++iEchoesOwed_;  // the line echoes it
  r.write = byte;
}

void CDriverExchange::Expect(Collecting what) {
  collecting_ = what;
  iCollected_ = 0;
  // An upload's total is set once its length is known, and a macro notice checks for its two bytes
  // itself.
  iExpected_ = what == Collecting::kStatusReply ? kStatusReplyBytes : 0;
  // No time runs yet: the deadline is set by the caller or, after a write, by WriteCompleted.
  deadline_.reset();
}

}  // namespace ridevadi
