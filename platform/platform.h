#pragma once
// The platform as the programs receive it: one object handed in at
// construction, never a global, so tests hand in fakes. It carries what
// both bridges use; a capability only one of them uses (gantrel's debug
// window, the older bridge's visible window and screen) is handed to that
// program on its own.
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/message_boxes.h"
#include "platform/programs.h"
#include "platform/serial.h"
#include "platform/settings.h"
#include "platform/status_table_view.h"
#include "platform/tick.h"
#include "platform/tray_icon.h"
#include "platform/window_system.h"

namespace hestara::platform {

struct Platform {
  IWindowSystem& windows;
  ISerialPorts& serial;
  IPeriodicTimer& tick;
  ISettingsStore& settings;
  IFileSystem& files;
  IPrograms& programs;
  IMessageBoxes& boxes;
  ITrayIcon& tray;
  IStatusTableView& statusTable;
  IClock& clock;
};

}  // namespace hestara::platform
