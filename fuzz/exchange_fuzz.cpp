// The comms driver's exchange with the interface (ridevadi/exchange/)
// fed random line bytes, random block writes and random sends, with the
// line's writes and the clock played around it as the driver program plays
// them.
//
// Input: a stream of operations; byte k chooses by k % 8:
// 0 a line byte (the next input byte), 1 the write under way ends,
// 2 code 4 with the next (k / 8) % 8 + 1 input bytes, 3 code 6 with the next
// five input bytes as bTransmitFlags, bReceivedFlags, bCheckSum, bPos and
// bInformOffset (bit 6 of k: a block one byte short, bit 7: the flags taken
// to values the bridge sets), 4 the clock moves on by the next byte × 4 ms
// (only when the line has nothing to read), 5 a handle is opened, 6 the line
// is lost, 7 a line byte that answers as a sound interface would (the
// expected checksum, 0x55, or the next of a 14-byte status reply).
//
// Checked after every operation: the flags only ever hold the values of the
// block's definition (bTransmitFlags 0, 1, 2, 4; bReceivedFlags 0, 1, 2, 4,
// 8, 16, 32, 33); nothing but block writes and opens changes bInterface and
// bInformOffset, so no line byte lands past bBuffer (and the sanitizer checks
// every index into it); a block write succeeds exactly when it has 262 bytes
// and flags the bridge sets, and a refused one changes nothing; at most one
// byte is under way, and the bytes written are the bytes sent, in order,
// with the driver's own 0x00 after each status reply; a notification is
// never posted twice for a flag the bridge has not answered (by a write or
// a block) in between; a deadline is given only while something is collected.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "hestara/protocol/codes.h"
#include "ridevadi/exchange/driver_exchange.h"

namespace {

using hestara::fuzz::Hex;
using hestara::tagDRVDATA;
using ridevadi::CDriverExchange;
using ridevadi::ExchangeResult;

bool TxAllowed(std::uint8_t v) { return v == 0 || v == 1 || v == 2 || v == 4; }
bool RxAllowed(std::uint8_t v) {
  return v == 0 || v == 1 || v == 2 || v == 4 || v == 8 || v == 16 || v == 32 || v == 33;
}
// The case the bridge acts on when notified: the first of bTransmitFlags 2
// and 4, then bReceivedFlags 1, 2, 4, 16, 32, 33 (0: none).
int BridgeActsOn(std::uint8_t tx, std::uint8_t rx) {
  if (tx == 2 || tx == 4) return 0x100 + tx;
  if (rx == 1 || rx == 2 || rx == 4 || rx == 16 || rx == 32 || rx == 33) return rx;
  return 0;
}

struct Rig {
  CDriverExchange exchange;
  std::int64_t now = 0;
  bool writing = false;
  std::deque<std::uint8_t> expectedWrites;  // what the line must carry next
  std::uint8_t model = hestara::kModelRV22T;
  std::uint8_t inform = 0;
  // What the last notification (or the bridge's own block) made the bridge
  // act on, and whether it has answered since: a write answers 0x102 (its
  // 0x00) and 1 (its 0xC3), a block write answers everything.
  int lastCase = 0;
  bool answered = true;
  int statusBytes = 0;  // sound-interface status reply bytes given

  void Check(const std::string& op) {
    const auto& d = exchange.Data();
    FUZZ_CHECK(TxAllowed(d.bTransmitFlags), op + ": bTransmitFlags " + std::to_string(d.bTransmitFlags));
    FUZZ_CHECK(RxAllowed(d.bReceivedFlags), op + ": bReceivedFlags " + std::to_string(d.bReceivedFlags));
    FUZZ_CHECK(d.bInterface == model, op + ": bInterface changed to " + std::to_string(d.bInterface));
    FUZZ_CHECK(d.bInformOffset == inform, op + ": bInformOffset changed to " + std::to_string(d.bInformOffset));
    FUZZ_CHECK(exchange.Writing() == writing, op + ": the exchange and the line disagree on a write under way");
    FUZZ_CHECK(!exchange.NextDeadline() || exchange.WhatIsCollected() != ridevadi::Collecting::kNothing,
               op + ": a deadline with nothing collected");
    FUZZ_CHECK(exchange.EchoesOwed() >= 0, op + ": echoes owed below 0");
  }

  void Take(const ExchangeResult& r, const std::string& op) {
    if (r.iPosts > 0) {
      const auto& d = exchange.Data();
      const int which = BridgeActsOn(d.bTransmitFlags, d.bReceivedFlags);
      FUZZ_CHECK(r.iPosts == 1, op + ": " + std::to_string(r.iPosts) + " notifications for one event");
      FUZZ_CHECK(!(which != 0 && which == lastCase && !answered),
                 op + ": posted again before the bridge answered tx " + std::to_string(d.bTransmitFlags) + " rx " +
                     std::to_string(d.bReceivedFlags));
      lastCase = which;
      answered = which == 0;
    }
    if (r.write) {
      FUZZ_CHECK(!writing, op + ": a byte handed out while one is under way");
      FUZZ_CHECK(!expectedWrites.empty() && expectedWrites.front() == *r.write,
                 op + ": wrote " + Hex({&*r.write, 1}) + " but " +
                     (expectedWrites.empty() ? std::string("nothing was sent")
                                             : "expected " + Hex({&expectedWrites.front(), 1})));
      expectedWrites.pop_front();
      writing = true;
    }
    Check(op);
  }

  void LineByte(std::uint8_t x) {
    const auto rxBefore = exchange.Data().bReceivedFlags;
    const auto r = exchange.ByteReceived(x, now);
    // The driver's own acknowledge of a status reply goes out after the rest.
    if (rxBefore != hestara::kRxStatusReply && exchange.Data().bReceivedFlags == hestara::kRxStatusReply) {
      expectedWrites.push_back(hestara::kPcAck);
      statusBytes = 0;
    }
    Take(r, "byte " + Hex({&x, 1}));
  }

  void WriteEnds() {
    if (!writing) {
      Take(exchange.WriteCompleted(now), "write completed (none under way)");
      return;
    }
    writing = false;
    if (exchange.PendingBytes() == 0 && (lastCase == 0x102 || lastCase == 1)) answered = true;
    Take(exchange.WriteCompleted(now), "write completed");
  }

  void Send(const std::vector<std::uint8_t>& bytes) {
    const auto pendingBefore = exchange.PendingBytes();
    const auto r = exchange.SendBytes(bytes, now);
    if (r.bOk) {
      expectedWrites.insert(expectedWrites.end(), bytes.begin(), bytes.end());
    } else {
      FUZZ_CHECK(exchange.PendingBytes() == pendingBefore, "a refused send queued bytes");
    }
    Take(r, "send " + Hex(bytes));
  }

  void Block(std::vector<std::uint8_t> bytes) {
    const auto before = exchange.ReadBlock();
    const auto r = exchange.WriteBlock(bytes, now);
    const auto unpacked = hestara::UnpackDriverData(bytes);
    const bool acceptable = unpacked && CDriverExchange::BridgeMaySet(*unpacked);
    FUZZ_CHECK(r.bOk == acceptable, "block write " + std::string(r.bOk ? "accepted" : "refused") + ": " +
                                        std::to_string(bytes.size()) + " bytes");
    FUZZ_CHECK(r.iPosts == 0 && !r.write, "a block write posted or wrote");
    if (!r.bOk) {
      FUZZ_CHECK(exchange.ReadBlock() == before, "a refused block write changed the block");
    } else {
      const auto& d = exchange.Data();
      FUZZ_CHECK(d.bTransmitFlags == unpacked->bTransmitFlags && d.bReceivedFlags == unpacked->bReceivedFlags &&
                     d.bCheckSum == unpacked->bCheckSum && d.bPos == unpacked->bPos,
                 "a block write did not take effect at once");
      model = unpacked->bInterface;
      inform = unpacked->bInformOffset;
      lastCase = BridgeActsOn(unpacked->bTransmitFlags, unpacked->bReceivedFlags);
      answered = lastCase == 0;
      statusBytes = 0;
    }
    Take(r, "block");
  }

  // As a sound interface would answer now.
  std::uint8_t SoundAnswer() {
    const auto& d = exchange.Data();
    if (d.bTransmitFlags == hestara::kTxStarted) return d.bCheckSum;
    if (d.bTransmitFlags == hestara::kTxChecksumMatched) return hestara::kReady;
    if (d.bReceivedFlags == hestara::kRxStatusRequested) return static_cast<std::uint8_t>(++statusBytes);
    return hestara::kPoll;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Rig rig;
  std::size_t i = 0;
  auto next = [&]() -> std::uint8_t { return i < size ? data[i++] : 0; };
  while (i < size) {
    const std::uint8_t k = next();
    switch (k % 8) {
      case 0: rig.LineByte(next()); break;
      case 1: rig.WriteEnds(); break;
      case 2: {
        const int n = (k / 8) % 8 + 1;
        std::vector<std::uint8_t> bytes;
        for (int j = 0; j < n; ++j) bytes.push_back(next());
        rig.Send(bytes);
        break;
      }
      case 3: {
        tagDRVDATA block = rig.exchange.Data();
        block.bTransmitFlags = next();
        block.bReceivedFlags = next();
        block.bCheckSum = next();
        block.bPos = next();
        block.bInformOffset = next() & 3;
        if (k & 0x80) {
          static constexpr std::uint8_t kTx[] = {0, 1};
          static constexpr std::uint8_t kRx[] = {0, 1, 8, 32, 33, 0, 8, 0};
          block.bTransmitFlags = kTx[block.bTransmitFlags % 2];
          block.bReceivedFlags = kRx[block.bReceivedFlags % 8];
        }
        const auto packed = hestara::PackDriverData(block);
        std::vector<std::uint8_t> bytes(packed.begin(), packed.end());
        if (k & 0x40) bytes.pop_back();
        rig.Block(std::move(bytes));
        break;
      }
      case 4: {
        rig.now += next() * 4;
        rig.Take(rig.exchange.Advance(rig.now), "advance");
        break;
      }
      case 5:
        rig.inform = 0;
        rig.Take(rig.exchange.HandleOpened(), "open");
        break;
      case 6:
        rig.writing = false;
        rig.expectedWrites.clear();
        rig.Take(rig.exchange.LineLost(), "line lost");
        break;
      default: rig.LineByte(rig.SoundAnswer()); break;
    }
  }
  // Whatever was sent goes out in full once the line takes it.
  for (int guard = 0; guard < 100000 && rig.writing; ++guard) rig.WriteEnds();
  FUZZ_CHECK(rig.expectedWrites.empty() && rig.exchange.PendingBytes() == 0,
             std::to_string(rig.expectedWrites.size()) + " bytes never written");
  return 0;
}
