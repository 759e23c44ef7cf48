#pragma once
// Windows and the main loop on POSIX: every window is a Unix-domain socket in
// the per-user runtime directory (see endpoint.h, docs/protocol.md), served
// by one I/O thread per window system; everything the windows' handlers see
// runs on the loop thread (the thread in Run, or the creating thread while
// the loop does not run).
//
// Rules for the callers:
// - DestroyWindow is called on the loop thread (or while no loop runs), so a
//   handler is never destroyed while it runs.
// - A send from the loop thread to a window of another process keeps serving
//   sent requests (copy-data, sent commands) to this system's windows while
//   it waits; posted messages, jobs and timers wait for the loop.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/window_system.h"

namespace hestara::platform {

struct PosixWindowOptions {
  // The directory of the endpoints; empty: $HESTARA_RUNTIME_DIR, else
  // $XDG_RUNTIME_DIR/hestara, else /tmp/hestara-<uid>.
  std::string runtimeDir;
  // How long a send waits for the receiver's answer.
  std::uint32_t sendTimeoutMs = 5000;
  // How long a window that did not answer a lookup's query (a program that
  // is stopped or hung) is left alone before it is asked again.
  std::uint32_t unansweredRetryMs = 30000;
  // Where trace lines go (one line per call, without line end); empty:
  // standard error.
  std::function<void(std::string_view)> trace;
};

std::unique_ptr<IWindowSystem> CreatePosixWindowSystem(const PosixWindowOptions& options);

// The directory the options resolve to (for tools and their help text).
std::string PosixRuntimeDir(const PosixWindowOptions& options);

}  // namespace hestara::platform
