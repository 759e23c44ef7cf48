#pragma once
// The platform as the programs receive it: one object handed in at
// construction, never a global, so tests hand in fakes.
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/programs.h"
#include "platform/serial.h"
#include "platform/settings.h"
#include "platform/tick.h"
#include "platform/user_interface.h"
#include "platform/window_system.h"

namespace hestara::platform {

struct Platform {
  IWindowSystem& windows;
  ISerialPorts& serial;
  IPeriodicTimer& tick;
  ISettingsStore& settings;
  IFileSystem& files;
  IPrograms& programs;
  IUserInterface& ui;
  IClock& clock;
};

}  // namespace hestara::platform
