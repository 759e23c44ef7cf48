#pragma once
// gantrel as a real process on rv22t-sim for the hostile-client and kill
// tests: a scratch directory with its settings file (COM2 mapped to the
// simulator's link), a runtime directory of its own, the bridge's standard
// error kept in a file, and nothing left running afterwards.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/posix_window_system.h"
#include "tests/e2e/sim_process.h"
#include "tests/fakes/wait.h"

extern char** environ;

namespace hostile {

inline std::string BridgeBinary() { return std::string(HESTARA_BIN_DIR) + "/gantrel"; }
inline bool BridgeBuilt() { return rv22t::testing::PathExists(BridgeBinary()); }

inline constexpr const char* kBridgeClass = "ZorvClass";
inline constexpr const char* kBridgeTitle = "Hestara(TM) Communications II";

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A settings file with COM2 mapped to link and the working directory work.
inline void WriteSettings(const std::string& path, const std::string& work, const std::string& link) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "Windows Registry Editor Version 5.00\n\n"
      << "[HKEY_CURRENT_USER\\Software\\Zorv\\Hestara(TM)]\n\"COM_Index\"=dword:00000002\n\n"
      << "[HKEY_CURRENT_USER\\Software\\Zorv\\Hestara(TM)\\WorkingDirectory]\n@=\"" << work << "\"\n\n"
      << "[HKEY_CURRENT_USER\\Software\\Zorv\\Hestara(TM)\\Ports]\n\"COM2\"=\"" << link << "\"\n";
}

// Starts a program with its standard output appended to outPath and its
// standard error to errPath (the same file when errPath is empty); -1 when
// it could not be started.
inline pid_t Spawn(const std::vector<std::string>& args, const std::string& outPath, const std::string& errPath = {}) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (errPath.empty()) {
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  }
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

class Bridge {
 public:
  Bridge(const std::string& settings, const std::string& runtimeDir, const std::string& errPath)
      : pid_(Spawn({BridgeBinary(), "--settings", settings, "--runtime-dir", runtimeDir}, errPath)), err_(errPath) {}
  ~Bridge() { Kill(SIGKILL); }
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  pid_t Pid() const { return pid_; }
  bool Running() {
    if (pid_ <= 0 || status_) return false;
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      status_ = st;
      return false;
    }
    return true;
  }
  // Sends sig and waits for the end; the raw wait status.
  std::optional<int> Kill(int sig, int timeoutMs = 20000) {
    if (pid_ <= 0) return std::nullopt;
    if (Running()) kill(pid_, sig);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!status_) {
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = st;
        break;
      }
      if (std::chrono::steady_clock::now() > end) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &st, 0);
        status_ = st;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
  }
  std::string Errors() const { return ReadText(err_); }
  // What a sanitizer or the C++ runtime wrote when the bridge went wrong.
  bool ReportedFault() const {
    const std::string e = Errors();
    return e.find("AddressSanitizer") != std::string::npos || e.find("runtime error:") != std::string::npos ||
           e.find("LeakSanitizer") != std::string::npos || e.find("terminate called") != std::string::npos;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string err_;
};

// The bridge's window, once it answers.
inline hestara::platform::WindowHandle FindBridge(hestara::platform::IWindowSystem& windows, int timeoutMs = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (auto h = windows.LookUpWindow(kBridgeClass, kBridgeTitle)) return h;
    if (std::chrono::steady_clock::now() > end) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

inline std::unique_ptr<hestara::platform::IWindowSystem> ClientWindows(const std::string& runtimeDir,
                                                                       std::uint32_t sendTimeoutMs = 5000) {
  hestara::platform::PosixWindowOptions o;
  o.runtimeDir = runtimeDir;
  o.sendTimeoutMs = sendTimeoutMs;
  o.trace = [](std::string_view) {};
  return hestara::platform::CreatePosixWindowSystem(o);
}

inline std::uint32_t SendText(hestara::platform::IWindowSystem& windows, hestara::platform::WindowHandle to,
                              hestara::platform::WindowHandle from, std::uint32_t code, const std::string& text) {
  std::uint32_t reply = 0xFFFFFFFF;
  windows.SendCopyData(to, from, code, std::span(reinterpret_cast<const std::uint8_t*>(text.c_str()), text.size() + 1),
                       &reply);
  return reply;
}

// Waits until pred holds, at most timeoutMs.
template <typename Pred>
bool Eventually(Pred pred, int timeoutMs = 30000) {
  return hestara::fakes::WaitFor(pred, std::chrono::milliseconds(timeoutMs), std::chrono::milliseconds(10));
}

// The simulator's "# ..." lines after the first skip characters of the trace.
inline bool TraceShowsAfter(const std::string& tracePath, std::size_t skip, const std::string& what) {
  const std::string t = ReadText(tracePath);
  return t.size() > skip && t.find(what, skip) != std::string::npos;
}

}  // namespace hostile
