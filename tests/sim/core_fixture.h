#pragma once
// A simulated interface on a clock moved by hand, driven with scripted bridge bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "simulator/interface_core.h"

namespace rv22t::testing {

using Bytes = std::vector<std::uint8_t>;

class ManualTime : public ITimeSource {
 public:
  std::int64_t NowMicros() override { return now; }
  std::int64_t now = 5'000'000'000;
};

class CoreTest : public ::testing::Test {
 protected:
  // The bridge sends these bytes; what the interface answers.
  Bytes Send(const Bytes& bytes) {
    for (auto b : bytes) core.Receive(b);
    return core.TakeOutput();
  }
  // Time passes; what the interface sends meanwhile.
  Bytes Wait(int ms) {
    time.now += std::int64_t{ms} * 1000;
    core.Tick();
    return core.TakeOutput();
  }
  // One chunk with its handshake as the bridge runs it: bytes, the checksum
  // expected, 0x00, 0x55.
  void Handshake(const Bytes& chunk, std::uint8_t checksum) {
    ASSERT_EQ(Send(chunk), Bytes{checksum});
    ASSERT_EQ(Send({0x00}), Bytes{0x55});
  }
  // A memory block at an address, with its handshake.
  void StoreBlock(int address, const Bytes& data16) {
    Bytes chunk(19, 0x00);
    chunk[0] = 0xFB;
    chunk[1] = static_cast<std::uint8_t>(address >> 8);
    chunk[2] = static_cast<std::uint8_t>(address & 0xFF);
    for (std::size_t i = 0; i < data16.size() && i < 16; ++i) chunk[3 + i] = data16[i];
    unsigned sum = 0;
    for (std::size_t i = 1; i < chunk.size(); ++i) sum += chunk[i];
    Handshake(chunk, static_cast<std::uint8_t>(sum));
  }
  // The interface polls after the line has been quiet; the bridge answers.
  Bytes Upload() {
    EXPECT_EQ(Wait(100), Bytes{0x5A});
    return Send({0xC3});
  }
  bool Noted(const std::string& part) const {
    for (const auto& n : notes) {
      if (n.find(part) != std::string::npos) return true;
    }
    return false;
  }
  int LevelOf(std::uint8_t statusIndex) const {
    const auto* m = core.Line().ModuleAt(statusIndex);
    return m ? m->level : -1;
  }

  ManualTime time;
  std::vector<std::string> notes;
  Rv22tCore core{time, CoreTiming{}, [this](const std::string& t) { notes.push_back(t); }};
};

// Status indexes (house letter index * 16 + unit index).
inline constexpr std::uint8_t kA1 = 0, kA2 = 1, kA3 = 2, kB1 = 16;

}  // namespace rv22t::testing
