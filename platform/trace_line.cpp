#include "platform/trace_line.h"

#include <cstdio>

namespace hestara::platform {

void TraceLine(const TraceFunction& trace, std::string_view line) {
  if (trace) {
    trace(line);
    return;
  }
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

}  // namespace hestara::platform
