#pragma once
// The user interface as a platform makes it: one object with every
// capability (headless on POSIX: every message box and notice is kept and
// written as one line "notice: <caption>: <text>" to standard error; the
// page draws the kept state). Only the programs' composition roots hold the
// whole; each part is handed the capabilities it uses.
#include "platform/debug_window.h"
#include "platform/message_boxes.h"
#include "platform/screen.h"
#include "platform/status_table_view.h"
#include "platform/tray_icon.h"
#include "platform/visible_window.h"

namespace hestara::platform {

class IUserInterface : public IMessageBoxes,
                       public ITrayIcon,
                       public IDebugWindow,
                       public IStatusTableView,
                       public IVisibleWindow,
                       public IScreen {};

}  // namespace hestara::platform
