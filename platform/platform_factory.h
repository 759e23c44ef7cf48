#pragma once
// The platform of the operating system being built, made in one place. The
// programs' composition roots (the main.cpp of gantrel, brevlin, ridevadi
// and hestara-mqtt, zorvctl's, and the bridges' shared start-up in
// bridge_common/) get their services here and never include an operating
// system's folder. Each system's platform_factory.cpp (posix/, win32/)
// defines every function of this header by making that system's objects,
// with one exception: StartUiServer on POSIX is the loader of the page's
// module (posix/ui_server_loader.cpp), which maps the page's libraries only
// when a program serves its page.
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "platform/child_process.h"
#include "platform/com_port_names.h"
#include "platform/devices.h"
#include "platform/dialogs.h"
#include "platform/modal_notices.h"
#include "platform/platform.h"
#include "platform/text_window.h"
#include "platform/ui_server.h"
#include "platform/window_placement.h"

namespace hestara::platform {

// Everything of Platform but the windows and main loop, which a program
// makes on its own (it may look for a running instance first).
struct PlatformServices {
  std::unique_ptr<ISettingsStore> settings;
  std::unique_ptr<ISerialPorts> serial;  // reads the Ports key of settings
  std::unique_ptr<IPeriodicTimer> tick;
  std::unique_ptr<IFileSystem> files;
  std::unique_ptr<IPrograms> programs;
  std::unique_ptr<IUserInterface> ui;
  std::unique_ptr<IClock> clock;
  std::unique_ptr<IDialogs> dialogs;  // the older bridge's test dialogs (headless on POSIX)
};

// settingsLocation: the settings store (DefaultSettingsLocation() when
// empty); errors: where notices, help and settings faults are written
// (standard error when null).
PlatformServices MakePlatformServices(const std::string& settingsLocation = {}, std::ostream* errors = nullptr);

// The settings store the user's programs share, and where it lies.
std::string DefaultSettingsLocation();
std::unique_ptr<ISettingsStore> MakeSettingsStore(const std::string& location, std::ostream* errors = nullptr);

// The data files, made on their own (tests of the programs on real files).
std::unique_ptr<IFileSystem> MakeFileSystem();

// The text windows of the older bridge's screen text (headless on POSIX:
// a fixed size, the last paint kept).
std::unique_ptr<ITextWindows> MakeTextWindows();

// The older bridge's modal notices (modal_notices.h): where message boxes
// are modal, the platform's own boxes (shownOn is not used; errors takes
// their lines, standard error when null); where nothing is modal, notices of
// shownOn (the user interface the program uses, a page in front of it or
// not), returning at once.
std::unique_ptr<IModalNotices> MakeModalNotices(IMessageBoxes& shownOn, std::ostream* errors = nullptr);
// Where a visible window lies on the screen (window_placement.h).
std::unique_ptr<IWindowPlacement> MakeWindowPlacement();

// The serial ports as the settings map them, and one device opened by its
// own name (a simulated interface's line).
std::unique_ptr<ISerialPorts> MakeSerialPorts(ISettingsStore& settings);
std::unique_ptr<ISerialPort> OpenSerialDevice(const std::string& devicePath, SerialOpenError* error);
// Opens the device again after its line went away, only when it is plausibly
// the one it had (the reason in *why otherwise).
std::unique_ptr<ISerialPort> ReopenSerialDevice(const std::string& devicePath, const SerialDeviceIdentity& was,
                                                SerialOpenError* error, std::string* why);

struct WindowSystemOptions {
  // Where the windows of this user meet; empty: the platform's default.
  std::string location;
  // How long a send waits for the receiver's answer.
  std::uint32_t sendTimeoutMs = 5000;
  // Where the window system's trace lines go (one line per call, without
  // line end); empty: standard error.
  std::function<void(std::string_view)> trace;
};

// The window system and main loop; nullptr when it cannot be set up.
std::unique_ptr<IWindowSystem> MakeWindowSystem(const WindowSystemOptions& options);
// Where the options' windows meet, for messages to people.
std::string WindowSystemLocation(const WindowSystemOptions& options);

struct DeviceOptions {
  // Where the devices lie; empty: the platform's default.
  std::string location;
  // How long a device-control call waits for the driver's answer.
  std::uint32_t callTimeoutMs = 2000;
  // Where trace lines go (standard error when empty).
  std::function<void(std::string_view)> trace;
};

// The devices, opened by name; and the serving of one device by its driver
// until the host is destroyed (nullptr and *error when it cannot be served).
std::unique_ptr<IDevices> MakeDevices(const DeviceOptions& options);
std::unique_ptr<IDeviceHost> ServeDevice(const DeviceOptions& options, std::string_view deviceName,
                                         IDeviceDriver& driver, std::string* error);
// Whether a name can be a device's name on this platform.
bool IsDeviceName(std::string_view deviceName);

// A program of this program's own for the caller's run (child_process.h);
// nullptr and *error when it cannot be started.
std::unique_ptr<IChildProcess> StartChildProcess(const ChildProcessOptions& options, std::string* error);
// The path of the suite's program name: beside the running program's file
// when it is there (the programs of one build or installation go together),
// else the name found in PATH; empty when there is none.
std::string SuiteProgramPath(std::string_view name);

// The page that draws the program's windows, in front of inner (which keeps
// doing what it does); the page's requests reach windows' main loop. Null,
// with the reason in error, when the server cannot listen.
std::unique_ptr<IUiServer> StartUiServer(IUserInterface& inner, IWindowSystem& windows,
                                         const UiServerOptions& options, std::string* error);

}  // namespace hestara::platform
