#pragma once
// Stopping a test's helper process as Ctrl-Z does, and knowing it has
// stopped: kill() returns before a thread that is running, or about to run,
// has taken the stop, and on a busy machine that moment is long. Tests that
// need a stopped program wait for every thread of it to show the state "T".
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace e2e_process {

// The state letter of every thread of the process, in /proc order.
inline std::string ThreadStates(long pid) {
  std::string states;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "stat");
    std::stringstream text;
    text << in.rdbuf();
    const std::string stat = text.str();
    const auto close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size()) states += stat[close + 2];
  }
  return states;
}

inline bool WaitUntil(const auto& pred, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Waits until the process has at least minThreads threads (its endpoint
// thread, say), stops it, and waits until every thread has stopped.
inline bool StopAndWait(long pid, std::size_t minThreads = 1) {
  if (pid <= 0 || !WaitUntil([&] { return ThreadStates(pid).size() >= minThreads; })) return false;
  if (::kill(static_cast<pid_t>(pid), SIGSTOP) != 0) return false;
  return WaitUntil([&] {
    const std::string states = ThreadStates(pid);
    return !states.empty() && states.find_first_not_of('T') == std::string::npos;
  });
}

}  // namespace e2e_process
