#pragma once
// The older bridge's event log "zorv.log": its writers (QueueMessage,
// DecodeData, ReadMacro) reach the writer both bridges share
// (bridge_common/event_log.h) through IEventLog.
#include <atomic>
#include <cstdint>
#include <span>

#include "bridge_common/event_log.h"
#include "bridge_common/settings_reader.h"
#include "brevlin/queue/queue_collaborators.h"
#include "hestara/strings/string_table.h"
#include "platform/platform.h"

namespace brevlin {

class CBrevlinEventLog final : public IEventLog {
 public:
  // bMonitor: the monitor flag the client requests set (entries go to the
  // "Monitor" window too while it is open).
  CBrevlinEventLog(const hestara::platform::Platform& platform, const hestara::BrevlinStringTable& strings,
                   const std::atomic<std::int32_t>& bMonitor);
  void TimeStamp(std::uint8_t entryType, std::span<const std::uint8_t> bytes) override;

 private:
  bridge_common::CSettingReader reader_;
  bridge_common::EventLog log_;
};

}  // namespace brevlin
