#pragma once
// The numbers of the window messages the older bridge's main window handles,
// the menu's command ids and the notices it sends. A message that arrives by
// number (posted by the system's watches, zorvctl or the driver) is handled
// by the same WndProc as those the window system delivers by name.
#include <cstdint>

namespace brevlin {

inline constexpr std::uint32_t kMsgCreate = 0x0001;
inline constexpr std::uint32_t kMsgDestroy = 0x0002;
inline constexpr std::uint32_t kMsgMove = 0x0003;
inline constexpr std::uint32_t kMsgSize = 0x0005;
inline constexpr std::uint32_t kMsgPaint = 0x000F;
inline constexpr std::uint32_t kMsgClose = 0x0010;
inline constexpr std::uint32_t kMsgQueryEndSession = 0x0011;
inline constexpr std::uint32_t kMsgEndSession = 0x0016;
inline constexpr std::uint32_t kMsgTimeChange = 0x001E;
inline constexpr std::uint32_t kMsgPower = 0x0048;
inline constexpr std::uint32_t kMsgCopyData = 0x004A;
inline constexpr std::uint32_t kMsgCommand = 0x0111;
inline constexpr std::uint32_t kMsgSysCommand = 0x0112;
inline constexpr std::uint32_t kMsgTimer = 0x0113;
inline constexpr std::uint32_t kMsgDeviceChange = 0x0219;

// WM_POWER's wParam: the suspend request, and the two resumes.
inline constexpr std::uint32_t kPowerSuspendRequest = 1;
inline constexpr std::uint32_t kPowerSuspendResume = 2;
inline constexpr std::uint32_t kPowerCriticalResume = 3;
// WM_DEVICECHANGE's wParam: arrival, removal pending, removal complete.
inline constexpr std::uint32_t kDeviceArrival = 0x8000;
inline constexpr std::uint32_t kDeviceRemovePending = 0x8001;
inline constexpr std::uint32_t kDeviceRemoveComplete = 0x8004;
// WM_SYSCOMMAND's minimise and restore.
inline constexpr std::uint32_t kSysMinimize = 0xF020;
inline constexpr std::uint32_t kSysRestore = 0xF120;
// The mouse messages a tray event carries in lParam.
inline constexpr std::uint32_t kLeftButtonDown = 0x0201;
inline constexpr std::uint32_t kLeftButtonDoubleClick = 0x0203;
inline constexpr std::uint32_t kRightButtonDown = 0x0204;

// The menu bar: house items 100 + the house's 4-bit code, device items 116 +
// the unit's code, function items 132 + the function code, and the rest.
inline constexpr std::uint32_t kMenuHouseFirst = 100;
inline constexpr std::uint32_t kMenuUnitFirst = 116;
inline constexpr std::uint32_t kMenuFunctionFirst = 132;
inline constexpr std::uint32_t kMenuDim = 136;
inline constexpr std::uint32_t kMenuBright = 137;
inline constexpr std::uint32_t kMenuExtendedCode = 139;
inline constexpr std::uint32_t kMenuPresetDim = 142;
inline constexpr std::uint32_t kMenuPresetDimHigh = 143;
inline constexpr std::uint32_t kMenuExtendedData = 144;
inline constexpr std::uint32_t kMenuLast = 147;
inline constexpr std::uint32_t kMenuTray = 216;  // the tray icon's events
inline constexpr std::uint32_t kMenuLaunch = 217;
inline constexpr std::uint32_t kMenuHelp = 218;
inline constexpr std::uint32_t kMenuClose = 219;
inline constexpr std::uint32_t kMenuReflection = 220;
// The items checked at start: house A and unit 1 (bUnitCode 0x66).
inline constexpr std::uint32_t kMenuHouseA = 106;
inline constexpr std::uint32_t kMenuUnit1 = 122;
inline constexpr std::uint8_t kUnitCodeA1 = 0x66;

// To the GUI: the bridge is up (lParam 1) or closing (0).
inline constexpr std::uint32_t kNoticeBridgeState = 197;

}  // namespace brevlin
