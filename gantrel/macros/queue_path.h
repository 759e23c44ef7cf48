#pragma once
// Which queueing step a generated or macro request takes. Each object that
// queues is made for one thread: on the main thread the request goes through
// QueueMessage (which takes the link's command lock); inside the protocol
// engine (the input thread, port lock held) it goes through
// QueueMessageFromEngine, which never takes the command lock. The choice is
// the translator's QueuePath, so one value configures a thread's objects.
#include "gantrel/language/translator.h"
#include "gantrel/link/command_queue.h"
#include "hestara/protocol/command.h"

namespace gantrel {

inline long QueueRequest(ICommandQueue& queue, QueuePath path, hestara::CCommand& request) {
  return path == QueuePath::kEngine ? queue.QueueMessageFromEngine(request) : queue.QueueMessage(request);
}

}  // namespace gantrel
