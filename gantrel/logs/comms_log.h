#pragma once
// The serial bridge's communications log: the shared interface
// (bridge_common/comms_log.h) with this program's string ids.
#include "bridge_common/comms_log.h"
#include "hestara/strings/string_id.h"

namespace gantrel {
using ICommsLog = bridge_common::ICommsLog<hestara::Program::kGantrel>;
using TextOrId = bridge_common::TextOrId<hestara::Program::kGantrel>;
}  // namespace gantrel
