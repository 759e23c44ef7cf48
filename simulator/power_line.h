#pragma once
// The simulated power line behind the interface: modules at addresses that
// follow what goes over the line, and the replies two-way modules send.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "simulator/frame.h"

namespace rv22t {

enum class ModuleKind : std::uint8_t { kLamp, kAppliance, kTwoWay };

std::string_view ModuleKindName(ModuleKind kind);
std::optional<ModuleKind> ModuleKindOfName(std::string_view name);

struct Module {
  ModuleKind kind = ModuleKind::kLamp;
  int level = 0;              // 0..100; an appliance is 0 or 100
  std::uint8_t autoAck = 0;   // two-way: the data of the last 0x3B command
};

// Extended command bytes a two-way module understands.
inline constexpr std::uint8_t kExtPreset = 0x31;
inline constexpr std::uint8_t kExtStatusRequest = 0x37;
inline constexpr std::uint8_t kExtStatusReport = 0x38;
inline constexpr std::uint8_t kExtAutoAck = 0x3B;

class PowerLine {
 public:
  using Notes = std::function<void(const std::string&)>;

  // Adds or replaces the module at a status index (house letter index * 16 + unit index).
  void SetModule(std::uint8_t index, ModuleKind kind, int level);
  bool RemoveModule(std::uint8_t index);
  const std::map<std::uint8_t, Module>& Modules() const { return modules_; }
  const Module* ModuleAt(std::uint8_t index) const;

  // Houses (4-bit codes) on which a transmitter answers a Hail Request.
  void SetHailAck(std::uint8_t houseCode, bool answers);
  void ClearHailAcks() { hailAck_.fill(false); }
  bool HailAck(std::uint8_t houseCode) const { return hailAck_[houseCode & 0x0F]; }

  // One frame goes over the line: the modules act on it. Returns the frames
  // that modules send in reply (the interface hears them; they are not fed
  // back to the modules). Every change is described through notes.
  std::vector<Frame> Carry(const Frame& frame, const Notes& notes);

  // Forget which units are addressed in every house.
  void ClearAddressing() { addressed_.fill(0); functionSeen_.fill(true); }

  // Bit c set for each unit code c of the house whose module is on / on at a
  // level between 1 and 99 (dimmed).
  std::uint16_t OnBits(std::uint8_t houseCode) const;
  std::uint16_t DimBits(std::uint8_t houseCode) const;

  // Two-way status report data: level on the extended scale (0..62) in bits
  // 5..0, bit 6 for an appliance, bit 7 while the load draws current.
  static std::uint8_t ReportData(const Module& module);
  // Percent for an extended level (0..62) and back.
  static int PercentOfExtended(int level);
  static int ExtendedOfPercent(int percent);

 private:
  void ApplyFunction(std::uint8_t house, std::uint8_t function, std::uint8_t dims, const Notes& notes);
  void ApplyToModule(std::uint8_t index, Module& module, std::uint8_t function, std::uint8_t dims,
                     const Notes& notes);
  std::vector<Frame> ApplyExtended(const Frame& frame, const Notes& notes);

  std::map<std::uint8_t, Module> modules_;
  std::array<std::uint16_t, 16> addressed_{};   // by house code: bit per unit code
  std::array<bool, 16> functionSeen_{true, true, true, true, true, true, true, true,
                                     true, true, true, true, true, true, true, true};
  std::array<bool, 16> hailAck_{};
};

}  // namespace rv22t
