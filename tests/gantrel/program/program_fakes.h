#pragma once
// Small fakes for the program shell's tests: a platform that records what the
// bridge does with windows, the tray, settings, programs and serial ports,
// and parts that write every call into one journal.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gantrel/program/bridge_parts.h"
#include "gantrel/program/msg_interface.h"
#include "platform/platform.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_comms_log.h"
#include "tests/fakes/fake_files.h"
#include "tests/fakes/fake_serial.h"
#include "tests/fakes/fake_programs.h"
#include "tests/fakes/fake_settings.h"
#include "tests/fakes/fake_tick.h"
#include "tests/fakes/fake_ui.h"
#include "tests/fakes/fake_windows.h"

namespace gantrel::program_testing {

using hestara::platform::WindowHandle;

// Two digits and a space for each byte, with the last space removed: 01 8B becomes "01 8B". The
// buffer's four characters hold the digits, the space and the terminating zero. Empty input gives
// an empty string, and the check before pop_back is needed for it.
inline std::string Hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  char buf[4];
  for (auto b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X ", b);
    out += buf;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

// The window system (tests/fakes) as the program tests use it: the other
// programs' windows, the commands that went out, a sent command written
// into the journal ("SendCommand W L"), and onSend, called with each
// copy-data send before it is answered.
class FakeWindows : public hestara::fakes::FakeWindowSystem {
 public:
  struct Command {
    WindowHandle to;
    std::uint32_t wParam;
    std::uint32_t lParam;
    // True for a command that was sent, false for one that was posted.
    bool sent;
  };

  FakeWindows() {
    // The callback holds a pointer to this object, so a FakeWindows must stay where it was built
    // and not be copied or moved.
    onMessage = [this](const Message& m) {
      // The journal may be null, as in the tray icon's own test, and then nothing is written.
      // Posted commands are not journalled; Commands shows them.
      if (m.kind == Kind::kSentCommand && journal) {
        journal->push_back("SendCommand " + std::to_string(m.wParam) + " " + std::to_string(m.lParam));
      }
      if (m.kind == Kind::kCopyData && onSend) onSend(m.to, m.code);
    };
  }
  WindowHandle AddWindow(std::string className, std::string title) {
    return AddPeer(std::move(className), std::move(title));
  }
  void RunPosted() { Pump(); }
  void ClearSent() { ClearMessages(); }
  // Builds the list anew from the recorded messages at each call and leaves out the copy-data
  // sends. ClearSent empties the record behind it.
  std::vector<Command> Commands() const {
    std::vector<Command> out;
    for (const auto& m : Messages()) {
      if (m.kind == Kind::kPostedCommand || m.kind == Kind::kSentCommand) {
        out.push_back({m.to, m.wParam, m.lParam, m.kind == Kind::kSentCommand});
      }
    }
    return out;
  }

  std::function<void(WindowHandle, std::uint32_t)> onSend;
  // Not owned. The fixture points it at its journal.
  std::vector<std::string>* journal = nullptr;
};

using hestara::fakes::FakeUi;  // tests/fakes

// The message boxes shown, as "CAPTION: TEXT".
inline std::vector<std::string> Boxes(const FakeUi& ui) {
  std::vector<std::string> out;
  for (const auto& box : ui.boxes()) out.push_back(box.caption + ": " + box.text);
  return out;
}

using hestara::fakes::FakeSettings;  // tests/fakes

// The configured port's index ("COM_Index" of the suite's key).
inline void SetComIndex(FakeSettings& settings, std::uint32_t index) {
  // Has to run before Create to affect the start; later calls act like another program changing
  // the setting.
  settings.SetDword("Software\\Zorv\\Hestara(TM)", "COM_Index", index);
}
// An optional, so that a value that is not there differs from a stored 0.
inline std::optional<std::uint32_t> ComIndex(FakeSettings& settings) {
  return settings.GetDword("Software\\Zorv\\Hestara(TM)", "COM_Index");
}

using hestara::fakes::FakePrograms;  // tests/fakes

// The serial ports (tests/fakes): every port COM1..COM8 opens as an RS-232
// line unless a test says otherwise.
using hestara::fakes::FakeSerialPorts;

// ---- the parts, journalling into one list ----

// The bridge's log part around the communications log (tests/fakes), every
// call written into the journal: "Log ID" or "Log TEXT", "Bin HEADER HEX",
// "Line TEXT", "FlushOutput", "ToggleDebugWindow".
class JournalLog : public IBridgeLog {
 public:
  explicit JournalLog(std::vector<std::string>& j) : journal_(j) {
    comms.toggleResult = 1;
    // The callback captures the journal's reference and not this object, so the journal has to
    // outlive the log.
    comms.onEntry = [&j](const hestara::fakes::FakeCommsLog::Entry& e) {
      using Kind = hestara::fakes::FakeCommsLog::Kind;
      switch (e.kind) {
        case Kind::kFormat:
        case Kind::kText: j.push_back("Log " + e.text); break;
        case Kind::kId: j.push_back("Log " + std::to_string(e.id)); break;
        case Kind::kBinary:
          // A nonzero id is the header; with id 0 the entry's text takes its place.
          j.push_back("Bin " + (e.id != 0 ? std::to_string(e.id) : e.text) + " " + Hex(e.bytes));
          break;
        case Kind::kLine: j.push_back("Line " + e.text + (e.separator ? " (sep)" : "")); break;
        case Kind::kDebugWindow:
          // Other events of the debug window leave no line, so they cannot upset a test that
          // compares the whole journal.
          if (e.text == "toggle") j.push_back("ToggleDebugWindow");
          break;
        case Kind::kCommand: break;
      }
    };
  }
  ICommsLog& Comms() override { return comms; }
  void FlushOutput() override { journal_.push_back("FlushOutput"); }

  hestara::fakes::FakeCommsLog comms;

 private:
  std::vector<std::string>& journal_;
};

// Notes when the saved table is read and written without touching a file. The table starts with
// zeros, and a test can change it through the factory's status pointer.
class JournalStatus : public IBridgeStatus {
 public:
  explicit JournalStatus(std::vector<std::string>& j) : journal_(j) { table.fill(0); }
  int UpdateStatusFile() override {
    journal_.push_back("UpdateStatusFile");
    return 1;
  }
  void TransferStatusToFile() override { journal_.push_back("TransferStatusToFile"); }
  void ResetImpulse() override { journal_.push_back("ResetImpulse"); }
  StatusBytes CopyStatus() override { return table; }
  StatusBytes table{};

 private:
  std::vector<std::string>& journal_;
};

// Opens no port itself: it writes the call down and returns the result the test has chosen, 0
// unless set otherwise.
class JournalLink : public IBridgeLink {
 public:
  explicit JournalLink(std::vector<std::string>& j) : journal_(j) {}
  long OpenPort(const std::string& name, WindowHandle window) override {
    // The handle is reduced to "window" or "none", so expected lines do not depend on its number.
    journal_.push_back("OpenPort " + name + (window != 0 ? " window" : " none"));
    return openResult;
  }
  long ReopenPort(const std::string& name) override {
    journal_.push_back("ReopenPort " + name);
    // Runs after the line is written and before the result is returned, which lets a test look at
    // the bridge in the middle of a port change.
    if (duringReopen) duringReopen();
    return reopenResult;
  }
  void SetPortNumber(int n) override { journal_.push_back("SetPortNumber " + std::to_string(n)); }
  long QueueMessage(hestara::CCommand& r) override {
    std::string line = "Queue cmd=" + std::to_string(r.bCommand);
    // Just the first bSize bytes are printed: a single byte 8B gives "Queue cmd=7 data=8B".
    if (r.bCommand == hestara::kCmdSingleByte) line += " data=" + Hex({r.bData.data(), r.bSize});
    if (r.bCommand == hestara::kCmdRing) line += " ring=" + std::to_string(r.iRing);
    if (r.bCommand == hestara::kCmdHail) line += " house=" + std::to_string(r.bHouse);
    journal_.push_back(line);
    // The caller's record is emptied as the sign that it was taken. This has to come last, since
    // the lines above still read its command.
    r.bCommand = hestara::kCmdNone;
    return 0;
  }
  long openResult = 0;
  long reopenResult = 0;
  std::function<void()> duringReopen;

 private:
  std::vector<std::string>& journal_;
};

// The main thread's language; what a real one would ask for it queues itself.
class JournalTranslator : public IBridgeLanguage {
 public:
  explicit JournalTranslator(std::vector<std::string>& j) : journal_(j) {}
  int LoadEEPROMMacro() override {
    journal_.push_back("LoadEEPROMMacro");
    return 1;
  }
  int TranslateCommandLine(char* text, char chType, char bAdjust, const char*) override {
    // The two char arguments are printed as numbers with nothing between them, so 0 and 1 give
    // "01". The last argument is not noted.
    journal_.push_back("Translate [" + std::string(text) + "] " + std::to_string(chType) + std::to_string(bAdjust));
    return 0;
  }
  long DownloadClock(int a, int b, int c) override {
    journal_.push_back("DownloadClock " + std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c));
    return 0;
  }

 private:
  std::vector<std::string>& journal_;
};

// Keeps two sets apart: present is what a probe will find, valid is what the bridge may use.
// Before the first probe valid is empty, so every number is refused.
class JournalPortTable : public IBridgePortTable {
 public:
  explicit JournalPortTable(std::vector<std::string>& j) : journal_(j) {}
  void ProbePorts() override {
    journal_.push_back("ProbePorts");
    // Replaces the whole set, so a port that a test added to valid by hand is lost at the next
    // probe.
    valid = present;
  }
  bool IsValidPort(int n) override { return valid.count(n) != 0; }
  void SetComTest() override { journal_.push_back("SetComTest"); }
  std::set<int> present{1, 2, 3};
  std::set<int> valid;

 private:
  std::vector<std::string>& journal_;
};

// Each Create call is journalled before a part is made or refused, so a failed creation still
// leaves its line.
class JournalFactory : public IBridgeFactory {
 public:
  explicit JournalFactory(std::vector<std::string>& j) : ports(j), journal_(j) {}
  IBridgePortTable& PortTable() override { return ports; }
  std::unique_ptr<IBridgeStatus> CreateStatusStore(const BridgeWindow&) override {
    journal_.push_back("CreateStatusStore");
    if (failStatus) return nullptr;
    auto p = std::make_unique<JournalStatus>(journal_);
    // The bridge becomes the owner; this plain pointer is for the tests and is good only while the
    // bridge keeps the part.
    status = p.get();
    return p;
  }
  std::unique_ptr<IBridgeLog> CreateCommsLog(const BridgeWindow&, const std::string& path) override {
    journal_.push_back("CreateCommsLog " + path);
    auto p = std::make_unique<JournalLog>(journal_);
    log = p.get();
    return p;
  }
  std::unique_ptr<IBridgeLink> CreateLink(const BridgeWindow&) override {
    journal_.push_back("CreateLink");
    // A null part is how the factory reports failure without throwing.
    if (failLink) return nullptr;
    auto p = std::make_unique<JournalLink>(journal_);
    link = p.get();
    return p;
  }
  std::unique_ptr<IBridgeLanguage> CreateLanguage(const BridgeWindow&) override {
    journal_.push_back("CreateLanguage");
    auto p = std::make_unique<JournalTranslator>(journal_);
    language = p.get();
    return p;
  }

  JournalPortTable ports;
  JournalStatus* status = nullptr;
  JournalLog* log = nullptr;
  JournalLink* link = nullptr;
  JournalTranslator* language = nullptr;
  bool failStatus = false;
  bool failLink = false;

 private:
  std::vector<std::string>& journal_;
};

// The platform of fakes and a bridge on it.
struct BridgeFixture {
  FakeWindows windows;
  FakeSerialPorts serial;
  hestara::fakes::FakePeriodicTimer tick;
  FakeSettings settings;
  hestara::fakes::FakeFiles files;
  FakePrograms programs;
  FakeUi ui;
  hestara::fakes::FakeClock clock;
  std::vector<std::string> journal;
  // Declared after the journal it refers to, and so destroyed before it.
  JournalFactory factory{journal};
  hestara::GantrelStringTable strings;
  // The platform is built last from the fakes above it. The same user interface fake fills three
  // of its roles, so boxes, tray and popups are recorded in one object.
  hestara::platform::Platform platform{windows, serial, tick, settings, files, programs, ui, ui, ui, clock};

  BridgeFixture() {
    // The serial fake gets eight ports while the port table finds 1 to 3 by default, so a test can
    // tell a port refused by the table from one that fails to open.
    for (int n = 1; n <= 8; ++n) serial.AddPort(n);
    windows.journal = &journal;
    ui.onEvent = [this](const std::string& event) { journal.push_back(event); };
    // Program starts fail by default but are still journalled, so a test sees what the bridge
    // tried to start.
    programs.startSucceeds = false;
    programs.onStart = [this](const std::string& line) { journal.push_back("Start " + line); };
  }
};

}  // namespace gantrel::program_testing
