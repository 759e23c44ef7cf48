#pragma once
// The string-table entries of the older bridge's own table (those the serial
// bridge has not, or has with another text), one line each, sorted by number;
// with them, through ids::, the entries both programs share
// (hestara/strings/string_ids.h).
#include "hestara/strings/string_ids.h"
#include "hestara/strings/string_table.h"

namespace brevlin {
using StringId = hestara::StringId<hestara::Program::kBrevlin>;
}  // namespace brevlin

namespace brevlin::ids {
using namespace hestara::string_ids;  // NOLINT: the shared entries, under the same names

inline constexpr StringId kDriverFailed{4180};        // "The communications driver has failed to load. ..."
inline constexpr StringId kTrayTip{4181};             // "Hestara Communications"
inline constexpr StringId kTrayHelp{4182};            // "Help"
inline constexpr StringId kTrayLaunch{4183};          // "Launch Hestara"
inline constexpr StringId kTrayClose{4184};           // "Close"
inline constexpr StringId kReceiverMaker{4193};       // the remote receiver's manufacturer (a setting)
inline constexpr StringId kRemoteLoaded{4194};        // "Config: Remote driver loaded"
inline constexpr StringId kRemoteUnloaded{4195};      // "Config: Remote driver unloaded"
inline constexpr StringId kComIndex{4198};            // "COM_Index"
inline constexpr StringId kSchedulerTitle{4199};      // "Hestara(TM) Scheduler"

}  // namespace brevlin::ids
