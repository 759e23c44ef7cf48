/*
 * Turns each window callback into a line of text and keeps it with the id of the thread that ran
 * it. The handlers all go through Add, which fills two parallel lists under one mutex, so a test
 * can read them while messages still arrive. Two optional hooks run after the event is recorded
 * and outside the lock, so they may call the recorder themselves.
 */
#pragma once
// A window's handler that records what it receives, with the thread each
// message ran on: the window-system tests of every system share it.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/window_system.h"

namespace hestara::platform_contract {

// Records what it receives, with the thread it ran on.
class Recorder : public platform::IWindowHandler {
 public:
  std::uint32_t OnCopyData(platform::WindowHandle sender, std::uint32_t code,
                           std::span<const std::uint8_t> data) override {
    Add("copy " + std::to_string(code) + " " + std::to_string(data.size()) + " from " + std::to_string(sender));
    // Without a hook the reply follows from the code, 7 giving 1007, so a sender can match it to
    // its message.
    return onCopy ? onCopy(sender, code, data) : code + 1000;
  }
  void OnCommand(std::uint32_t w, std::uint32_t l) override {
    Add("command " + std::to_string(w) + " " + std::to_string(l));
  }
  void OnClose() override { Add("close"); }
  void OnTimeChange() override { Add("timechange"); }
  void OnTimer(std::uint32_t id) override {
    Add("timer " + std::to_string(id));
    if (onTimer) onTimer(id);
  }
  void OnAppMessage(std::uint32_t m, std::uint32_t w, std::uint32_t l) override {
    Add("app " + std::to_string(m) + " " + std::to_string(w) + " " + std::to_string(l));
  }

  void Add(const std::string& e) {
    std::lock_guard lock(mu);
    events.push_back(e);
    threads.push_back(std::this_thread::get_id());
  }
  // Returns a copy, since Add may reallocate the list once the lock is released.
  std::vector<std::string> Events() {
    std::lock_guard lock(mu);
    return events;
  }
  std::vector<std::thread::id> Threads() {
    std::lock_guard lock(mu);
    return threads;
  }
  std::size_t Count(const std::string& e) {
    std::lock_guard lock(mu);
    return static_cast<std::size_t>(std::count(events.begin(), events.end(), e));
  }

  // The mutex does not guard the hooks: set them before messages can arrive.
  std::function<std::uint32_t(platform::WindowHandle, std::uint32_t, std::span<const std::uint8_t>)> onCopy;
  std::function<void(std::uint32_t)> onTimer;
  std::mutex mu;
  std::vector<std::string> events;
  std::vector<std::thread::id> threads;
};

}  // namespace hestara::platform_contract
