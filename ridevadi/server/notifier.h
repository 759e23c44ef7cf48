#pragma once
// Posts the driver's notifications on a thread of their own, in the order
// they arose, so the line's handling never waits for a window. A post that
// finds the window gone is reported back (the registration of it ends).
//
// Lock contract: mu_ guards the queue only and is a leaf; the window system
// and the report are called without it.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/posted_messages.h"
#include "ridevadi/server/driver_core.h"

namespace ridevadi {

// A queue this large means no window takes its posts: the oldest ones go.
inline constexpr std::size_t kMaxQueuedPosts = 1024;

class CWindowNotifier final : public INotifier {
 public:
  using Gone = std::function<void(std::uint32_t window)>;
  CWindowNotifier(hestara::platform::IPostedMessages& windows, Gone gone);
  ~CWindowNotifier() override;

  void Notify(std::uint32_t window, std::uint32_t message) override;
  // Ends the thread after the posts queued so far have been tried.
  void Stop();

 private:
  void Loop();

  hestara::platform::IPostedMessages& windows_;
  const Gone gone_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::pair<std::uint32_t, std::uint32_t>> queue_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace ridevadi
