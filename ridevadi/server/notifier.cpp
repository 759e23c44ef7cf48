#include "ridevadi/server/notifier.h"

namespace ridevadi {

CWindowNotifier::CWindowNotifier(hestara::platform::IPostedMessages& windows, Gone gone)
    : windows_(windows), gone_(std::move(gone)), thread_([this] { Loop(); }) {}

CWindowNotifier::~CWindowNotifier() { Stop(); }

void CWindowNotifier::Notify(std::uint32_t window, std::uint32_t message) {
  {
    std::lock_guard lock(mu_);
    if (stop_) return;
    if (queue_.size() >= kMaxQueuedPosts) queue_.pop_front();
    queue_.emplace_back(window, message);
  }
  cv_.notify_one();
}

void CWindowNotifier::Stop() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void CWindowNotifier::Loop() {
  for (;;) {
    std::pair<std::uint32_t, std::uint32_t> post;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      // An empty queue here means that stop_ ended the wait, so posts queued before Stop are still
      // tried first.
      if (queue_.empty()) return;
      post = queue_.front();
      queue_.pop_front();
    }
    const auto result = windows_.PostWindowMessage(post.first, post.second, 1, 0);
    if (result == hestara::platform::SendResult::kNoWindow && gone_) gone_(post.first);
  }
}

}  // namespace ridevadi
