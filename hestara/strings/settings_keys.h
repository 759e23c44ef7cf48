#pragma once
// The suite's settings key and the names under it that more than one part
// reads. Every key is the suite key, a backslash and a name; the texts here
// are the only place they are written (the string table's entries for the
// key and for "COM_Index" take them from here).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace hestara {

inline constexpr std::string_view kSuiteKey = "Software\\Zorv\\Hestara(TM)";

namespace settings_keys_detail {
template <const std::string_view& Name>
struct SubKey {
  static constexpr std::array<char, kSuiteKey.size() + 1 + Name.size() + 1> kChars = [] {
    std::array<char, kSuiteKey.size() + 1 + Name.size() + 1> chars{};
    std::size_t at = 0;
    for (char c : kSuiteKey) chars[at++] = c;
    chars[at++] = '\\';
    for (char c : Name) chars[at++] = c;
    chars[at] = '\0';
    return chars;
  }();
  static constexpr std::string_view kText{kChars.data(), kChars.size() - 1};
};
}  // namespace settings_keys_detail

// "<suite key>\<Name>", zero-terminated.
template <const std::string_view& Name>
inline constexpr std::string_view kSuiteSubKey = settings_keys_detail::SubKey<Name>::kText;

// The value of the suite key that holds the port number (1 to 8).
inline constexpr std::string_view kComIndexName = "COM_Index";
// The port number without a "COM_Index": COM2, for the driver and the serial bridge alike.
inline constexpr std::uint32_t kDefaultComIndex = 2;
// The text setting of the directory that holds the data files, its text
// exactly as stored followed by a file's name.
inline constexpr std::string_view kWorkingDirectoryName = "WorkingDirectory";
// The integer settings both bridges read at start-up: whether the bridge
// reports what it sends as if it had heard it, and the automatic status
// requests after a function.
inline constexpr std::string_view kReflectionModeName = "ReflectionMode";
inline constexpr std::string_view kAutoStatusName = "Status";
// The text setting of the house whose units the status reply reports.
inline constexpr std::string_view kTrackcodeName = "Trackcode";
// The key whose named values map the port names ("COM1" ...) to devices.
inline constexpr std::string_view kPortsName = "Ports";
inline constexpr std::string_view kPortsKey = kSuiteSubKey<kPortsName>;
// The text setting of the house letter the interface's clock message carries.
inline constexpr std::string_view kHouseCodeName = "HouseCode";
inline constexpr std::string_view kHouseCodeKey = kSuiteSubKey<kHouseCodeName>;
// The text setting of the interface's model ("RV22T", "RV20T", "RP20T"),
// read by the older bridge, its driver and the MQTT gateway.
inline constexpr std::string_view kInterfaceName = "Interface";
inline constexpr std::string_view kInterfaceKey = kSuiteSubKey<kInterfaceName>;

}  // namespace hestara
