#pragma once
// The older bridge's registration chain usList and every message it sends to
// another window: the status advise and the uploads to the registered
// clients, the notices to the communications window, the GUI's notice 197
// and the close of the communications window. Built on the sender both
// bridges share (bridge_common/client_sender.h), with this bridge's rules:
//
// - the status advise goes to the registered windows (all of them, or only
//   the one that asked), never to a window found by class; it is REGDATA,
//   1806 bytes, or bStatus alone, 1024 bytes, with the RV20T;
// - a registered window that answers the status advise with 0 in the low 16
//   bits of its reply leaves the chain at the end of that advise, without
//   notice to it (a line on the screen text says so). A client that wants
//   the uploads answers the advise with a nonzero value. Only a real reply
//   counts: a send that timed out or failed leaves the window registered,
//   and the shared not-answering rule skips it for a while instead, so a
//   busy client never silently disappears.
//
// No upper limit on the chain, no handle 0, a handle at most once.
//
// The notices 202, 203, 208 and 210 reach the communications window through
// SendAppData (IAppDataSender, called by the transmit queue); the "Monitor"
// window's 215 and the GUI's 193 are posted by the queue and the downloads
// themselves (brevlin/queue/).
//
// One thread: everything runs on the main window's loop.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "bridge_common/client_sender.h"
#include "brevlin/clients/client_collaborators.h"
#include "brevlin/driver_link/link_collaborators.h"
#include "brevlin/queue/queue_collaborators.h"
#include "hestara/strings/string_table.h"
#include "platform/clock.h"
#include "platform/platform.h"
#include "platform/window_system.h"

namespace brevlin {

inline constexpr bridge_common::ClientSenderRules kBrevlinSenderRules{
    bridge_common::ClientSenderRules::AdviseTo::kChain, true};
// The GUI's notice of the bridge's state: lParam 1 started (posted), 0 closing (sent).
inline constexpr std::uint32_t kBridgeStateNotice = 197;

struct ClientChainServices {
  hestara::platform::IWindowSystem& windows;
  hestara::platform::IClock& clock;
  const hestara::BrevlinStringTable& strings;  // the older bridge's
  IScreenText& screen;                  // the sender's own lines
};

class CClientChain final : public IAppDataSender, public IClientAdvise {
 public:
  using WindowHandle = hestara::platform::WindowHandle;

  explicit CClientChain(const ClientChainServices& services);
  CClientChain(hestara::platform::Platform& platform, const hestara::BrevlinStringTable& strings, IScreenText& screen)
      : CClientChain(ClientChainServices{platform.windows, platform.clock, strings, screen}) {}
  // mainWindow: wParam of uploads and notices; model: the interface model
  // now (the transmit queue's block).
  CClientChain(hestara::platform::Platform& platform, const hestara::BrevlinStringTable& strings, IScreenText& screen,
               WindowHandle mainWindow, std::function<std::uint8_t()> model)
      : CClientChain(platform, strings, screen) {
    sender_.SetMainWindow(mainWindow);
    model_ = std::move(model);
  }
  CClientChain(const CClientChain&) = delete;
  CClientChain& operator=(const CClientChain&) = delete;

  // The main window: wParam of uploads and notices.
  void SetMainWindow(WindowHandle window) { sender_.SetMainWindow(window); }
  WindowHandle MainWindow() const { return sender_.MainWindow(); }
  // The interface model now (the transmit queue's block); without one the
  // advise is the RV22T's.
  void SetInterfaceModel(std::function<std::uint8_t()> model) { model_ = std::move(model); }

  // A handle of 0 and one already in the chain are not added.
  void AddWindowToChain(WindowHandle hWnd) { sender_.AddWindowToChain(hWnd); }
  // 1 when a node was removed, 0 when the handle was not in the chain.
  int RemoveWindowFromChain(WindowHandle hWnd) { return sender_.RemoveWindowFromChain(hWnd) ? 1 : 0; }
  const std::vector<WindowHandle>& usList() const { return sender_.Chain(); }
  // The close: every window out of the chain.
  void ClearChain() { sender_.ClearChain(); }
  // The window sent a request: it answers again (the not-answering rule).
  void WindowSentRequest(WindowHandle hWnd) { sender_.WindowSentRequest(hWnd); }
  bool NotAnswering(WindowHandle hWnd) const { return sender_.NotAnswering(hWnd); }

  // IClientAdvise
  int AdviseWindows(WindowHandle hWnd, std::span<const std::uint8_t> record, WindowHandle hAdviseRequest = 0) override;
  int PostRxBuffer(const std::uint8_t* lpbData) override;
  // The status store's advise after a change: every registered window.
  void AdviseAll(std::span<const std::uint8_t> record) { AdviseWindows(MainWindow(), record); }
  // The advise's size for the model now: 1024 with the RV20T, else 1806.
  std::size_t AdviseSize() const;

  // IAppDataSender: code id x 65536 + 4111 to the communications window
  // (class "ZorvClass", title "Hestara(TM) Communications"); its reply, or 0
  // without one.
  std::uint32_t SendAppData(std::uint32_t id, std::span<const std::uint8_t> data) override;

  // The GUI window's notice 197: posted with lParam 1 once the main window
  // exists, sent with lParam 0 when the bridge closes.
  void NotifyGuiStarted();
  void NotifyGuiClosing();
  // The close: WM_CLOSE sent to the communications window, if there is one.
  void CloseCommunicationsWindow();

 private:
  WindowHandle GuiWindow();
  WindowHandle CommunicationsWindow();

  ClientChainServices s_;
  bridge_common::CClientSender sender_;
  std::function<std::uint8_t()> model_;
};

}  // namespace brevlin
