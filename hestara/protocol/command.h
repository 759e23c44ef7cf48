#pragma once
// The request record (CCommand) and the transmission record (CPortCommand)
// with the builders that turn a request into the interface's bytes.
#include <array>
#include <cstdint>

#include "hestara/protocol/event_sink.h"

namespace hestara {

// Command codes of CCommand::bCommand.
enum CommandCode : std::uint8_t {
  kCmdMemoryBlock = 1,
  kCmdSingleByte = 7,
  kCmdHail = 8,
  kCmdClock = 14,
  kCmdStatusRequest = 15,
  kCmdOn = 64,
  kCmdOff = 65,
  kCmdBright = 66,
  kCmdDim = 67,
  kCmdAllLightsOn = 68,
  kCmdAllLightsOff = 69,
  kCmdAllUnitsOff = 70,
  kCmdExtended = 71,
  kCmdRing = 99,
  kCmdNone = 100,  // request taken; nothing to send
};

inline constexpr int kMaxRequestData = 128;

class CCommand {
 public:
  std::uint8_t bHouse = 0;  // house index; for a hail (8) the encoded house code
  std::uint8_t bUnit = 0;   // unit index
  std::uint8_t bCommand = kCmdNone;
  std::uint8_t bLevel = 0;
  std::uint8_t bDims = 0;  // dim amount already in bits 7..3
  std::int32_t iRing = 0;
  std::array<std::uint8_t, kMaxRequestData> bData{};
  std::uint8_t bSize = 0;

  // Copies bSize bytes and sets the command code. bSize must be 1..128: a
  // size outside that fails the debug check ("bSize <129") and changes nothing.
  [[nodiscard]] bool SetData(const std::uint8_t* source, int size, std::uint8_t command);
  // The same without touching the command code.
  [[nodiscard]] bool SetBlock(const std::uint8_t* source, int size);
};

enum PortCommandKind : int {
  kindStandard = 0,
  kindHailAck = 1,
  kindStatus = 2,
  kindClock = 3,
  kindBlock = 4,
  kindHail = 5,
};

inline constexpr int kMaxTransmission = 64;
inline constexpr int kMaxChunks = 19;

class CPortCommand {
 public:
  std::array<std::uint8_t, kMaxTransmission> pbData{};
  std::array<int, kMaxChunks> iChunkEnd{};
  int iSize = 0;
  int iPos = 0;
  int iChunk = 0;
  int iKind = kindStandard;

  // Builders. Each resets the record and sets bytes, chunk ends and kind. The
  // sink (may be null) receives the event-log entries of the builders that write them.
  void BuildOnOff(std::uint8_t house, std::uint8_t unit, bool on, IEventSink* sink);
  void BuildAllLights(std::uint8_t house, std::uint8_t unit, bool on, IEventSink* sink);
  void BuildAllUnitsOff(std::uint8_t house, std::uint8_t unit, IEventSink* sink);
  void BuildDimBright(std::uint8_t house, std::uint8_t unit, bool bright, std::uint8_t level,
                      std::uint8_t dims, IEventSink* sink);
  void BuildStatusRequest(std::uint8_t house, std::uint8_t unit, IEventSink* sink);
  void BuildClock(const std::uint8_t* bytes7);
  // A block longer than 64 bytes is refused (debug check "bSize <= 64").
  [[nodiscard]] bool BuildBlock(const std::uint8_t* bytes, int size);
  void BuildSingleByte(std::uint8_t byte);
  void BuildHail(int encodedHouse);
  void BuildHailAck(std::uint8_t functionByte);
  void BuildExtended(const std::uint8_t* bytes5);
  void BuildRing(bool enable);

  // Builds the record for a request as the link queues it. False when the
  // request's command sends nothing (or its data is refused).
  [[nodiscard]] bool BuildFrom(const CCommand& request, IEventSink* sink);

  int ChunkCount() const;
  bool Complete() const { return iSize != 0 && iPos == iSize; }

 private:
  void Reset();
  void SetStandard(std::uint8_t first, std::uint8_t second, std::uint8_t third, std::uint8_t fourth);
  void SetBytes(const std::uint8_t* bytes, int size, int kind);
};

// Address byte: house code in bits 7..4, unit code in bits 3..0.
std::uint8_t AddressByte(std::uint8_t house, std::uint8_t unit);
// Function byte: house code in bits 7..4, function code in bits 3..0.
std::uint8_t FunctionByte(std::uint8_t house, std::uint8_t function);

}  // namespace hestara
