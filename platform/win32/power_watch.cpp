// The power and device watch on Windows: a hidden top-level window of its
// own on a thread of its own, which the system's broadcasts reach:
// WM_POWERBROADCAST (PBT_APMSUSPEND, then PBT_APMRESUMEAUTOMATIC, and
// PBT_APMRESUMESUSPEND when a user is there: one resume is reported per
// suspend) and WM_DEVICECHANGE for USB devices, which the window asks for
// with RegisterDeviceNotificationA. The system goes to sleep once the
// window's procedure has returned from the suspend, so onSuspend may write
// what must go out first. A device's manufacturer is read through SetupAPI
// (SPDRP_MFG) at its arrival and remembered by its path for the removal,
// where the device can no longer be asked.
#include "platform/power_watch.h"

#include <cstddef>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "platform/win32/win32_api.h"

#include <dbt.h>
#include <setupapi.h>

namespace hestara::platform {
namespace {

constexpr char kWatchWindowClass[] = "HestaraPowerWatch";
// The USB devices' interface class (GUID_DEVINTERFACE_USB_DEVICE).
constexpr GUID kUsbDeviceInterface = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

std::string MakerOf(const char* devicePath) {
  HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
  if (set == INVALID_HANDLE_VALUE) return {};
  std::string maker;
  SP_DEVICE_INTERFACE_DATA deviceInterface{};
  deviceInterface.cbSize = sizeof deviceInterface;
  if (SetupDiOpenDeviceInterfaceA(set, devicePath, 0, &deviceInterface)) {
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    if (SetupDiGetDeviceInterfaceDetailA(set, &deviceInterface, nullptr, 0, nullptr, &device) ||
        GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
      char text[256] = {};
      DWORD type = 0;
      if (SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_MFG, &type, reinterpret_cast<BYTE*>(text),
                                            sizeof text - 1, nullptr) &&
          type == REG_SZ) {
        maker = text;
      }
    }
  }
  SetupDiDestroyDeviceInfoList(set);
  return maker;
}

class Win32PowerWatch final : public IPowerWatch {
 public:
  explicit Win32PowerWatch(PowerWatchCallbacks callbacks) : cb_(std::move(callbacks)) {}

  ~Win32PowerWatch() override {
    if (!thread_.joinable()) return;
    const DWORD id = threadId_;
    if (id) PostThreadMessageA(id, WM_QUIT, 0, 0);
    thread_.join();
  }

  bool Start() {
    ready_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!ready_) return false;
    try {
      thread_ = std::thread([this] { Loop(); });
    } catch (const std::system_error&) {
      CloseHandle(ready_);
      return false;
    }
    // The thread's queue exists once it is ready, so the quit always reaches it.
    WaitForSingleObject(ready_, INFINITE);
    CloseHandle(ready_);
    ready_ = nullptr;
    return true;
  }

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
      SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* watch = reinterpret_cast<Win32PowerWatch*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (watch && message == WM_POWERBROADCAST) {
      watch->OnPower(wParam);
      return TRUE;
    }
    if (watch && message == WM_DEVICECHANGE) {
      watch->OnDeviceChange(wParam, lParam);
      return TRUE;
    }
    return DefWindowProcA(window, message, wParam, lParam);
  }

 private:
  void Trace(const std::string& line) {
    if (cb_.trace) cb_.trace(line);
  }

  void Loop() {
    MSG message{};
    PeekMessageA(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // makes the thread's queue
    threadId_ = GetCurrentThreadId();
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &Win32PowerWatch::WindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = kWatchWindowClass;
    RegisterClassExA(&windowClass);  // fails harmlessly when registered before
    // Top-level (never shown), not message-only: broadcasts reach top-level windows only.
    HWND window = CreateWindowExA(0, kWatchWindowClass, "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                  GetModuleHandleA(nullptr), this);
    SetEvent(ready_);
    if (!window) {
      Trace("power: no window for the system's broadcasts (" + win32::ErrorText(GetLastError()) +
            "): suspend, resume and devices are not watched");
      return;
    }
    DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = kUsbDeviceInterface;
    HDEVNOTIFY notify = RegisterDeviceNotificationA(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    if (!notify) {
      Trace("power: USB devices cannot be watched (" + win32::ErrorText(GetLastError()) + ")");
    }
    while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
    if (notify) UnregisterDeviceNotification(notify);
    SetWindowLongPtrA(window, GWLP_USERDATA, 0);
    DestroyWindow(window);
  }

  void OnPower(WPARAM event) {
    switch (event) {
      case PBT_APMSUSPEND:
        suspended_ = true;
        if (cb_.onSuspend) cb_.onSuspend();
        break;
      case PBT_APMRESUMEAUTOMATIC:
      case PBT_APMRESUMESUSPEND:
        if (!suspended_) break;
        suspended_ = false;
        if (cb_.onResume) cb_.onResume();
        break;
      default: break;
    }
  }

  void OnDeviceChange(WPARAM event, LPARAM lParam) {
    if (event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE) return;
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
    if (!header || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
        header->dbch_size < sizeof(DEV_BROADCAST_DEVICEINTERFACE_A)) {
      return;
    }
    const auto* device = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(lParam);
    // The name ends within the record the system gave.
    const std::size_t room = header->dbch_size - offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name);
    const std::string path(device->dbcc_name, strnlen(device->dbcc_name, room));
    std::string maker;
    if (event == DBT_DEVICEARRIVAL) {
      maker = MakerOf(path.c_str());
      makers_[path] = maker;
    } else if (const auto it = makers_.find(path); it != makers_.end()) {
      maker = it->second;
      makers_.erase(it);
    }
    if (cb_.onDeviceChange) cb_.onDeviceChange(event == DBT_DEVICEARRIVAL, maker);
  }

  PowerWatchCallbacks cb_;
  std::thread thread_;
  HANDLE ready_ = nullptr;
  DWORD threadId_ = 0;
  bool suspended_ = false;                     // the watch thread's own
  std::map<std::string, std::string> makers_;  // the watch thread's own: the present devices' makers
};

}  // namespace

std::unique_ptr<IPowerWatch> StartPowerWatch(PowerWatchCallbacks callbacks) {
  auto watch = std::make_unique<Win32PowerWatch>(std::move(callbacks));
  if (!watch->Start()) return nullptr;
  return watch;
}

}  // namespace hestara::platform
