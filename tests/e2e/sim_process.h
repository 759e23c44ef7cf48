#pragma once
// rv22t-sim as a real process in end-to-end tests: start it, talk to it with
// "rv22t-sim ctl", signal it, and make sure nothing is left running.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace rv22t::testing {

inline std::string SimBinary() { return std::string(HESTARA_BIN_DIR) + "/rv22t-sim"; }

// lstat looks at a link itself, so a symbolic link counts as present even when its target is gone.
inline bool PathExists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// A test's own directory for the simulator's line, control socket and trace.
class ScratchDir : public hestara::test_support::TempDir {
 public:
  ScratchDir() : TempDir("rv22t-e2e") {}
};

// Starts a program; stdout goes to a file when given.
inline pid_t Spawn(const std::vector<std::string>& args, const std::string& stdoutPath = {}) {
  // The pointers borrow from args, which outlives the spawn call; the list must end in a null
  // pointer.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!stdoutPath.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  pid_t pid = -1;
  // posix_spawn does not search PATH, so args[0] has to be a path. On failure pid may hold
  // anything, hence the reset to -1.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The exit status, or none when the process has not ended within timeoutMs.
inline std::optional<int> WaitExit(pid_t pid, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    // Death by signal is reported as a shell does it: SIGKILL, signal 9, gives 137.
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r < 0 || std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

class SimProcess {
 public:
  SimProcess(std::vector<std::string> args) {
    args.insert(args.begin(), SimBinary());
    pid_ = Spawn(args);
  }
  ~SimProcess() {
    // Once the child is reaped its number may belong to another process, so no signal is sent
    // after Exit() has succeeded.
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      WaitExit(pid_, 5000);
    }
  }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  // Waits until the path exists (the link or the control socket).
  bool WaitFor(const std::string& path, int timeoutMs = 10000) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!PathExists(path)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  void Signal(int sig) const { kill(pid_, sig); }
  std::optional<int> Exit(int timeoutMs = 10000) {
    auto status = WaitExit(pid_, timeoutMs);
    // After a timeout exited_ stays false, and the destructor still kills the child.
    if (status) exited_ = true;
    return status;
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
};

struct CtlResult {
  // Stays -1 when the program could not be started or did not end within 20 seconds.
  int status = -1;
  std::string out;  // standard output without the last line end
};

// "rv22t-sim ctl --control PATH WORDS..."
inline CtlResult Ctl(const ScratchDir& dir, const std::string& control, const std::vector<std::string>& words) {
  std::vector<std::string> args = {SimBinary(), "ctl", "--control", control};
  args.insert(args.end(), words.begin(), words.end());
  // Every call overwrites the same file, so calls on one directory must not overlap.
  const auto outPath = dir / "ctl.out";
  CtlResult r;
  const pid_t pid = Spawn(args, outPath);
  if (pid < 0) return r;
  r.status = WaitExit(pid, 20000).value_or(-1);
  if (std::FILE* f = std::fopen(outPath.c_str(), "r")) {
    char buf[8192];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) r.out.append(buf, n);
    std::fclose(f);
  }
  if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r;
}

}  // namespace rv22t::testing
