// The platform of platform_factory.h on POSIX.
#include "platform/platform_factory.h"

#include "platform/posix/posix_child_process.h"
#include "platform/posix/posix_devices.h"
#include "platform/posix/posix_file_system.h"
#include "platform/posix/headless_dialogs.h"
#include "platform/posix/headless_text_window.h"
#include "platform/posix/headless_ui.h"
#include "platform/posix/posix_periodic_timer.h"
#include "platform/posix/posix_programs.h"
#include "platform/posix/posix_serial_port.h"
#include "platform/posix/settings_store.h"
#include "platform/posix/posix_system_clock.h"
#include "platform/posix/posix_window_system.h"

namespace hestara::platform {

// The settings store comes first because the serial ports are made from it. The user interface and
// the dialogs keep the errors pointer itself, so a stream given here must outlive the services;
// with null these two write to standard error.
PlatformServices MakePlatformServices(const std::string& settingsLocation, std::ostream* errors) {
  PlatformServices services;
  services.settings = MakeSettingsStore(settingsLocation.empty() ? DefaultSettingsLocation() : settingsLocation, errors);
  // The reference is to the object the pointer owns, which stays where it is when services is
  // returned.
  services.serial = MakeSerialPorts(*services.settings);
  services.tick = std::make_unique<posix::PosixPeriodicTimer>();
  services.files = MakeFileSystem();
  services.programs = std::make_unique<posix::PosixPrograms>(errors);
  services.ui = std::make_unique<posix::HeadlessUserInterface>(errors);
  services.clock = std::make_unique<posix::SystemClock>();
  services.dialogs = std::make_unique<posix::HeadlessDialogs>(errors);
  return services;
}

std::string DefaultSettingsLocation() { return posix::DefaultSettingsPath(); }

// The location is passed on as it is; only MakePlatformServices puts the default in place of an
// empty one.
std::unique_ptr<ISettingsStore> MakeSettingsStore(const std::string& location, std::ostream* errors) {
  return posix::CreateFileSettingsStore(location, errors);
}

// No warn function is given, so the warning about several matching names goes to standard error,
// even when MakePlatformServices was given another stream.
std::unique_ptr<IFileSystem> MakeFileSystem() { return std::make_unique<posix::PosixFileSystem>(); }

std::unique_ptr<ITextWindows> MakeTextWindows() { return std::make_unique<posix::HeadlessTextWindows>(); }

std::unique_ptr<IModalNotices> MakeModalNotices(IMessageBoxes& shownOn, std::ostream*) {
  return std::make_unique<posix::HeadlessModalNotices>(shownOn);
}

std::unique_ptr<IWindowPlacement> MakeWindowPlacement() { return std::make_unique<posix::HeadlessWindowPlacement>(); }

std::unique_ptr<ISerialPorts> MakeSerialPorts(ISettingsStore& settings) { return posix::CreateSerialPorts(settings); }

std::unique_ptr<ISerialPort> OpenSerialDevice(const std::string& devicePath, SerialOpenError* error) {
  return posix::OpenSerialDevice(devicePath, error);
}

std::unique_ptr<ISerialPort> ReopenSerialDevice(const std::string& devicePath, const SerialDeviceIdentity& was,
                                                SerialOpenError* error, std::string* why) {
  return posix::ReopenSerialDevice(devicePath, was, error, why);
}


namespace {
// The general location becomes the runtime directory here; the overload for DeviceOptions below
// makes it the device directory, and the argument's type picks between them.
PosixWindowOptions PosixOptions(const WindowSystemOptions& options) {
  PosixWindowOptions posixOptions;
  posixOptions.runtimeDir = options.location;
  posixOptions.sendTimeoutMs = options.sendTimeoutMs;
  posixOptions.trace = options.trace;
  return posixOptions;
}
}  // namespace

std::unique_ptr<IWindowSystem> MakeWindowSystem(const WindowSystemOptions& options) {
  return CreatePosixWindowSystem(PosixOptions(options));
}

// Uses the same conversion as MakeWindowSystem, so equal options describe the same runtime
// directory to both.
std::string WindowSystemLocation(const WindowSystemOptions& options) { return PosixRuntimeDir(PosixOptions(options)); }

namespace {
PosixDeviceOptions PosixOptions(const DeviceOptions& options) {
  PosixDeviceOptions posixOptions;
  posixOptions.deviceDir = options.location;
  posixOptions.callTimeoutMs = options.callTimeoutMs;
  posixOptions.trace = options.trace;
  return posixOptions;
}
}  // namespace

std::unique_ptr<IDevices> MakeDevices(const DeviceOptions& options) { return CreatePosixDevices(PosixOptions(options)); }

// The options go through the same conversion as in MakeDevices, so a host and a client given the
// same location get the same device directory.
std::unique_ptr<IDeviceHost> ServeDevice(const DeviceOptions& options, std::string_view deviceName,
                                         IDeviceDriver& driver, std::string* error) {
  return ServePosixDevice(PosixOptions(options), deviceName, driver, error);
}

// A name is valid exactly when DeviceFileName can make a file name of it; an empty result means it
// cannot, so there is no second set of naming rules to keep in step.
bool IsDeviceName(std::string_view deviceName) { return !DeviceFileName(deviceName).empty(); }

std::unique_ptr<IChildProcess> StartChildProcess(const ChildProcessOptions& options, std::string* error) {
  return posix::StartPosixChild(options, error);
}

std::string SuiteProgramPath(std::string_view name) { return posix::SuiteProgramPath(name); }

}  // namespace hestara::platform
