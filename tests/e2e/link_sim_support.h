#pragma once
// What the end-to-end tests of the link on rv22t-sim share: waiting with a
// bound, the simulator's line trace as a transcript, the link with the POSIX
// serial port and tick on the simulator's pseudo-terminal, and a serial-port
// service that counts the opens.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gantrel/link/port_hestara.h"
#include "platform/posix/posix_periodic_timer.h"
#include "platform/posix/posix_serial_port.h"
#include "tests/e2e/sim_process.h"
#include "tests/fakes/fake_settings.h"
#include "tests/fakes/fake_comms_log.h"
#include "tests/fakes/fake_ui.h"
#include "tests/fakes/fake_windows.h"
#include "tests/fakes/link_fakes.h"
#include "tests/fakes/wait.h"

namespace gantrel::linksim {

template <typename Pred>
bool Eventually(Pred pred, std::chrono::seconds bound = std::chrono::seconds(20)) {
  return hestara::fakes::WaitFor(pred, bound, std::chrono::milliseconds(2));
}

// The simulator's trace file as "PC:04 IF:6A ..." (its notes left out).
inline std::string Transcript(const std::string& path) {
  std::string text;
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return text;
  char line[512];
  while (std::fgets(line, sizeof line, f)) {
    char direction[4] = {};
    char hex[4] = {};
    char rest = 0;
    if (std::sscanf(line, "%*s %3s %3s %c", direction, hex, &rest) != 2) continue;
    const std::string d(direction);
    if ((d == "PC" || d == "IF") && std::strlen(hex) == 2) text += d + ":" + hex + " ";
  }
  std::fclose(f);
  return text;
}

// The simulator's notes ("# <seconds> <text>"), the texts only.
inline std::vector<std::string> Notes(const std::string& path) {
  std::vector<std::string> notes;
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return notes;
  char line[512];
  while (std::fgets(line, sizeof line, f)) {
    if (line[0] != '#') continue;
    const char* text = std::strchr(line + 2, ' ');
    if (!text) continue;
    std::string note(text + 1);
    if (!note.empty() && note.back() == '\n') note.pop_back();
    notes.push_back(note);
  }
  std::fclose(f);
  return notes;
}

inline int CountOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

inline int NotesContaining(const std::string& path, const std::string& part) {
  int n = 0;
  for (const auto& note : Notes(path)) n += note.find(part) != std::string::npos ? 1 : 0;
  return n;
}

// The lamp level of a module in the simulator's "state" reply, -1 if none.
inline int LampLevel(const std::string& state, const std::string& address) {
  const auto key = " " + address + "=lamp:";
  const auto at = state.find(key);
  return at == std::string::npos ? -1 : std::atoi(state.c_str() + at + key.size());
}

class CountingPorts : public hestara::platform::ISerialPorts {
 public:
  explicit CountingPorts(hestara::platform::ISerialPorts& inner) : inner_(inner) {}
  std::unique_ptr<hestara::platform::ISerialPort> Open(const std::string& portName,
                                                       hestara::platform::SerialOpenError* error) override {
    ++opens;
    return inner_.Open(portName, error);
  }
  std::unique_ptr<hestara::platform::ISerialPort> Reopen(const std::string& portName,
                                                         const hestara::platform::SerialDeviceIdentity& was,
                                                         hestara::platform::SerialOpenError* error,
                                                         std::string* why) override {
    ++opens;
    return inner_.Reopen(portName, was, error, why);
  }
  bool Probe(int comNumber) override { return inner_.Probe(comNumber); }
  std::string DevicePathFor(int comNumber) override { return inner_.DevicePathFor(comNumber); }
  std::atomic<int> opens{0};

 private:
  hestara::platform::ISerialPorts& inner_;
};

// rv22t-sim on a scratch directory's "com2" with a control socket and a trace;
// the link on COM2, mapped to that path. The simulator can be killed and
// started again on the same path (each run with a trace file of its own).
class SimAndLink {
 public:
  explicit SimAndLink(LinkTimings timings = {}, std::vector<std::string> extra = {})
      : timings_(timings), extra_(std::move(extra)) {}
  ~SimAndLink() {
    link.reset();
    StopSim();
  }

  // Starts (another) simulator; its trace goes to TracePath(run). startCommands
  // run before the line carries anything (modules a restarted simulator needs).
  bool StartSim(const std::vector<std::string>& startCommands = {}) {
    ++run_;
    std::vector<std::string> args = {"--link", linkPath, "--control", controlPath, "--trace", TracePath(),
                                     "--timing", "fast"};
    args.insert(args.end(), extra_.begin(), extra_.end());
    for (const auto& command : startCommands) {
      args.push_back("--command");
      args.push_back(command);
    }
    sim = std::make_unique<rv22t::testing::SimProcess>(args);
    if (!sim->Started() || !sim->WaitFor(linkPath) || !sim->WaitFor(controlPath)) return false;
    // A killed simulator leaves its socket and link behind: wait for the new one to answer.
    return Eventually([&] { return Control("state").rfind("ok", 0) == 0; });
  }
  void KillSim() {
    if (!sim) return;
    sim->Signal(SIGKILL);
    sim->Exit(10000);
    sim.reset();
  }
  void StopSim() {
    if (!sim) return;
    Control("quit");
    sim->Exit(10000);
    sim.reset();
  }

  bool OpenLink() {
    if (!settings.SetString(hestara::platform::posix::kPortsKey, "COM2", linkPath)) return false;
    posixPorts = hestara::platform::posix::CreateSerialPorts(settings);
    ports = std::make_unique<CountingPorts>(*posixPorts);
    connections.decoder = &handOvers;
    connections.macros = &handOvers;
    connections.appData = &handOvers;
    connections.clientAdvise = &status;
    connections.statusTable = &status;
    link = std::make_unique<CPortHestara>(LinkPlatform{*ports, tick, windows, ui}, portTable, &log, connections,
                                          timings_);
    hestara::platform::SerialOpenError error = hestara::platform::SerialOpenError::kNone;
    if (link->OpenPort("COM2", 7) != kLinkOk) {
      // Why, for the test's message: the same open once more.
      const auto again = posixPorts->Open("COM2", &error);
      why = "open failed (now " + std::string(again ? "opens" : "fails") + ", error " +
            std::to_string(static_cast<int>(error)) + ")";
      return false;
    }
    if (!link->ThreadsRunning()) why = "line settings refused";
    return link->ThreadsRunning();
  }
  std::string why;

  std::string Control(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;) words.push_back(w);
    return rv22t::testing::Ctl(dir, controlPath, words).out;
  }
  std::string State() { return Control("state"); }
  std::string TracePath() const { return dir / ("line" + std::to_string(run_) + ".trace"); }
  std::string Line() const { return Transcript(TracePath()); }
  bool LineShows(const std::string& sequence, std::chrono::seconds bound = std::chrono::seconds(20)) {
    return Eventually([&] { return Line().find(sequence) != std::string::npos; }, bound);
  }
  void Queue(hestara::CCommand request) { link->QueueMessage(request); }
  bool QueueDrained() {
    return Eventually([&] { return link->QueueSize() == 0; });
  }

  rv22t::testing::ScratchDir dir;
  const std::string linkPath = dir / "com2";
  const std::string controlPath = dir / "control";
  std::unique_ptr<rv22t::testing::SimProcess> sim;
  hestara::fakes::FakeSettings settings;
  std::unique_ptr<hestara::platform::ISerialPorts> posixPorts;
  std::unique_ptr<CountingPorts> ports;
  hestara::platform::posix::PosixPeriodicTimer tick;
  hestara::fakes::FakeWindowSystem windows;
  hestara::fakes::FakeUi ui;
  hestara::fakes::FakeCommsLog log;
  linktest::RecordingHandOvers handOvers;
  linktest::RecordingStatus status;
  CPortTable portTable;
  LinkConnections connections;
  std::unique_ptr<CPortHestara> link;

 private:
  LinkTimings timings_;
  std::vector<std::string> extra_;
  int run_ = 0;
};

}  // namespace gantrel::linksim
