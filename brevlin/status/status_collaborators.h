#pragma once
// What the older bridge's status table hands on: the status advise to the
// registered clients (the client chain's AdviseWindows, to all windows) and,
// with the RV20T, the macro set downloaded after every advise.
#include <cstdint>
#include <span>

#include "hestara/protocol/driver_data.h"
#include "hestara/status/device_table.h"

namespace brevlin {

// How much of the status record a status advise carries: only bStatus
// (1024 bytes) with the RV20T, the whole REGDATA (1806) with the others.
constexpr std::size_t AdviseSize(std::uint8_t model) {
  return model == hestara::kModelRV20T ? hestara::kStatusBytes : hestara::kRegDataSize;
}

class IStatusAdvise {
 public:
  virtual ~IStatusAdvise() = default;
  // The whole record (kRegDataSize bytes) to every registered window; the
  // chain sends AdviseSize of it.
  virtual void AdviseAll(std::span<const std::uint8_t> record) = 0;
};

class IMacroSetDownload {
 public:
  virtual ~IMacroSetDownload() = default;
  // The RV20T's macro set ("instant.mac") built from the table and sent.
  virtual void DownloadNewMacroSet() = 0;
};

}  // namespace brevlin
