/*
 * Formats trace lines without a line end, both kinds stamped by the same helper.
 */
#include "simulator/trace_format.h"

#include <cinttypes>
#include <cstdio>

namespace rv22t {

namespace {
std::string Seconds(std::int64_t micros) {
  // A negative remainder would print its own minus sign, as in "0.-00005", so negative times
  // become zero; 2083 prints as 0.002083.
  if (micros < 0) micros = 0;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%" PRId64 ".%06" PRId64, micros / 1'000'000, micros % 1'000'000);
  return buf;
}
}  // namespace

std::string TraceByteLine(std::int64_t micros, bool fromPc, std::uint8_t byte) {
  char buf[16];
  std::snprintf(buf, sizeof buf, " %s %02X", fromPc ? "PC" : "IF", byte);
  return Seconds(micros) + buf;
}

std::string TraceNoteLine(std::int64_t micros, const std::string& text) {
  return "# " + Seconds(micros) + " " + text;
}

}  // namespace rv22t
