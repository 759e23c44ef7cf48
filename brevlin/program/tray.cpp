/*
 * Shows the tray icon and brings activity icons back to idle by a timer. Tray starts that timer
 * for an activity icon, and its event must reach OnTrayTimer, which calls Tray again with the idle
 * icon. The timer and the popup description use the window given to SetMainWindow, so that call
 * comes first.
 */
#include "brevlin/program/tray.h"

#include "brevlin/program/window_messages.h"
#include "brevlin/string_ids.h"
#include "brevlin/timer_ids.h"

namespace brevlin {

namespace {

// The icon resources of the tray.
bool IconExists(int id) { return id >= kTrayIdle && id <= kTrayTimeOut; }

}  // namespace

CTray::CTray(hestara::platform::IWindowSystem& windows, hestara::platform::IUserInterface& ui,
             const hestara::BrevlinStringTable& strings)
    : windows_(windows), ui_(ui), strings_(strings) {}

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

void CTray::DescribeMenu() {
  ui_.SetTrayWindow(mainWindow_);
  const std::string help(strings_.Get(ids::kTrayHelp));
  const std::string launch(strings_.Get(ids::kTrayLaunch));
  const std::string close(strings_.Get(ids::kTrayClose));
  const hestara::platform::IUserInterface::PopupItem items[] = {
      {kMenuHelp, help}, {kMenuLaunch, launch}, {kMenuClose, close}};
  ui_.DescribeTrayMenu(items, kMenuHelp);
}

int CTray::Menu() {
  // No popup menus on a platform without a screen: the menu's commands
  // arrive as command notices, and the notice says which they are.
  const std::string items = "Menu: " + std::to_string(kMenuHelp) + " " + std::string(strings_.Get(ids::kTrayHelp)) +
                            " (default), " + std::to_string(kMenuLaunch) + " " +
                            std::string(strings_.Get(ids::kTrayLaunch)) + ", " + std::to_string(kMenuClose) + " " +
                            std::string(strings_.Get(ids::kTrayClose));
  // The notice reads "Menu: 218 help (default), 217 launch, 219 close", with the table's texts in
  // place of the words.
  ui_.ShowNotice(strings_.Get(ids::kTrayTip), items);
  return 1;
}

}  // namespace brevlin
