#pragma once
// Where the requests that a line of command text produces go. The translator,
// the "Dim To" pass and the macros build each request as a value of their own
// and give it to the sink their caller passes with the call; none of them
// keeps or fills a record that another part (or thread) queues later. Each
// thread passes the sink of its own queue path.
#include "gantrel/link/command_queue.h"
#include "hestara/protocol/command.h"

namespace gantrel {

class IRequestSink {
 public:
  virtual ~IRequestSink() = default;
  // A request with a command other than kCmdNone, complete. Taken by copy.
  virtual void Emit(const hestara::CCommand& request) = 0;
};

// Which of the queue's entries a thread's requests go through.
enum class QueuePath {
  kMainThread,  // QueueMessage (takes the link's command lock)
  kEngine,      // QueueMessageFromEngine (input thread, inside the protocol engine)
};

inline long QueueRequest(ICommandQueue& queue, QueuePath path, hestara::CCommand& request) {
  return path == QueuePath::kEngine ? queue.QueueMessageFromEngine(request) : queue.QueueMessage(request);
}

// Queues every request on one thread's path.
class CQueueSink : public IRequestSink {
 public:
  CQueueSink(ICommandQueue& queue, QueuePath path) : queue_(queue), path_(path) {}
  void Emit(const hestara::CCommand& request) override {
    hestara::CCommand copy = request;
    QueueRequest(queue_, path_, copy);
  }
  QueuePath Path() const { return path_; }

 private:
  ICommandQueue& queue_;
  QueuePath path_;
};

// Takes requests and sends nothing: traffic that has already been sent (the
// replay of the interface's own macros).
class CDiscardSink : public IRequestSink {
 public:
  void Emit(const hestara::CCommand&) override {}
};

}  // namespace gantrel
