/*
 * Answers requests to start programs, show help and show folders without doing any of them: each
 * request is appended to a list and answered with a flag the test sets. Requests answered with
 * false are recorded as well. The getters return copies made under the mutex, so a test may look
 * while another thread calls in. The flags are plain public members, to be set before other
 * threads use the object.
 */
#pragma once
// Records the programs started and the help files asked for.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/programs.h"

namespace hestara::fakes {

class FakePrograms final : public platform::IPrograms {
 public:
  struct Started {
    std::string program;
    std::vector<std::string> arguments;
    std::string workingDirectory;
    bool hidden = false;
  };

  bool Start(const std::string& program, const std::vector<std::string>& arguments,
             const std::string& workingDirectory, bool hidden) override {
    // Called before the mutex is taken, so the callback may use the getters; the start it sees is
    // not in started() yet.
    if (onStart) {
      std::string line = program;
      for (const auto& a : arguments) line += " " + a;
      onStart(line + (hidden ? " (hidden)" : ""));
    }
    std::lock_guard lock(mutex_);
    started_.push_back(Started{program, arguments, workingDirectory, hidden});
    return startSucceeds;
  }
  bool ShowHelp(const std::string& helpFile) override {
    std::lock_guard lock(mutex_);
    help_.push_back(helpFile);
    return helpExists;
  }

  bool ShowFolder(const std::string& directory) override {
    std::lock_guard lock(mutex_);
    folders_.push_back(directory);
    return startSucceeds;
  }

  std::vector<Started> started() const {
    std::lock_guard lock(mutex_);
    return started_;
  }
  std::vector<std::string> help() const {
    std::lock_guard lock(mutex_);
    return help_;
  }
  std::vector<std::string> folders() const {
    std::lock_guard lock(mutex_);
    return folders_;
  }

  // The programs started as "PROGRAM ARGS..." (and " (hidden)"), in order.
  std::vector<std::string> startedLines() const {
    std::vector<std::string> out;
    // Loops over the copy that started() makes under the lock; locking here as well would
    // deadlock.
    for (const auto& s : started()) {
      std::string line = s.program;
      for (const auto& a : s.arguments) line += " " + a;
      out.push_back(line + (s.hidden ? " (hidden)" : ""));
    }
    return out;
  }
  void ClearStarted() {
    std::lock_guard lock(mutex_);
    started_.clear();
  }
  // Sees each start as its line, on the caller's thread (set before use).
  std::function<void(const std::string&)> onStart;

  // Answers ShowFolder as well as Start.
  bool startSucceeds = true;
  bool helpExists = true;

 private:
  mutable std::mutex mutex_;
  std::vector<Started> started_;
  std::vector<std::string> help_;
  std::vector<std::string> folders_;
};

}  // namespace hestara::fakes
