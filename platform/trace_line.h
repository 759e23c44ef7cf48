#pragma once
// Where a service's trace lines go: the function its owner gave, else
// standard error (one line each, the line end added there). Any thread may
// trace; the function is called on the tracing thread.
#include <functional>
#include <string_view>

namespace hestara::platform {

using TraceFunction = std::function<void(std::string_view)>;

void TraceLine(const TraceFunction& trace, std::string_view line);

}  // namespace hestara::platform
