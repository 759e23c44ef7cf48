/*
 * Runs one copy-data send at a time on a worker thread, so the caller does not wait for the
 * answer. Send fills a single job slot and sets busy; Loop empties the slot, sends without holding
 * the lock and reports through done. Sender and thread share the state, so either may end first.
 */
#include "tools/hestara-mqtt/command_sender.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace hestara_mqtt {

using hestara::platform::SendResult;
using hestara::platform::WindowHandle;

struct CommandSender::State {
  struct Job {
    WindowHandle to = 0;
    WindowHandle from = 0;
    std::uint32_t code = 0;
    std::vector<std::uint8_t> bytes;
    Done done;
  };
  std::unique_ptr<hestara::platform::IWindowSystem> windows;
  std::mutex mu;  // guards job, busy and stop
  std::condition_variable wake;
  std::optional<Job> job;
  bool busy = false;  // a job is taken or being sent
  bool stop = false;
  std::thread thread;

  void Loop() {
    for (;;) {
      Job taken;
      {
        std::unique_lock lock(mu);
        wake.wait(lock, [&] { return stop || job.has_value(); });
        if (stop) return;
        taken = std::move(*job);
        job.reset();
      }
      std::uint32_t reply = 0;
      const SendResult result = windows->SendCopyData(taken.to, taken.from, taken.code, taken.bytes, &reply);
      // Held while done runs too, so the destructor cannot set stop halfway through a report and
      // no done starts after it has. For the same reason done must not call Send, which locks mu
      // again.
      std::lock_guard lock(mu);
      busy = false;
      if (stop) return;  // abandoned: nobody to tell
      taken.done(result);
    }
  }
};

CommandSender::CommandSender(std::unique_ptr<hestara::platform::IWindowSystem> windows)
    : state_(std::make_shared<State>()) {
  state_->windows = std::move(windows);
  // The thread keeps the state alive for a send that outlives the sender.
  state_->thread = std::thread([state = state_] { state->Loop(); });
}

CommandSender::~CommandSender() {
  bool busy = false;
  {
    std::lock_guard lock(state_->mu);
    state_->stop = true;
    busy = state_->busy;
  }
  state_->wake.notify_all();
  // A busy thread may sit in SendCopyData until its time-out, so it is not joined. A job still in
  // the slot is dropped unsent, as Loop tests stop first.
  if (busy) {
    state_->thread.detach();  // ends when its send does, telling no one
  } else {
    state_->thread.join();
  }
}

bool CommandSender::Send(WindowHandle to, WindowHandle from, std::uint32_t code, std::vector<std::uint8_t> bytes,
                         Done done) {
  {
    std::lock_guard lock(state_->mu);
    if (state_->busy || !state_->windows) return false;
    state_->busy = true;
    state_->job = State::Job{to, from, code, std::move(bytes), std::move(done)};
  }
  state_->wake.notify_one();
  return true;
}

}  // namespace hestara_mqtt
