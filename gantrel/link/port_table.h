#pragma once
// The table of COM ports, one 32-bit word per COM1..COM8, and the
// communications-test flag. One object per process, owned by the program and
// shared by the link and the client request handling.
#include <array>
#include <atomic>
#include <cstdint>

namespace hestara::platform {
class ISerialPorts;
}

namespace gantrel {

inline constexpr std::uint32_t kPortPresent = 1u;  // bit 0: could be opened at start-up
inline constexpr std::uint32_t kPortTested = 2u;   // bit 1: the interface answered a communications test

class CPortTable {
 public:
  static constexpr int kPorts = 8;

  // Fills the table: word n is 1 when COMn can be opened now, else 0.
  void Probe(hestara::platform::ISerialPorts& ports);
  // 1 <= n <= 8 and word n has bit 0 or bit 1 set.
  bool IsValid(int n) const;
  // Word n (0 for a number outside 1..8).
  std::uint32_t Word(int n) const;
  void SetTested(int n, bool tested);

  // bComTest: set by the communications-test request, cleared by the link when
  // the interface answers (or fails to).
  std::atomic<bool> bComTest{false};

 private:
  std::array<std::atomic<std::uint32_t>, kPorts + 1> words_{};  // index 0 unused
};

}  // namespace gantrel
