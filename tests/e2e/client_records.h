#pragma once
// What a client sees of a bridge in end-to-end tests, read back from the
// programs' own output: the copy-data lines of a `zorvctl window`, the rows of
// "Device.sts" as `zorvctl status` prints them, and the macro memory image of
// the macro tests with its hex form as `rv22t-sim ctl memory` prints it.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/gantrel_process.h"

namespace client_records {

// A client window of zorvctl ("zorvctl window ARGUMENTS"), once it says it
// is ready (and registered, with --register); one that ends first fails the
// test.
inline gantrel_e2e::Background& ClientWindow(gantrel_e2e::BridgeWorld& world, const std::string& name,
                                             const std::string& arguments) {
  auto& window = world.Start(name, gantrel_e2e::Quote(gantrel_e2e::Bin("zorvctl")) + " window " + arguments);
  EXPECT_TRUE(gantrel_e2e::WaitFor(
      [&] { return window.Err().find("ready") != std::string::npos || window.Ended(); }));
  EXPECT_FALSE(window.Ended()) << window.Err();
  return window;
}

// The data bytes of the COPYDATA lines of a zorvctl window with this code and size.
inline std::vector<std::vector<std::uint8_t>> CopyData(const std::string& out, std::uint32_t code, std::size_t size) {
  std::vector<std::vector<std::uint8_t>> found;
  const std::string tag = " code=" + std::to_string(code) + " size=" + std::to_string(size) + " data=";
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    const auto at = line.find(tag);
    if (line.rfind("COPYDATA ", 0) != 0 || at == std::string::npos) continue;
    std::istringstream hex(line.substr(at + tag.size()));
    std::vector<std::uint8_t> data;
    for (std::string byte; hex >> byte;) data.push_back(static_cast<std::uint8_t>(std::stoi(byte, nullptr, 16)));
    if (data.size() == size) found.push_back(std::move(data));
  }
  return found;
}

// The codes of the COPYDATA lines of a zorvctl window, in order.
inline std::vector<std::uint32_t> CopyDataCodes(const std::string& out) {
  std::vector<std::uint32_t> codes;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    const auto at = line.find(" code=");
    if (line.rfind("COPYDATA ", 0) != 0 || at == std::string::npos) continue;
    codes.push_back(static_cast<std::uint32_t>(std::stoul(line.substr(at + 6))));
  }
  return codes;
}

// "zorvctl status" of a "Device.sts": address -> level, appliance, level2, appliance2.
inline std::map<std::string, std::array<unsigned, 4>> StatusRows(gantrel_e2e::BridgeWorld& world) {
  const auto r = world.Zorvctl("status " + gantrel_e2e::Quote((world.Work() / "Device.sts").string()));
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::array<unsigned, 4>> rows;
  std::istringstream in(r.out);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "address  level  appliance  level2  appliance2");
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string address;
    std::array<unsigned, 4> values{};
    if (words >> address >> values[0] >> values[1] >> values[2] >> values[3]) rows[address] = values;
  }
  return rows;
}

// A memory image with the initiator table at 0x0100 naming A1 On for the macro
// at 0x0040: B3 All Lights On, then A2 Dim 50 % (image dim byte 11).
inline std::vector<std::uint8_t> MacroImage() {
  std::vector<std::uint8_t> image(1024, 0);
  image[0] = 0x01;
  image[1] = 0x00;
  const std::uint8_t table[] = {0x66, 0x80, 0x40, 0xFF, 0xFF, 0x00};
  std::copy(std::begin(table), std::end(table), image.begin() + 0x100);
  const std::uint8_t macro[] = {0x00, 0x02,               // one byte not read, two elements
                                0xE1, 0x00, 0x04,         // house B, All Lights On, unit code 2 (B3)
                                0x64, 0x40, 0x00, 0x0B};  // house A, Dim, unit code 14 (A2), 11
  std::copy(std::begin(macro), std::end(macro), image.begin() + 0x40);
  return image;
}

inline std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  char digits[3];
  for (auto b : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", b);
    text += digits;
  }
  return text;
}

// The interface's memory as hex digits (the last 2048 of `ctl memory`'s reply).
inline std::string SimMemory(gantrel_e2e::BridgeWorld& world, const std::string& sim = "sim") {
  auto out = world.SimControl(sim, "memory").out;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out.size() >= 2048 ? out.substr(out.size() - 2048) : out;
}

inline void WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

}  // namespace client_records
