#include "brevlin/program/tray.h"

#include <array>

#include "brevlin/program/window_messages.h"
#include "brevlin/string_ids.h"
#include "brevlin/timer_ids.h"

namespace brevlin {

namespace {

// The icon resources of the tray.
bool IconExists(int id) { return id >= kTrayIdle && id <= kTrayTimeOut; }

}  // namespace

CTray::CTray(hestara::platform::IWindowSystem& windows, hestara::platform::ITrayIcon& ui,
             const hestara::BrevlinStringTable& strings, hestara::platform::WindowHandle mainWindow)
    : windows_(windows), ui_(ui), strings_(strings), mainWindow_(mainWindow) {}

void CTray::Tray(int iconId) {
  if (iconId == kTrayRemove) {
    if (bAdd_) ui_.RemoveTrayIcon();
    bAdd_ = false;
    return;
  }
  // An id outside 3 to 6 leaves the current icon and timer as they are.
  if (!IconExists(iconId)) return;
  std::string tip(strings_.Get(ids::kTrayTip));
  if (tip.size() > kTrayTipMax) tip.resize(kTrayTipMax);
  // Idle must not start the timer, or OnTrayTimer's own call would set it going again. idIcon_
  // changes only when the timer did start.
  if (iconId != kTrayIdle && windows_.SetTimer(mainWindow_, kTrayTimer, kTrayPeriodMs)) idIcon_ = kTrayTimer;
  ui_.SetTrayIcon(iconId, tip);
  bAdd_ = true;
}

void CTray::OnTrayTimer() {
  Tray(kTrayIdle);
  windows_.KillTimer(mainWindow_, kTrayTimer);
  idIcon_ = 0;
}

// The popup's items, from the table of ids and string ids (0: a separator).
struct CTray::MenuItems {
  explicit MenuItems(const hestara::BrevlinStringTable& strings)
      : help(strings.Get(ids::kTrayHelp)), launch(strings.Get(ids::kTrayLaunch)), close(strings.Get(ids::kTrayClose)) {}
  std::string help;
  std::string launch;
  std::string close;
  std::array<hestara::platform::ITrayIcon::PopupItem, 4> Items() const {
    return {{{kMenuHelp, help}, {kMenuLaunch, launch}, {0, ""}, {kMenuClose, close}}};
  }
};

void CTray::DescribeMenu() {
  ui_.SetTrayWindow(mainWindow_, kMsgCommand);
  const MenuItems menu(strings_);
  ui_.DescribeTrayMenu(menu.Items(), kMenuHelp);
}

int CTray::Menu() {
  const MenuItems menu(strings_);
  return ui_.ShowPopupMenu(menu.Items(), kMenuHelp,
                           hestara::platform::ITrayIcon::PopupPlacement::kRightAlignedRightButton)
             ? 1
             : 0;
}

}  // namespace brevlin
