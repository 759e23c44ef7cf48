// A client of the bridge written against the plain Win32 API alone, as a
// program of the suite is: it finds the bridge window by class and title,
// registers its own window (copy-data code 1), waits for one upload (code
// 18) and prints it, then unregisters (code 2); or it sends command text
// (code 3, the text with its terminating zero) and prints the reply.
//   plain_client.exe             exit 0: an upload came; 1: none within 60 s;
//                                3: no bridge window
//   plain_client.exe send TEXT   exit 0: sent ("reply N" printed); 3: no bridge window
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr ULONG_PTR kRegister = 1;
constexpr ULONG_PTR kUnregister = 2;
constexpr ULONG_PTR kCommandText = 3;
constexpr ULONG_PTR kUpload = 18;
constexpr UINT_PTR kDeadlineTimer = 1;

LRESULT CALLBACK ClientProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COPYDATA) {
    const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (copy->dwData == kUpload) {
      std::printf("upload");
      const auto* bytes = static_cast<const unsigned char*>(copy->lpData);
      for (DWORD i = 0; i < copy->cbData; ++i) std::printf(" %02X", bytes[i]);
      std::printf("\n");
      std::fflush(stdout);
      PostQuitMessage(0);
    }
    return 0;
  }
  if (message == WM_TIMER && wParam == kDeadlineTimer) {
    PostQuitMessage(1);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

LRESULT SendCode(HWND bridge, HWND self, ULONG_PTR code, const char* text = nullptr) {
  COPYDATASTRUCT copy{};
  copy.dwData = code;
  if (text != nullptr) {
    copy.cbData = static_cast<DWORD>(std::strlen(text) + 1);
    copy.lpData = const_cast<char*>(text);
  }
  return SendMessageA(bridge, WM_COPYDATA, reinterpret_cast<WPARAM>(self), reinterpret_cast<LPARAM>(&copy));
}

}  // namespace

int main(int argc, char** argv) {
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = ClientProc;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = "PlainClientClass";
  RegisterClassA(&windowClass);
  HWND self = CreateWindowA("PlainClientClass", "Plain client", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                            nullptr, GetModuleHandleA(nullptr), nullptr);
  HWND bridge = FindWindowA("ZorvClass", "Hestara(TM) Communications II");
  if (!self || !bridge) return 3;
  if (argc == 3 && std::strcmp(argv[1], "send") == 0) {
    std::printf("reply %ld\n", static_cast<long>(SendCode(bridge, self, kCommandText, argv[2])));
    DestroyWindow(self);
    return 0;
  }
  SendCode(bridge, self, kRegister);
  std::printf("registered\n");
  std::fflush(stdout);
  SetTimer(self, kDeadlineTimer, 60000, nullptr);
  MSG message{};
  while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
  SendCode(bridge, self, kUnregister);
  DestroyWindow(self);
  return static_cast<int>(message.wParam);
}
