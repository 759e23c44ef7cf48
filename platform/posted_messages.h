#pragma once
// Messages posted by number to a window of any process (most often a
// registered one, message_registry.h). They reach the window's
// OnPostedMessage or OnPostedText on its loop, in the order posted; the
// poster never waits. Any thread.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/window_types.h"

namespace hestara::platform {

// The longest text a posted message may carry.
inline constexpr std::size_t kMaxPostedText = 255;

class IPostedMessages {
 public:
  virtual ~IPostedMessages() = default;
  // kOk once the message is queued at the window; kNoWindow when the window
  // does not exist (any more).
  virtual SendResult PostWindowMessage(WindowHandle to, std::uint32_t message, std::uint32_t wParam,
                                       std::uint32_t lParam) = 0;
  // The same carrying a text of at most kMaxPostedText bytes (a device's
  // maker with WM_DEVICECHANGE); it reaches OnPostedText. kFailed for a
  // longer text.
  virtual SendResult PostWindowText(WindowHandle to, std::uint32_t message, std::uint32_t wParam,
                                    std::uint32_t lParam, std::string_view text) = 0;
};

}  // namespace hestara::platform
