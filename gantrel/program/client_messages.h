#pragma once
// The serial bridge's client messages: the shared sender
// (bridge_common/client_sender.h) with this bridge's rules. The status
// advise (1024 bytes, bStatus) goes to the GUI window, registered or not,
// and its reply is not used; the results are those of this bridge (1 for
// every operation).
#include <cstdint>
#include <utility>

#include "bridge_common/client_sender.h"
#include "gantrel/logs/comms_log.h"
#include "hestara/formats/status_file.h"

namespace gantrel {

using bridge_common::kCodeAppDataLow;
using bridge_common::kCodeStatusAdvise;
using bridge_common::kCodeUpload;
using bridge_common::kNotAnsweringRetryMs;

inline constexpr bridge_common::ClientSenderRules kGantrelSenderRules{
    bridge_common::ClientSenderRules::AdviseTo::kGuiWindow, false};

class CClientMessages : public bridge_common::CClientSender {
 public:
  // lines: where the lines about windows that do not answer go (none: nowhere).
  CClientMessages(hestara::platform::IWindowSystem& windows, const hestara::GantrelStringTable& strings,
                  hestara::platform::IClock* clock = nullptr, LineSink lines = nullptr)
      : CClientSender(windows, strings, clock, kGantrelSenderRules) {
    SetLineSink(std::move(lines));
  }

  void AddWindowToChain(WindowHandle window) { CClientSender::AddWindowToChain(window); }
  int RemoveWindowFromChain(WindowHandle window) {
    CClientSender::RemoveWindowFromChain(window);
    return 1;
  }
  int PostRxBuffer(const std::uint8_t* pbBuffer) {
    CClientSender::PostRxBuffer(pbBuffer);
    return 1;
  }
  // Code 4 with the 1024 bytes at pbStatus to the GUI window. 1.
  int AdviseWindows(WindowHandle sender, const std::uint8_t* pbStatus) {
    if (pbStatus != nullptr) CClientSender::AdviseWindows(sender, {pbStatus, hestara::kStatusBytes});
    return 1;
  }
};

}  // namespace gantrel
