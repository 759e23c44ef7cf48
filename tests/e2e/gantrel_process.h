#pragma once
// The bridge as a process for end-to-end tests: a directory of its own with
// the runtime directory, the settings file, the simulated interfaces
// (rv22t-sim processes with their line traces), gantrel itself and zorvctl.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/wait.h"

namespace gantrel_e2e {

namespace fs = std::filesystem;

inline std::string Bin(const std::string& name) { return std::string(HESTARA_BIN_DIR) + "/" + name; }

inline std::string Quote(const std::string& s) {
  std::string out = "'";
  // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
  // quote added and the string reopened: it's becomes 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A missing file reads as an empty string, the same as an empty one; the waits for a pid and for
// output rely on that.
inline std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  return hestara::fakes::WaitFor(pred, limit, std::chrono::milliseconds(10));
}

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// A program started in the background by the shell; its pid and, once it has
// ended, its exit status are kept in files.
class Background {
 public:
  Background(const fs::path& dir, const std::string& name, const std::string& env, const std::string& command)
      : pid_(dir / (name + ".pid")), status_(dir / (name + ".status")), out_(dir / (name + ".out")),
        err_(dir / (name + ".err")) {
    const std::string inner = "echo $$ > " + Quote(pid_.string()) + "; exec env " + env + " " + command;
    const std::string line = "( sh -c " + Quote(inner) + " >" + Quote(out_.string()) + " 2>" + Quote(err_.string()) +
                             " </dev/null; echo $? > " + Quote(status_.string() + ".tmp") + "; mv " +
                             Quote(status_.string() + ".tmp") + " " + Quote(status_.string()) + " ) &";
    started_ = std::system(line.c_str()) == 0 && WaitFor([&] { return !ReadFile(pid_).empty(); });
  }
  ~Background() {
    if (Ended()) return;
    Signal("TERM");
    if (!WaitEnd(std::chrono::seconds(10))) {
      Signal("KILL");
      WaitEnd();
    }
  }
  bool Started() const { return started_; }
  bool Ended() const { return fs::exists(status_); }
  bool WaitEnd(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return WaitFor([&] { return Ended(); }, limit);
  }
  int ExitStatus() const { return Ended() ? std::stoi(ReadFile(status_)) : -1; }
  void Signal(const std::string& name) {
    const std::string pid = ReadFile(pid_);
    if (pid.empty()) return;
    // A process that has ended already is no failure here: Ended() tells.
    if (std::system(("kill -" + name + " " + pid + " 2>/dev/null").c_str()) != 0) return;
  }
  long Pid() const {
    const std::string pid = ReadFile(pid_);
    return pid.empty() ? 0 : std::stol(pid);
  }
  std::string Out() const { return ReadFile(out_); }
  std::string Err() const { return ReadFile(err_); }

 private:
  fs::path pid_, status_, out_, err_;
  bool started_ = false;
};

// One test's world.
class BridgeWorld {
 public:
  BridgeWorld() {
    std::random_device random;
    dir_ = fs::temp_directory_path() / ("gantrel-e2e-" + std::to_string(random()));
    fs::create_directories(dir_ / "run");
    fs::create_directories(dir_ / "work");
    fs::permissions(dir_ / "run", fs::perms::owner_all);
  }
  ~BridgeWorld() {
    // This must come before the removal: ending a process needs its pid and status files, and the
    // member's own destruction would come only after the directory is gone.
    processes_.clear();  // ends whatever still runs
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  BridgeWorld(const BridgeWorld&) = delete;
  BridgeWorld& operator=(const BridgeWorld&) = delete;

  const fs::path& Dir() const { return dir_; }
  fs::path Work() const { return dir_ / "work"; }
  std::string Env() const {
    return "HESTARA_RUNTIME_DIR=" + Quote((dir_ / "run").string()) +
           " HESTARA_SETTINGS=" + Quote((dir_ / "settings.reg").string());
  }

  Result Run(const std::string& program, const std::string& arguments) {
    // Each call overwrites these two files, so the texts are copied into the Result before
    // returning, and calls in one world must not overlap.
    const auto out = dir_ / "last.out";
    const auto err = dir_ / "last.err";
    const std::string line = "env " + Env() + " " + Quote(Bin(program)) + " " + arguments + " >" + Quote(out.string()) +
                             " 2>" + Quote(err.string()) + " </dev/null";
    const int raw = std::system(line.c_str());
    Result r;
    r.status = WIFEXITED_(raw);
    r.out = ReadFile(out);
    r.err = ReadFile(err);
    return r;
  }
  Result Zorvctl(const std::string& arguments) { return Run("zorvctl", arguments); }

  // The settings of a normal installation: the working directory, COMn mapped.
  void Setting(const std::string& name, const std::string& text) {
    // A failed ASSERT leaves only this helper; the test itself carries on unless it checks for
    // fatal failures.
    ASSERT_EQ(Zorvctl("settings set " + Quote(name) + " " + Quote(text)).status, 0);
  }
  void ComIndex(int n) { ASSERT_EQ(Zorvctl("settings set-dword COM_Index " + std::to_string(n)).status, 0); }
  void MapPort(int n, const std::string& device) {
    ASSERT_EQ(Zorvctl("settings map-port " + std::to_string(n) + " " + Quote(device)).status, 0);
  }
  std::optional<std::string> ReadComIndex() {
    auto r = Zorvctl("settings get-dword COM_Index");
    if (r.status != 0) return std::nullopt;
    while (!r.out.empty() && (r.out.back() == '\n')) r.out.pop_back();
    return r.out;
  }

  // A simulated interface; its line is dir/<name>.line, its trace dir/<name>.trace.
  Background& StartSimulator(const std::string& name) {
    const auto link = dir_ / (name + ".line");
    auto& sim = Start(name, Quote(Bin("rv22t-sim")) + " --link " + Quote(link.string()) + " --trace " +
                                Quote((dir_ / (name + ".trace")).string()) + " --control " +
                                Quote((dir_ / (name + ".ctl")).string()));
    // Waits for both the line and the control file, so that a bridge or SimControl can use them
    // right after the return.
    EXPECT_TRUE(WaitFor([&] { return fs::exists(link) && fs::exists(dir_ / (name + ".ctl")); }));
    return sim;
  }
  std::string Trace(const std::string& name) { return ReadFile(dir_ / (name + ".trace")); }
  std::string SimLine(const std::string& name) { return (dir_ / (name + ".line")).string(); }
  Result SimControl(const std::string& name, const std::string& command) {
    return Run("rv22t-sim", "ctl --control " + Quote((dir_ / (name + ".ctl")).string()) + " " + command);
  }

  // The usual set-up: one simulator as COM2, the working directory, the bridge.
  void StandardSettings(const std::string& sim = "sim") {
    Setting("WorkingDirectory", Work().string() + "/");
    MapPort(2, SimLine(sim));
  }

  Background& StartBridge(const std::string& arguments = "", const std::string& name = "gantrel") {
    auto& bridge = Start(name, Quote(Bin("gantrel")) + " " + arguments);
    return bridge;
  }
  // Waits until the bridge says it runs (or has ended).
  bool WaitRunning(Background& bridge) {
    // Also stops waiting when the bridge ends, so a failed start does not use up the whole limit;
    // the second check turns that case into false.
    return WaitFor([&] { return bridge.Err().find("gantrel: bridge running") != std::string::npos || bridge.Ended(); }) &&
           !bridge.Ended();
  }

  Background& Start(const std::string& name, const std::string& command) {
    // Held by pointer so that the returned references stay valid when the vector grows. The name
    // must be new in this world: a .status file left by an earlier process would make Ended() true
    // at once.
    processes_.push_back(std::make_unique<Background>(dir_, name, Env(), command));
    EXPECT_TRUE(processes_.back()->Started()) << command;
    return *processes_.back();
  }

  std::string CommsLog() { return ReadFile(Work() / "comms.log"); }

 private:
  // Takes the exit code from bits 8 to 15 of the wait status: exit 3 arrives as 0x0300 and gives
  // 3.
  static int WIFEXITED_(int raw) { return raw == -1 ? -1 : (raw >> 8) & 0xFF; }

  fs::path dir_;
  std::vector<std::unique_ptr<Background>> processes_;
};

// The bytes of the line trace, in order, as "PC xx" and "IF xx".
inline std::vector<std::string> LineBytes(const std::string& trace) {
  std::vector<std::string> bytes;
  std::istringstream in(trace);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string time, who, byte;
    // The time is read only to step over it, and words after the third are ignored; a line with
    // fewer than three is dropped.
    if (words >> time >> who >> byte) bytes.push_back(who + " " + byte);
  }
  return bytes;
}

inline bool Contains(const std::vector<std::string>& haystack, const std::vector<std::string>& needle) {
  if (needle.empty()) return true;
  // Adding on the left avoids unsigned wrap-around: with 2 entries and a needle of 3, 2 - 3 would
  // be huge, while 0 + 3 <= 2 simply ends the loop.
  for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
    if (std::equal(needle.begin(), needle.end(), haystack.begin() + static_cast<std::ptrdiff_t>(i))) return true;
  }
  return false;
}

}  // namespace gantrel_e2e
