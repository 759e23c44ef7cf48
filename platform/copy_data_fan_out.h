#pragma once
// One copy-data to several windows side by side. Any thread; while the
// calling thread waits, requests to this process's own windows are served,
// as with a single copy-data.
#include <cstdint>
#include <span>
#include <vector>

#include "platform/window_types.h"

namespace hestara::platform {

class ICopyDataFanOut {
 public:
  virtual ~ICopyDataFanOut() = default;
  // The copy-data is handed to each window before any reply is waited for,
  // and the replies are waited for together, so a window that is slow or
  // does not answer holds up none of the others' deliveries and costs the
  // caller one send time-out, not one each; where the system can send only
  // one at a time, one after the other. (*results)[i] and (*replies)[i]
  // belong to to[i] (a reply only with kOk, else 0).
  virtual void SendCopyDataToEach(std::span<const WindowHandle> to, WindowHandle from, std::uint32_t code,
                                  std::span<const std::uint8_t> data, std::vector<SendResult>* results,
                                  std::vector<std::uint32_t>* replies) = 0;
};

}  // namespace hestara::platform
