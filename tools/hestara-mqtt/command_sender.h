#pragma once
// Hands the gateway's command texts to the bridge, one at a time, on a
// thread of its own that waits for the bridge's answer far longer than a
// window's usual send time-out: a bridge that is stalled (stopped, swapped
// out, busy) still carries a command out when it runs again, and only its
// late answer tells the gateway so. Nothing else of the gateway waits.
//
// Threads: Send and the destructor are called on the gateway's loop; the
// send runs on the sender's thread, which calls `done` when the bridge has
// answered, refused or the wait has ended (the caller posts it on to its
// loop). A sender destroyed while a send is under way leaves that send to
// finish on its own and calls no `done` any more.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "platform/window_system.h"

namespace hestara_mqtt {

class CommandSender {
 public:
  using Done = std::function<void(hestara::platform::SendResult)>;
  // windows: a window system of its own whose send time-out is the wait.
  explicit CommandSender(std::unique_ptr<hestara::platform::IWindowSystem> windows);
  ~CommandSender();
  CommandSender(const CommandSender&) = delete;
  CommandSender& operator=(const CommandSender&) = delete;

  // Sends copy-data `code` with the bytes from `from` to `to`; false (and no
  // `done`) while another send is under way.
  bool Send(hestara::platform::WindowHandle to, hestara::platform::WindowHandle from, std::uint32_t code,
            std::vector<std::uint8_t> bytes, Done done);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace hestara_mqtt
