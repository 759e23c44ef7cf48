#pragma once
// A program the caller starts and owns for its own run (the simulated
// interface and the comms driver of a bridge's --simulate): started with an
// argument vector (never through a shell), asked to end when the caller is
// done, and ended with it when the caller dies first.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hestara::platform {

struct ChildProcessOptions {
  std::string program;                 // a path
  std::vector<std::string> arguments;  // without the program
  // Where its standard output goes: empty inherits the caller's;
  // kToStandardError the caller's standard error; else a file (truncated).
  std::string standardOutput;
  static constexpr const char* kToStandardError = "<stderr>";
};

class IChildProcess {
 public:
  // Ends it as Stop does when it still runs.
  virtual ~IChildProcess() = default;
  virtual int Id() const = 0;
  // Whether it has not ended yet.
  virtual bool Running() = 0;
  // The exit status once it has ended: the code it ended with, or 128 + the
  // signal that ended it.
  virtual std::optional<int> ExitStatus() = 0;
  // Asks it to end (the platform's polite request: SIGTERM on POSIX), waits
  // at most graceMs for it, then ends it outright; returns the exit status.
  virtual int Stop(std::uint32_t graceMs) = 0;
};

}  // namespace hestara::platform
