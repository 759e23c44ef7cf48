#pragma once
// Waiting for what another thread or process brings about: pred is polled
// every step until it holds or the bound has passed. The bounds are generous,
// so a test passes on a busy machine; a condition that holds ends the wait at once.
#include <chrono>
#include <thread>

namespace hestara::fakes {

template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds bound = std::chrono::seconds(20),
             std::chrono::milliseconds step = std::chrono::milliseconds(1)) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

}  // namespace hestara::fakes
