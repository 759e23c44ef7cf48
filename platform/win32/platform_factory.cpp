// The platform of platform_factory.h on Windows.
#include "platform/platform_factory.h"

#include "platform/win32/win32_child_process.h"
#include "platform/win32/win32_devices.h"
#include "platform/win32/win32_dialogs.h"
#include "platform/win32/win32_file_system.h"
#include "platform/win32/win32_periodic_timer.h"
#include "platform/win32/win32_programs.h"
#include "platform/win32/registry_store.h"
#include "platform/win32/win32_serial_port.h"
#include "platform/win32/win32_system_clock.h"
#include "platform/win32/win32_text_window.h"
#include "platform/win32/win32_user_interface.h"
#include "platform/win32/win32_window_system.h"

namespace hestara::platform {

// The settings store is made first because the serial ports are built over a reference to it. The
// error stream goes on to the settings, programs, windows and dialogs, and may be null for the
// dialogs, which then use standard error.
PlatformServices MakePlatformServices(const std::string& settingsLocation, std::ostream* errors) {
  PlatformServices services;
  services.settings = MakeSettingsStore(settingsLocation, errors);
  services.serial = MakeSerialPorts(*services.settings);
  services.tick = std::make_unique<win32::Win32PeriodicTimer>();
  services.files = MakeFileSystem();
  services.programs = std::make_unique<win32::Win32Programs>(errors);
  services.ui = std::make_unique<win32::Win32UserInterface>(errors);
  services.clock = std::make_unique<win32::SystemClock>();
  services.dialogs = std::make_unique<win32::Win32Dialogs>(errors);
  return services;
}

// Names a place in the registry, not a file, in the form that MakeSettingsStore hands on to the
// registry store.
std::string DefaultSettingsLocation() { return win32::kUserRegistry; }

std::unique_ptr<ISettingsStore> MakeSettingsStore(const std::string& location, std::ostream* errors) {
  return win32::CreateRegistryStore(location, errors);
}

std::unique_ptr<IModalNotices> MakeModalNotices(IMessageBoxes&, std::ostream* errors) {
  return std::make_unique<win32::Win32ModalNotices>(errors);
}

std::unique_ptr<IWindowPlacement> MakeWindowPlacement() { return std::make_unique<win32::Win32WindowPlacement>(); }

std::unique_ptr<IFileSystem> MakeFileSystem() { return std::make_unique<win32::Win32FileSystem>(); }

std::unique_ptr<ISerialPorts> MakeSerialPorts(ISettingsStore& settings) { return win32::CreateSerialPorts(settings); }

std::unique_ptr<ISerialPort> OpenSerialDevice(const std::string& devicePath, SerialOpenError* error) {
  return win32::OpenSerialDevice(devicePath, error);
}

// Opens by path alone: the device's identity is not compared, so whatever device now has the path
// is opened. The last string is left untouched, and a failure is told only through error.
std::unique_ptr<ISerialPort> ReopenSerialDevice(const std::string& devicePath, const SerialDeviceIdentity&,
                                                SerialOpenError* error, std::string*) {
  return win32::OpenSerialDevice(devicePath, error);
}

std::unique_ptr<ITextWindows> MakeTextWindows() { return std::make_unique<win32::Win32TextWindows>(); }

// Carries over the send timeout and the trace; the other Win32 options keep their defaults.
std::unique_ptr<IWindowSystem> MakeWindowSystem(const WindowSystemOptions& options) {
  win32::Win32WindowOptions win32Options;
  win32Options.sendTimeoutMs = options.sendTimeoutMs;
  win32Options.trace = options.trace;
  return win32::CreateWin32WindowSystem(win32Options);
}

// The same for all options, since the windows share the session's desktop.
std::string WindowSystemLocation(const WindowSystemOptions&) { return "the desktop of this session"; }

std::unique_ptr<IDevices> MakeDevices(const DeviceOptions& options) { return win32::CreateWin32Devices(options); }

std::unique_ptr<IDeviceHost> ServeDevice(const DeviceOptions& options, std::string_view deviceName,
                                         IDeviceDriver& driver, std::string* error) {
  return win32::ServeWin32Device(options, deviceName, driver, error);
}

bool IsDeviceName(std::string_view deviceName) { return win32::IsWin32DeviceName(deviceName); }

std::unique_ptr<IChildProcess> StartChildProcess(const ChildProcessOptions& options, std::string* error) {
  return win32::StartWin32Child(options, error);
}

std::string SuiteProgramPath(std::string_view name) { return win32::SuiteProgramPath(name); }

std::unique_ptr<IUiServer> StartUiServer(IUserInterface&, IWindowSystem&, const UiServerOptions&, std::string* error) {
  if (error) *error = "the page of the user interface is not available on Windows (the program has its windows)";
  return nullptr;
}

}  // namespace hestara::platform
