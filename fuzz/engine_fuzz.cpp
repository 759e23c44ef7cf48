// The link's protocol engine (gantrel/link/engine.*) fed a byte stream from
// the interface, with the output thread, the tick and the program's requests
// played around it as the link plays them.
//
// Input: byte 0 chooses the requests queued before the line starts (bit 0
// A1 On, 1 status request, 2 memory block, 3 clock, 4 Dim, 5 extended code,
// 6 ring, 7 hail). Then every byte is a byte received from the interface,
// except 0xFF, which starts a control pair: 0xFF k does, by k % 8:
// 0 receive 0xFF itself, 1 hold the writer (its byte is being written) or
// release it, 2 let every time-out run out, 3 queue request k / 8, 4 a failed
// read, 5 a hail acknowledgement at the front, 6 answer as a sound interface
// (the expected checksum in state 3, 0x55 in state 4), 7 drop the queue.
// The decoder hand-over asks for a transmission (A1 On) when the upload's
// mask byte is odd.
//
// Checked, all the way: a byte is produced only when the writer is idle or
// the engine runs on it, and never while one is pending; the state stays 0
// to 8; the queue holds no more records than were queued; every upload
// handed to ParseCode is the length byte and the bytes received after it
// (256 for a length of 0), every macro notice the two bytes after 0x5B, every
// status reply the last 14 bytes received; the records are well formed (no
// debug check fails). Afterwards, as a sound interface that answers every
// checksum and ready, with time-outs let run out: the queue empties within a
// bounded number of steps, every memory block queued is announced done
// (0xD2) once unless its checksum never came, and A1 On queued last goes
// out as 04 66, 00, 06 62, 00.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "gantrel/link/engine.h"
#include "gantrel/link/link_connections.h"
#include "gantrel/link/port_table.h"
#include "hestara/protocol/codes.h"

namespace {

using namespace hestara::fuzz;
using hestara::CCommand;
using gantrel::CLinkEngine;
using gantrel::OutputMailbox;

constexpr int kTimeoutReload = 3;  // ticks; the engine only counts them
constexpr std::uint8_t kControl = 0xFF;

CCommand Request(int which) {
  CCommand r;
  r.bHouse = 0;
  r.bUnit = 0;
  switch (which % 8) {
    case 0: r.bCommand = hestara::kCmdOn; break;
    case 1: {
      const std::uint8_t status = hestara::kStatusRequest;
      (void)r.SetData(&status, 1, hestara::kCmdSingleByte);
      break;
    }
    case 2: {
      std::uint8_t block[19] = {hestara::kMemoryBlock, 0x00, 0x10};
      for (int i = 3; i < 19; ++i) block[i] = static_cast<std::uint8_t>(i * 13);
      (void)r.SetData(block, 19, hestara::kCmdMemoryBlock);
      break;
    }
    case 3: {
      const std::uint8_t clock[7] = {hestara::kSetClock, 30, 15, 10, 20, 4, 0x60};
      (void)r.SetData(clock, 7, hestara::kCmdClock);
      break;
    }
    case 4:
      r.bCommand = hestara::kCmdDim;
      r.bLevel = 105;
      r.bDims = 0x58;
      break;
    case 5: {
      const std::uint8_t extended[5] = {hestara::kExtendedHeader, 0x67, 0x06, 0x02, 0x3B};
      (void)r.SetData(extended, 5, hestara::kCmdExtended);
      break;
    }
    case 6:
      r.bCommand = hestara::kCmdRing;
      r.iRing = 1;
      break;
    default:
      r.bCommand = hestara::kCmdHail;
      r.bHouse = 6;
      break;
  }
  return r;
}

class Host : public gantrel::IEngineHost {
 public:
  void SetCommandRts() override { ++rts; }
  void PostTimeChange() override { ++timeChanges; }
  int rts = 0;
  int timeChanges = 0;
};

struct Rig;

// The hand-overs, each checked against what the line carried.
class HandOvers : public gantrel::IUploadDecoder,
                  public gantrel::IMacroNotice,
                  public gantrel::IInterfaceStatusSink,
                  public gantrel::ISendAppData {
 public:
  explicit HandOvers(Rig& rig) : rig_(rig) {}
  void ParseCode(const std::uint8_t* pbBuffer) override;
  void PlayEEPROM(const std::uint8_t* lpbE2Addr) override;
  void InterfaceStatus(const std::uint8_t* pbStatus) override;
  std::uint32_t SendAppData(std::uint32_t uiID, const std::uint8_t* pbData, std::uint32_t uiSize) override {
    FUZZ_CHECK(pbData != nullptr && uiSize >= 1 && uiSize <= 30, "SendAppData of " + std::to_string(uiSize));
    std::vector<std::uint8_t> copy(pbData, pbData + uiSize);
    if (uiID == 0xD2) ++blocksDone;
    return 0;
  }
  int blocksDone = 0;

 private:
  Rig& rig_;
};

struct Rig {
  Rig() : handOvers(*this), trace(&log), engine(trace, connections, ports, host, kTimeoutReload) {
    connections.decoder = &handOvers;
    connections.macros = &handOvers;
    connections.clientAdvise = &handOvers;
    connections.statusTable = &handOvers;
    connections.appData = &handOvers;
    engine.Reset();
  }

  void Queue(const CCommand& request) {
    if (engine.AppendRequest(request)) {
      ++queued;
      if (request.bCommand == hestara::kCmdMemoryBlock) ++blocks;
    }
  }
  void PushHailAck() {
    auto record = std::make_unique<hestara::CPortCommand>();
    record->BuildHailAck(0x69);
    engine.PushFront(std::move(record));
    ++queued;
  }

  void Call(const std::uint8_t* received, bool byWriter) {
    const bool writerIdle = !pending.has_value() && !writing;
    OutputMailbox out;
    engine.ProcessCommsByte(received, out, writerIdle, byWriter);
    FUZZ_CHECK(engine.State() >= 0 && engine.State() <= 8, "state " + std::to_string(engine.State()));
    FUZZ_CHECK(engine.QueueSize() <= queued, std::to_string(engine.QueueSize()) + " records of " +
                                                 std::to_string(queued) + " queued");
    if (!out.bReady) return;
    FUZZ_CHECK(writerIdle || byWriter, "a byte produced while the writer is busy");
    FUZZ_CHECK(!pending.has_value(), "a byte produced while one is pending");
    pending = out.byte;
  }
  // The output thread: writes the pending byte, then runs the engine; held,
  // it is still writing.
  void Writer() {
    for (int i = 0; i < 128 && !held; ++i) {
      if (pending) {
        written.push_back(*pending);
        pending.reset();
      }
      writing = true;  // the engine runs on the writer: it may produce the next byte
      Call(nullptr, true);
      writing = false;
      if (!pending) return;
    }
  }
  void Receive(std::uint8_t x) {
    received.push_back(x);
    Call(&x, false);
    Writer();
  }
  void Expire() {
    for (int i = 0; i < kTimeoutReload; ++i) engine.Tick();
    Writer();  // an expired time-out wakes the writer
  }
  void Answer() {
    if (engine.State() == gantrel::kStateWaitChecksum) Receive(engine.CheckSum());
    else if (engine.State() == gantrel::kStateWaitReady) Receive(hestara::kReady);
  }

  RecordingLog log;
  Host host;
  gantrel::CPortTable ports;
  HandOvers handOvers;
  gantrel::LinkConnections connections;
  gantrel::LinkTrace trace;
  CLinkEngine engine;

  std::optional<std::uint8_t> pending;
  bool writing = false;
  bool held = false;
  std::size_t queued = 0;
  int blocks = 0;
  int blocksGivenUpBefore = 0;  // the engine's count when the counts above were last reset
  std::vector<std::uint8_t> received;
  std::vector<std::uint8_t> written;
};

void HandOvers::ParseCode(const std::uint8_t* pbBuffer) {
  FUZZ_CHECK(pbBuffer != nullptr, "no upload");
  const std::size_t n = pbBuffer[0] == 0 ? 256 : pbBuffer[0];
  const auto& r = rig_.received;
  FUZZ_CHECK(r.size() >= n + 1, "an upload of " + std::to_string(n) + " bytes after " + std::to_string(r.size()));
  const std::vector<std::uint8_t> upload(pbBuffer, pbBuffer + n + 1);
  const std::vector<std::uint8_t> line(r.end() - static_cast<std::ptrdiff_t>(n + 1), r.end());
  FUZZ_CHECK(upload == line, "upload " + Hex(upload) + " but the line carried " + Hex(line));
  if (upload[1] & 1) {
    // The decoder queues what it asks for itself, inside the engine's call.
    if (rig_.engine.AppendRequest(Request(0))) ++rig_.queued;
  }
}

void HandOvers::PlayEEPROM(const std::uint8_t* lpbE2Addr) {
  const auto& r = rig_.received;
  FUZZ_CHECK(lpbE2Addr != nullptr && r.size() >= 3 && r[r.size() - 3] == hestara::kMacroNotice &&
                 lpbE2Addr[0] == r[r.size() - 2] && lpbE2Addr[1] == r[r.size() - 1],
             "a macro notice that is not the two bytes after 5B");
}

void HandOvers::InterfaceStatus(const std::uint8_t* pbStatus) {
  const auto& r = rig_.received;
  FUZZ_CHECK(pbStatus != nullptr && r.size() >= 14, "a status reply before 14 bytes");
  const std::vector<std::uint8_t> reply(pbStatus, pbStatus + 14);
  FUZZ_CHECK(std::equal(reply.begin(), reply.end(), r.end() - 14), "status reply " + Hex(reply));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FailOnDebugCheck();
  if (size < 1) return 0;
  Rig rig;
  for (int b = 0; b < 8; ++b) {
    if (data[0] & (1 << b)) rig.Queue(Request(b));
  }
  rig.Writer();  // Command RTS

  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] != kControl) {
      rig.Receive(data[i]);
      continue;
    }
    const int k = i + 1 < size ? data[++i] : 0;
    switch (k % 8) {
      case 0: rig.Receive(kControl); break;
      case 1:
        rig.held = !rig.held;
        rig.Writer();
        break;
      case 2: rig.Expire(); break;
      case 3:
        rig.Queue(Request(k / 8));
        rig.Writer();
        break;
      case 4:
        rig.Call(nullptr, false);
        rig.Writer();
        break;
      case 5:
        rig.PushHailAck();
        rig.Writer();
        break;
      case 6: rig.Answer(); break;
      default:
        rig.engine.DropQueue();
        rig.queued = 0;
        rig.blocks = rig.handOvers.blocksDone = 0;
        rig.blocksGivenUpBefore = rig.engine.BlocksGivenUp();
        break;
    }
  }

  // A sound interface from now on.
  rig.held = false;
  rig.Queue(Request(0));
  const std::size_t before = rig.written.size();
  const int bound = 64 * static_cast<int>(rig.engine.QueueSize()) + 64;
  for (int step = 0; step < bound && (rig.engine.QueueSize() > 0 || rig.pending); ++step) {
    switch (rig.engine.State()) {
      case gantrel::kStateWaitChecksum:
      case gantrel::kStateWaitReady: rig.Answer(); break;
      case gantrel::kStateIdle: rig.Writer(); break;
      default: rig.Expire(); break;  // an unfinished upload, notice or status reply
    }
  }
  FUZZ_CHECK(rig.engine.QueueSize() == 0, std::to_string(rig.engine.QueueSize()) + " records left, state " +
                                              std::to_string(rig.engine.State()));
  rig.Writer();  // the last record leaves the queue on the next transmit step
  // A block whose checksum never came is not stored, so not announced.
  const int givenUp = rig.engine.BlocksGivenUp() - rig.blocksGivenUpBefore;
  FUZZ_CHECK(rig.handOvers.blocksDone + givenUp == rig.blocks,
             std::to_string(rig.handOvers.blocksDone) + " blocks announced and " + std::to_string(givenUp) +
                 " given up of " + std::to_string(rig.blocks));
  const std::vector<std::uint8_t> tail(rig.written.end() - std::min<std::ptrdiff_t>(6, rig.written.size() - before),
                                       rig.written.end());
  const std::vector<std::uint8_t> a1On = {0x04, 0x66, 0x00, 0x06, 0x62, 0x00};
  FUZZ_CHECK(tail == a1On, "A1 On went out as " + Hex(tail));
  return 0;
}
