#include "brevlin/program/event_log_part.h"

#include <algorithm>

namespace brevlin {

CBrevlinEventLog::CBrevlinEventLog(const hestara::platform::Platform& platform, const hestara::BrevlinStringTable& strings,
                                   const std::atomic<std::int32_t>& bMonitor)
    : reader_(platform.settings, strings),
      log_(platform.files, platform.windows, platform.clock, reader_, strings, bMonitor) {}

void CBrevlinEventLog::TimeStamp(std::uint8_t entryType, std::span<const std::uint8_t> bytes) {
  // An entry carries at most 255 bytes; the writers' entries are far shorter.
  const auto count = static_cast<std::uint8_t>(std::min<std::size_t>(bytes.size(), 255));
  log_.TimeStamp(entryType, bytes.data(), count);
}

}  // namespace brevlin
