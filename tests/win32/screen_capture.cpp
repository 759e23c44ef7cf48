// The screenshots' hands and eyes (tools/screenshots.sh), on the desktop it
// runs on:
//   screen_capture.exe shot FILE.bmp   what the screen shows (the whole
//                                      desktop, through GDI), as a 24-bit BMP
//   screen_capture.exe cursor X Y      the mouse cursor to X, Y (where a
//                                      popup menu then comes up)
//   screen_capture.exe escape          Esc to the open popup menu, if any
//   screen_capture.exe move TITLE X Y W H
//                                      the top-level window TITLE moved and
//                                      sized as a user drags it (MoveWindow)
// Exit 0 done, 1 not.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#define WIN32_LEAN_AND_MEAN 1
#include <windows.h>

namespace {

int Shot(const char* path) {
  const int width = GetSystemMetrics(SM_CXSCREEN);
  const int height = GetSystemMetrics(SM_CYSCREEN);
  if (width <= 0 || height <= 0) return 1;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;  // bottom-up, as BMP files keep it
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!memory || !bitmap || !bits) return 1;
  const HGDIOBJ old = SelectObject(memory, bitmap);
  const BOOL copied = BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY | CAPTUREBLT);
  GdiFlush();
  const DWORD stride = ((static_cast<DWORD>(width) * 3 + 3) / 4) * 4;
  const DWORD size = stride * static_cast<DWORD>(height);
  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;  // "BM"
  file.bfOffBits = sizeof file + sizeof info.bmiHeader;
  file.bfSize = file.bfOffBits + size;
  info.bmiHeader.biSizeImage = size;
  FILE* out = copied ? std::fopen(path, "wb") : nullptr;
  bool ok = out != nullptr;
  if (out) {
    ok = std::fwrite(&file, sizeof file, 1, out) == 1 && std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, out) == 1 &&
         std::fwrite(bits, 1, size, out) == size;
    ok = std::fclose(out) == 0 && ok;
  }
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  if (!ok) std::fprintf(stderr, "screen_capture: %s not written\n", path);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "shot" && argc == 3) return Shot(argv[2]);
  if (verb == "cursor" && argc == 4) return SetCursorPos(std::atoi(argv[2]), std::atoi(argv[3])) ? 0 : 1;
  if (verb == "escape" && argc == 2) {
    HWND menu = FindWindowA("#32768", nullptr);
    if (!menu) return 1;
    PostMessageA(menu, WM_KEYDOWN, VK_ESCAPE, 0);
    return 0;
  }
  if (verb == "move" && argc == 7) {
    HWND window = FindWindowA(nullptr, argv[2]);
    if (!window) return 1;
    return MoveWindow(window, std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]), TRUE) ? 0 : 1;
  }
  std::fprintf(stderr, "usage: screen_capture shot FILE.bmp | cursor X Y | escape | move TITLE X Y W H\n");
  return 1;
}
