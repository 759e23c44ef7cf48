#pragma once
// The POSIX services of this folder, made together for a program: everything
// of platform.h but the windows and main loop, which the program adds.
#include <iosfwd>
#include <memory>
#include <string>

#include "platform/posix/posix_file_system.h"
#include "platform/posix/headless_ui.h"
#include "platform/posix/posix_periodic_timer.h"
#include "platform/posix/posix_programs.h"
#include "platform/posix/posix_serial_port.h"
#include "platform/posix/settings_store.h"
#include "platform/posix/posix_system_clock.h"

namespace hestara::platform::posix {

struct PosixServices {
  // settingsPath: the settings file (DefaultSettingsPath() when empty);
  // errors: where notices, help and settings faults are written (standard
  // error when null).
  explicit PosixServices(const std::string& settingsPath = {}, std::ostream* errors = nullptr)
      : settings(CreateFileSettingsStore(settingsPath.empty() ? DefaultSettingsPath() : settingsPath, errors)),
        serial(CreateSerialPorts(*settings)),
        programs(errors),
        ui(errors) {}

  std::unique_ptr<ISettingsStore> settings;
  std::unique_ptr<ISerialPorts> serial;
  PosixPeriodicTimer tick;
  PosixFileSystem files;
  PosixPrograms programs;
  HeadlessUserInterface ui;
  SystemClock clock;
};

}  // namespace hestara::platform::posix
