/*
 * Adapts the shared sender to this bridge: a status record is cut or padded to the current model's
 * size before it goes out, while uploads and notices pass straight through. The chain itself lives
 * in the sender. The GUI and communications windows are looked up again for each notice or close,
 * so no handle to them is kept here.
 */
#include "brevlin/clients/client_chain.h"

#include <algorithm>
#include <optional>

#include "brevlin/string_ids.h"
#include "hestara/protocol/driver_data.h"

namespace brevlin {

using hestara::platform::WindowHandle;

// The clock's address is that of the referenced object, so a temporary services struct is fine.
CClientChain::CClientChain(const ClientChainServices& services)
    : s_(services), sender_(services.windows, services.strings, &services.clock, kBrevlinSenderRules) {
  // The sink captures this, which holds because the class cannot be copied.
  sender_.SetLineSink([this](std::string_view line) { s_.screen.HandleOutputText(line); });
}

std::size_t CClientChain::AdviseSize() const {
  const std::uint8_t model = model_ ? model_() : hestara::kModelRV22T;
  return model == hestara::kModelRV20T ? kStatusRowsSize : kStatusRecordSize;
}

int CClientChain::AdviseWindows(WindowHandle hWnd, std::span<const std::uint8_t> record, WindowHandle hAdviseRequest) {
  // Exactly the advise's size: a shorter record is padded with zeros, never read past.
  std::vector<std::uint8_t> advise(AdviseSize(), 0);
  // With the RV20T a 1806-byte record loses its last 782 bytes.
  std::copy_n(record.begin(), std::min(record.size(), advise.size()), advise.begin());
  return sender_.AdviseWindows(hWnd, advise, hAdviseRequest) ? 1 : 0;
}

int CClientChain::PostRxBuffer(const std::uint8_t* lpbData) { return sender_.PostRxBuffer(lpbData) ? 1 : 0; }

std::uint32_t CClientChain::SendAppData(std::uint32_t id, std::span<const std::uint8_t> data) {
  return sender_.SendAppData(id, data.data(), static_cast<std::uint32_t>(data.size()));
}

WindowHandle CClientChain::GuiWindow() { return s_.windows.LookUpWindow(s_.strings.Get(ids::kGuiClass), std::nullopt); }

WindowHandle CClientChain::CommunicationsWindow() {
  // Matched by class and title together; the GUI lookup leaves the title open.
  return s_.windows.LookUpWindow(s_.strings.Get(ids::kMainWindowClass), s_.strings.Get(ids::kCommsWindowTitle));
}

void CClientChain::NotifyGuiStarted() {
  if (const WindowHandle gui = GuiWindow(); gui != 0) s_.windows.PostCommand(gui, kBridgeStateNotice, 1);
}

void CClientChain::NotifyGuiClosing() {
  if (const WindowHandle gui = GuiWindow(); gui != 0) s_.windows.SendCommand(gui, kBridgeStateNotice, 0);
}

void CClientChain::CloseCommunicationsWindow() {
  if (const WindowHandle comms = CommunicationsWindow(); comms != 0) s_.windows.SendClose(comms);
}

}  // namespace brevlin
