// gantrel.exe's icons as the tray loads them: each id a 16 x 16 icon of the
// program's own resources, the activity icons told apart by their colour.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/win32/win32_api.h"

namespace hestara::win32_tests {
namespace {

// gantrel.exe beside this test program (the build puts every program in one folder).
std::string GantrelPath() {
  char self[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string path(self);
  return path.substr(0, path.find_last_of("\\/") + 1) + "gantrel.exe";
}

// The colour at the middle of the icon's left edge, one pixel in (the fill,
// clear of the frame and of the mark).
COLORREF FillOf(HICON icon) {
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) return CLR_INVALID;
  HDC dc = CreateCompatibleDC(nullptr);
  const HGDIOBJ old = SelectObject(dc, info.hbmColor);
  const COLORREF colour = GetPixel(dc, 1, 8);
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  return colour;
}

TEST(GantrelIconResourcesTest, EachTrayIconIsTheProgramsOwnAt16By16) {
  HMODULE gantrel = LoadLibraryExA(GantrelPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(gantrel, nullptr) << GantrelPath() << ": " << GetLastError();
  std::map<int, COLORREF> fills;
  for (const int id : {1, 3, 203, 204, 205, 206}) {
    SCOPED_TRACE("icon " + std::to_string(id));
    HICON icon = static_cast<HICON>(LoadImageA(gantrel, MAKEINTRESOURCEA(id), IMAGE_ICON, 16, 16, 0));
    ASSERT_NE(icon, nullptr);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAP bitmap{};
    GetObjectA(info.hbmColor, sizeof bitmap, &bitmap);
    EXPECT_EQ(bitmap.bmWidth, 16);
    EXPECT_EQ(bitmap.bmHeight, 16);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    fills[id] = FillOf(icon);
    DestroyIcon(icon);
  }
  // Idle, receiving and transmitting look different in the tray.
  EXPECT_NE(fills[3], fills[203]);
  EXPECT_NE(fills[3], fills[204]);
  EXPECT_NE(fills[203], fills[204]);
  // An id the program lacks is no icon (the tray then shows the system's).
  EXPECT_EQ(LoadImageA(gantrel, MAKEINTRESOURCEA(4242), IMAGE_ICON, 16, 16, 0), nullptr);
  FreeLibrary(gantrel);
}

}  // namespace
}  // namespace hestara::win32_tests
