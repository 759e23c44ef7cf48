/*
 * Passes failed checks and trace text to two replaceable handlers guarded by one mutex. A handler
 * runs with that mutex held, so it must not change a route, trace or fail a check itself.
 */
#include "hestara/protocol/debug_check.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace hestara {

namespace {
std::mutex g_mutex;
DebugOutput g_output;
DebugOutput g_trace;
}  // namespace

DebugOutput SetDebugOutput(DebugOutput output) {
  std::lock_guard lock(g_mutex);
  return std::exchange(g_output, std::move(output));
}

bool DebugCheck(bool condition, std::string_view conditionText) {
  if (condition) return true;
  std::lock_guard lock(g_mutex);
  if (g_output) {
    g_output(conditionText);
  } else {
    // The length is passed explicitly because a string_view need not end in a null character.
    std::fprintf(stderr, "debug check failed: %.*s\n", static_cast<int>(conditionText.size()),
                 conditionText.data());
  }
  return false;
}

DebugOutput SetDebugTrace(DebugOutput output) {
  std::lock_guard lock(g_mutex);
  return std::exchange(g_trace, std::move(output));
}

void DebugTrace(std::string_view text) {
  std::lock_guard lock(g_mutex);
  if (g_trace) g_trace(text);
}

}  // namespace hestara
