/*
 * Turns a request into the bytes the interface expects. BuildFrom picks a builder by command code;
 * the builder composes its bytes and hands them to SetStandard or SetBytes, which clear the record
 * before filling it. Chunk ends are running offsets into pbData: a standard four-byte command is
 * split into an address pair and a function pair, while records made by SetBytes form one chunk.
 * Memory blocks are size-checked both when stored and when built, because a request holds up to
 * 128 bytes but a transmission only 64.
 */
#include "hestara/protocol/command.h"

#include <algorithm>

#include "hestara/protocol/codes.h"
#include "hestara/protocol/debug_check.h"

namespace hestara {

bool CCommand::SetData(const std::uint8_t* source, int size, std::uint8_t command) {
  // The command code changes only once the block is accepted, so a refused size leaves the earlier
  // request intact.
  if (!SetBlock(source, size)) return false;
  bCommand = command;
  return true;
}

bool CCommand::SetBlock(const std::uint8_t* source, int size) {
  if (!DebugCheck(size < 129, "bSize <129")) return false;
  if (!DebugCheck(size > 0, "bSize >0")) return false;
  // Bytes past size keep their earlier content; bSize alone tells how many belong to the block.
  std::copy_n(source, size, bData.begin());
  bSize = static_cast<std::uint8_t>(size);
  return true;
}

// Takes indexes, not codes: house A and unit 1 are both index 0, which has code 6, so the byte is
// 0x66.
std::uint8_t AddressByte(std::uint8_t house, std::uint8_t unit) {
  return static_cast<std::uint8_t>(CodeOfIndex(house) * 16 + CodeOfIndex(unit));
}

// Only the house goes through the code table, as function is already a code: house A with On gives
// 0x62.
std::uint8_t FunctionByte(std::uint8_t house, std::uint8_t function) {
  return static_cast<std::uint8_t>(CodeOfIndex(house) * 16 + (function & 0x0F));
}

void CPortCommand::Reset() {
  pbData.fill(0);
  iChunkEnd.fill(0);
  iSize = 0;
  iPos = 0;
  iChunk = 0;
  iKind = kindStandard;
}

void CPortCommand::SetStandard(std::uint8_t first, std::uint8_t second, std::uint8_t third,
                               std::uint8_t fourth) {
  Reset();
  pbData[0] = first;
  pbData[1] = second;
  pbData[2] = third;
  pbData[3] = fourth;
  iSize = 4;
  // iChunkEnd[0] stays 0 from Reset, so the two chunks are bytes 0..1 and bytes 2..3.
  iChunkEnd[1] = 2;
  iChunkEnd[2] = 4;
  iKind = kindStandard;
}

// The size is not checked here and must not exceed kMaxTransmission: BuildBlock tests it, the
// other callers pass fixed sizes. The source must lie outside pbData, which Reset clears before
// the copy.
void CPortCommand::SetBytes(const std::uint8_t* bytes, int size, int kind) {
  Reset();
  std::copy_n(bytes, size, pbData.begin());
  iSize = size;
  iChunkEnd[1] = size;
  iKind = kind;
}

namespace {
void LogSent(IEventSink* sink, std::uint8_t address, std::uint8_t function) {
  if (!sink) return;
  sink->TimeStamp(kEntryAddress, &address, 1);
  sink->TimeStamp(kEntryFunction, &function, 1);
}
}  // namespace

// House A, unit 1, on becomes 04 66 06 62; the log receives 66 and 62 without their headers.
void CPortCommand::BuildOnOff(std::uint8_t house, std::uint8_t unit, bool on, IEventSink* sink) {
  const auto address = AddressByte(house, unit);
  const auto function = FunctionByte(house, on ? kFnOn : kFnOff);
  SetStandard(kAddressHeader, address, kFunctionHeader, function);
  LogSent(sink, address, function);
}

void CPortCommand::BuildAllLights(std::uint8_t house, std::uint8_t unit, bool on, IEventSink* sink) {
  const auto address = AddressByte(house, unit);
  const auto function = FunctionByte(house, on ? kFnAllLightsOn : kFnAllLightsOff);
  SetStandard(kAddressHeader, address, kFunctionHeader, function);
  LogSent(sink, address, function);
}

void CPortCommand::BuildAllUnitsOff(std::uint8_t house, std::uint8_t unit, IEventSink* sink) {
  const auto address = AddressByte(house, unit);
  const auto function = FunctionByte(house, kFnAllUnitsOff);
  SetStandard(kAddressHeader, address, kFunctionHeader, function);
  LogSent(sink, address, function);
}

void CPortCommand::BuildDimBright(std::uint8_t house, std::uint8_t unit, bool bright, std::uint8_t level,
                                  std::uint8_t dims, IEventSink* sink) {
  const auto address = AddressByte(house, unit);
  const auto function = FunctionByte(house, bright ? kFnBright : kFnDim);
  // The dim amount shares the header byte, so its low three bits must be clear to keep the header
  // value: 0x58 gives 0x5E. The level is not transmitted, only logged after the function byte.
  SetStandard(kAddressHeader, address, static_cast<std::uint8_t>(kFunctionHeader | dims), function);
  if (sink) {
    sink->TimeStamp(kEntryAddress, &address, 1);
    const std::uint8_t entry[2] = {function, level};
    sink->TimeStamp(kEntryFunction, entry, 2);
  }
}

void CPortCommand::BuildStatusRequest(std::uint8_t house, std::uint8_t unit, IEventSink* sink) {
  const auto address = AddressByte(house, unit);
  const auto function = FunctionByte(house, kFnStatusRequest);
  SetStandard(kAddressHeader, address, kFunctionHeader, function);
  LogSent(sink, address, function);
}

void CPortCommand::BuildClock(const std::uint8_t* bytes7) { SetBytes(bytes7, 7, kindClock); }

bool CPortCommand::BuildBlock(const std::uint8_t* bytes, int size) {
  // The refusal comes before SetBytes, so the record keeps its previous content.
  if (!DebugCheck(size >= 1 && size <= kMaxTransmission, "bSize <= 64")) return false;
  SetBytes(bytes, size, kindBlock);
  return true;
}

void CPortCommand::BuildSingleByte(std::uint8_t byte) { SetBytes(&byte, 1, kindStatus); }

// The house is already a wire code and skips CodeOfIndex: code 6 (house A) gives 0x68, with 8 as
// the hail function.
void CPortCommand::BuildHail(int encodedHouse) {
  const std::uint8_t bytes[2] = {kFunctionHeader,
                                 static_cast<std::uint8_t>(((encodedHouse % 256) * 16 + 8) & 0xFF)};
  SetBytes(bytes, 2, kindHail);
}

void CPortCommand::BuildHailAck(std::uint8_t functionByte) {
  const std::uint8_t bytes[2] = {kFunctionHeader, functionByte};
  SetBytes(bytes, 2, kindHailAck);
}

void CPortCommand::BuildExtended(const std::uint8_t* bytes5) { SetBytes(bytes5, 5, kindStandard); }

void CPortCommand::BuildRing(bool enable) {
  const std::uint8_t byte = enable ? kRingEnable : kRingDisable;
  SetBytes(&byte, 1, kindStandard);
}

bool CPortCommand::BuildFrom(const CCommand& r, IEventSink* sink) {
  switch (r.bCommand) {
    case kCmdOn:
    case kCmdOff:
      BuildOnOff(r.bHouse, r.bUnit, r.bCommand == kCmdOn, sink);
      return true;
    case kCmdAllLightsOn:
      BuildAllLights(r.bHouse, r.bUnit, true, sink);
      return true;
    case kCmdAllLightsOff:
      // The request's unit is ignored here; index 0 puts unit 1's code in the address byte.
      BuildAllLights(r.bHouse, 0, false, sink);
      return true;
    case kCmdAllUnitsOff:
      BuildAllUnitsOff(r.bHouse, r.bUnit, sink);
      return true;
    case kCmdBright:
    case kCmdDim:
      BuildDimBright(r.bHouse, r.bUnit, r.bCommand == kCmdBright, r.bLevel, r.bDims, sink);
      return true;
    case kCmdStatusRequest:
      BuildStatusRequest(r.bHouse, r.bUnit, sink);
      return true;
    case kCmdClock:
      // Seven bytes are taken whatever bSize says, so the request must already hold a full clock
      // message.
      BuildClock(r.bData.data());
      return true;
    case kCmdMemoryBlock:
      return BuildBlock(r.bData.data(), r.bSize);
    case kCmdSingleByte:
      BuildSingleByte(r.bData[0]);
      return true;
    case kCmdExtended:
      BuildExtended(r.bData.data());
      return true;
    case kCmdHail:
      BuildHail(r.bHouse);
      return true;
    case kCmdRing:
      BuildRing(r.iRing != 0);
      return true;
    default:
      // The record has not been reset on this path, so callers must go by the return value, not by
      // iSize.
      return false;
  }
}

// Counts the ends while they rise; the zeros left by Reset stop the loop. Ends 0, 2, 4, 0 give 2,
// and an empty record gives 0.
int CPortCommand::ChunkCount() const {
  int n = 0;
  while (n + 1 < kMaxChunks && iChunkEnd[n + 1] > iChunkEnd[n]) ++n;
  return n;
}

}  // namespace hestara
