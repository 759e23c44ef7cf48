#pragma once
// The resource names of the older bridge's dialogs: the banner, the three
// test dialogs of the menu and the reflection mode. Each dialog is described
// by these names (brevlin/program/menu_commands.cpp), and on Windows each
// runs through the exported procedure bound to its name
// (brevlin/program/win32_entry.cpp).
#include <string_view>

namespace brevlin {

inline constexpr std::string_view kBannerDialog = "1";
inline constexpr std::string_view kBrightnessDialog = "BRIGHTNESS";
inline constexpr std::string_view kExtendedDialog = "EXTENDED";
inline constexpr std::string_view kReflectionDialog = "2";
inline constexpr std::string_view kPresetDimDialog = "3";

}  // namespace brevlin
