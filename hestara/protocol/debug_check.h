#pragma once
// Debug checks: a failed check writes its condition text to the debug output
// (standard error unless a test or program routes it elsewhere) and returns
// false, so the caller handles the failure.
#include <functional>
#include <string_view>

namespace hestara {

using DebugOutput = std::function<void(std::string_view conditionText)>;

// Routes the debug output; returns the previous route. An empty function
// restores standard error.
DebugOutput SetDebugOutput(DebugOutput output);

bool DebugCheck(bool condition, std::string_view conditionText);

// Debug-only traces (the debugger output of a debug build): each text is
// passed on as it is, line break included. Silent unless routed; returns the
// previous route. An empty function silences them again.
DebugOutput SetDebugTrace(DebugOutput output);
void DebugTrace(std::string_view text);

}  // namespace hestara
