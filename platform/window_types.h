#pragma once
// What every interface of windows and their messages speaks of: a window's
// handle and how a message to it went. Handles are nonzero 32-bit values
// never reused by a live process; 0 means "no window".
#include <cstdint>

namespace hestara::platform {

using WindowHandle = std::uint32_t;

enum class SendResult {
  kOk,        // delivered, reply filled in
  kNoWindow,  // no such window (or it has gone)
  kTimeout,   // the receiver did not answer within the send time-out
  kRefused,   // the peer is not allowed (another user) or the frame was refused
  kFailed,    // any other failure
};

}  // namespace hestara::platform
