#pragma once
// The link's command queue as the rest of the program uses it.
#include <cstdint>
#include <memory>

#include "hestara/protocol/command.h"

namespace gantrel {

// Results of the link's public operations.
inline constexpr long kLinkOk = 0;
inline constexpr long kLinkFail = static_cast<std::int32_t>(0x80004005u);

class ICommandQueue {
 public:
  virtual ~ICommandQueue() = default;
  // Builds a transmission from the request, appends it and wakes the writer;
  // sets request.bCommand to 100. Takes the command lock: the main thread's path.
  // Returns 0 (kLinkOk) or kLinkFail.
  virtual long QueueMessage(hestara::CCommand& request) = 0;
  // The same from inside the protocol engine (input thread, port lock held):
  // never takes the command lock.
  virtual long QueueMessageFromEngine(hestara::CCommand& request) = 0;
  // Inserts a ready record at the front of the queue and wakes the writer
  // (the hail acknowledgement). Called from inside the engine.
  virtual void QueueAtFront(std::unique_ptr<hestara::CPortCommand> record) = 0;
};

}  // namespace gantrel
