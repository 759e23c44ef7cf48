#include "gantrel/program/tray_icon.h"

#include <utility>

namespace gantrel {

CTrayIcon::CTrayIcon(hestara::platform::IWindowSystem& windows, hestara::platform::ITrayIcon& ui,
                     hestara::platform::WindowHandle mainWindow, std::string tip)
    : windows_(windows), ui_(ui), tip_(std::move(tip)), mainWindow_(mainWindow) {
  if (tip_.size() > kTrayTipMax) tip_.resize(kTrayTipMax);
  ui_.SetTrayWindow(mainWindow_, kMsgTrayCallback);
}

bool CTrayIcon::IconExists(int id) {
  // The icon resources of the program (205 and 206 exist but are not used).
  return id == kTrayIdle || id == kTrayReceiving || id == kTrayTransmitting || id == kTrayUnused[0] ||
         id == kTrayUnused[1];
}

int CTrayIcon::Tray(int id) {
  if (id == iTrayIcon_) {
    // The same activity again: the idle icon returns 300 ms after the last one.
    if (id != kTrayNone && id != kTrayIdle && windows_.SetTimer(mainWindow_, kTrayTimerId, kTrayTimerMs)) {
      iTrayTimer_ = static_cast<int>(kTrayTimerId);
    }
    return 0;
  }
  if (id != kTrayNone && !IconExists(id)) return 0;
  if (id == kTrayNone) {
    if (iTrayTimer_ != kTrayNone) {
      windows_.KillTimer(mainWindow_, kTrayTimerId);
      iTrayTimer_ = kTrayNone;
    }
    iTrayIcon_ = kTrayNone;
    ui_.RemoveTrayIcon();
    return 1;
  }
  iTrayIcon_ = id;
  if (id != kTrayIdle && windows_.SetTimer(mainWindow_, kTrayTimerId, kTrayTimerMs)) {
    iTrayTimer_ = static_cast<int>(kTrayTimerId);
  }
  ui_.SetTrayIcon(id, tip_);
  return 1;
}

void CTrayIcon::OnTrayTimer() {
  Tray(kTrayIdle);
  windows_.KillTimer(mainWindow_, kTrayTimerId);
  iTrayTimer_ = kTrayNone;
}

void CTrayIcon::ShowActivity(int id) {
  pending_->id.store(id);
  if (pending_->posted.exchange(true)) return;  // the posted job takes the newest id
  std::weak_ptr<Pending> weak = pending_;
  windows_.Post([this, weak] {
    auto pending = weak.lock();
    if (!pending) return;
    pending->posted.store(false);
    Tray(pending->id.load());
  });
}

}  // namespace gantrel
