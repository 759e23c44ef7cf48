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

namespace gantrel::program_testing {

using hestara::platform::WindowHandle;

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

struct SentCopyData {
  WindowHandle to;
  WindowHandle from;
  std::uint32_t code;
  std::vector<std::uint8_t> bytes;
  std::thread::id thread;
};

class FakeWindows : public hestara::platform::IWindowSystem {
 public:
  struct Window {
    WindowHandle handle;
    std::string className;
    std::string title;
  };

  WindowHandle AddWindow(std::string className, std::string title) {
    const WindowHandle h = next_++;
    windows.push_back({h, std::move(className), std::move(title)});
    return h;
  }

  WindowHandle OpenWindow(std::string_view className, std::string_view title,
                            hestara::platform::IWindowHandler& handler) override {
    if (failCreate) return 0;
    handlers[next_] = &handler;
    return AddWindow(std::string(className), std::string(title));
  }
  void DestroyWindow(WindowHandle window) override { destroyed.push_back(window); }
  WindowHandle LookUpWindow(std::optional<std::string_view> className, std::optional<std::string_view> title) override {
    for (const auto& w : windows) {
      if ((!className || *className == w.className) && (!title || *title == w.title)) return w.handle;
    }
    return 0;
  }
  hestara::platform::SendResult SendCopyData(WindowHandle to, WindowHandle from, std::uint32_t code,
                                             std::span<const std::uint8_t> data, std::uint32_t* reply) override {
    bool stuck = false;
    {
      std::lock_guard lock(mutex_);
      copyData.push_back({to, from, code, {data.begin(), data.end()}, std::this_thread::get_id()});
      stuck = notAnswering.count(to) != 0;
      if (stuck) ++timedOutSends;
    }
    if (stuck) {
      // Alive but stuck: the send waits its time-out and gets no reply.
      if (onSend) onSend(to, code);
      return hestara::platform::SendResult::kTimeout;
    }
    if (reply) *reply = replyValue;
    if (onSend) onSend(to, code);
    return hestara::platform::SendResult::kOk;
  }
  bool PostCommand(WindowHandle to, std::uint32_t w, std::uint32_t l) override {
    commands.push_back({to, w, l, false});
    return true;
  }
  hestara::platform::SendResult SendCommand(WindowHandle to, std::uint32_t w, std::uint32_t l) override {
    commands.push_back({to, w, l, true});
    if (journal) journal->push_back("SendCommand " + std::to_string(w) + " " + std::to_string(l));
    return hestara::platform::SendResult::kOk;
  }
  bool PostClose(WindowHandle) override { return true; }
  bool PostTimeChange(WindowHandle) override { return true; }
  bool PostAppMessage(WindowHandle, std::uint32_t, std::uint32_t, std::uint32_t) override { return true; }
  bool SetTimer(WindowHandle window, std::uint32_t id, std::uint32_t ms) override {
    timers[id] = ms;
    ++timerStarts[id];
    (void)window;
    return true;
  }
  void KillTimer(WindowHandle, std::uint32_t id) override { timers.erase(id); }
  void Post(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    posted.push_back(std::move(fn));
  }
  int Run() override { return 0; }
  void Quit(int code) override {
    ++quits;
    exitCode = code;
  }

  // Runs what other threads posted, on the calling (main) thread.
  void RunPosted() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mutex_);
        if (posted.empty()) return;
        fn = std::move(posted.front());
        posted.pop_front();
      }
      fn();
    }
  }
  std::vector<SentCopyData> CopyData() {
    std::lock_guard lock(mutex_);
    return copyData;
  }
  void ClearSent() {
    std::lock_guard lock(mutex_);
    copyData.clear();
    commands.clear();
  }

  struct Command {
    WindowHandle to;
    std::uint32_t wParam;
    std::uint32_t lParam;
    bool sent;
  };
  std::vector<Window> windows;
  std::map<WindowHandle, hestara::platform::IWindowHandler*> handlers;
  std::vector<SentCopyData> copyData;
  std::vector<Command> commands;
  std::vector<WindowHandle> destroyed;
  std::map<std::uint32_t, std::uint32_t> timers;
  std::map<std::uint32_t, int> timerStarts;
  std::deque<std::function<void()>> posted;
  std::function<void(WindowHandle, std::uint32_t)> onSend;
  std::vector<std::string>* journal = nullptr;
  std::uint32_t replyValue = 0;
  // Windows whose sends time out (recorded in copyData all the same).
  std::set<WindowHandle> notAnswering;
  int timedOutSends = 0;
  bool failCreate = false;
  int quits = 0;
  int exitCode = -1;

 private:
  std::mutex mutex_;
  WindowHandle next_ = 0x100;
};

class FakeUi : public hestara::platform::IUserInterface {
 public:
  void ShowMessageBox(std::string_view caption, std::string_view text) override {
    boxes.push_back(std::string(caption) + ": " + std::string(text));
    if (journal) journal->push_back("Box " + boxes.back());
  }
  std::uint32_t ShowNotice(std::string_view caption, std::string_view text) override {
    notices.push_back(std::string(caption) + ": " + std::string(text));
    return static_cast<std::uint32_t>(notices.size());
  }
  void CloseNotice(std::uint32_t) override {}
  void SetTrayIcon(int iconId, std::string_view tip) override {
    icon = iconId;
    lastTip = tip;
    trayChanges.push_back(iconId);
    if (journal) journal->push_back("Tray " + std::to_string(iconId));
  }
  void RemoveTrayIcon() override {
    icon = 0;
    trayChanges.push_back(-1);
  }
  int TrayIcon() const override { return icon; }

  std::vector<std::string> boxes;
  std::vector<std::string> notices;
  std::vector<int> trayChanges;
  std::vector<std::string>* journal = nullptr;
  std::string lastTip;
  int icon = 0;
};

class FakeSettings : public hestara::platform::ISettingsStore {
 public:
  static std::string Lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  }
  std::optional<std::string> GetDefault(std::string_view key) override { return Find(texts, Lower(key)); }
  bool SetDefault(std::string_view key, std::string_view text) override {
    texts[Lower(key)] = std::string(text);
    return true;
  }
  std::optional<std::string> GetString(std::string_view key, std::string_view name) override {
    return Find(texts, Lower(key) + "|" + Lower(name));
  }
  bool SetString(std::string_view key, std::string_view name, std::string_view text) override {
    texts[Lower(key) + "|" + Lower(name)] = std::string(text);
    return true;
  }
  std::optional<std::uint32_t> GetDword(std::string_view key, std::string_view name) override {
    auto it = dwords.find(Lower(key) + "|" + Lower(name));
    if (it == dwords.end()) return std::nullopt;
    return it->second;
  }
  bool SetDword(std::string_view key, std::string_view name, std::uint32_t value) override {
    if (failWrites) return false;
    dwords[Lower(key) + "|" + Lower(name)] = value;
    return true;
  }
  bool CreateKey(std::string_view) override { return true; }
  std::string Location() const override { return "memory"; }

  void SetComIndex(std::uint32_t v) { dwords[Lower("Software\\Zorv\\Hestara(TM)|COM_Index")] = v; }
  std::optional<std::uint32_t> ComIndex() { return GetDword("Software\\Zorv\\Hestara(TM)", "COM_Index"); }

  std::map<std::string, std::string> texts;
  std::map<std::string, std::uint32_t> dwords;
  bool failWrites = false;

 private:
  static std::optional<std::string> Find(const std::map<std::string, std::string>& m, const std::string& k) {
    auto it = m.find(k);
    if (it == m.end()) return std::nullopt;
    return it->second;
  }
};

class FakePrograms : public hestara::platform::IPrograms {
 public:
  bool Start(const std::string& program, const std::vector<std::string>& arguments, const std::string&,
             bool hidden) override {
    std::string line = program;
    for (const auto& a : arguments) line += " " + a;
    if (hidden) line += " (hidden)";
    started.push_back(line);
    if (journal) journal->push_back("Start " + line);
    return false;
  }
  bool ShowHelp(const std::string& helpFile) override {
    help.push_back(helpFile);
    return true;
  }
  std::vector<std::string> started;
  std::vector<std::string> help;
  std::vector<std::string>* journal = nullptr;
};

class FakeSerialPort : public hestara::platform::ISerialPort {
 public:
  explicit FakeSerialPort(bool rs232) : rs232_(rs232) {}
  bool ApplyLineSettings() override { return true; }
  void RestoreLineSettings() override {}
  hestara::platform::SerialIo ReadByte(std::uint8_t&) override { return hestara::platform::SerialIo::kStopped; }
  hestara::platform::SerialIo WriteByte(std::uint8_t) override { return hestara::platform::SerialIo::kStopped; }
  void StopRead() override {}
  void StopWrite() override {}
  bool IsRs232() override { return rs232_; }
  std::string DevicePath() const override { return "/dev/fake"; }
  hestara::platform::SerialDeviceIdentity Identity() const override { return {}; }

 private:
  bool rs232_;
};

// Every port opens as an RS-232 line unless listed otherwise.
class FakeSerialPorts : public hestara::platform::ISerialPorts {
 public:
  std::unique_ptr<hestara::platform::ISerialPort> Open(const std::string& portName,
                                                       hestara::platform::SerialOpenError* error) override {
    opened.push_back(portName);
    auto it = errors.find(portName);
    if (it != errors.end()) {
      if (error) *error = it->second;
      return nullptr;
    }
    if (error) *error = hestara::platform::SerialOpenError::kNone;
    return std::make_unique<FakeSerialPort>(!notRs232.count(portName));
  }
  std::unique_ptr<hestara::platform::ISerialPort> Reopen(const std::string& portName,
                                                         const hestara::platform::SerialDeviceIdentity&,
                                                         hestara::platform::SerialOpenError* error,
                                                         std::string*) override {
    return Open(portName, error);
  }
  bool Probe(int) override { return true; }
  std::string DevicePathFor(int n) override { return "/dev/ttyS" + std::to_string(n - 1); }

  std::map<std::string, hestara::platform::SerialOpenError> errors;
  std::map<std::string, bool> notRs232;
  std::vector<std::string> opened;
};

class UnusedTick : public hestara::platform::IPeriodicTimer {
 public:
  bool BeginFineResolution() override { return true; }
  void EndFineResolution() override {}
  std::uint32_t Start(TickFunction) override { return 0; }
  void Wake(std::uint32_t) override {}
  void Stop(std::uint32_t) override {}
};

class UnusedFiles : public hestara::platform::IFileSystem {
 public:
  std::unique_ptr<hestara::platform::IFile> Open(const std::string&, hestara::platform::FileMode, bool) override {
    return nullptr;
  }
  std::optional<std::vector<std::uint8_t>> ReadAll(const std::string&, std::size_t) override { return std::nullopt; }
  bool ReplaceAtomically(const std::string&, std::span<const std::uint8_t>) override { return false; }
  bool Exists(const std::string&) override { return false; }
  bool MakeDirectories(const std::string&) override { return false; }
};

// Monotonic time moves only when the test sets it.
class ManualClock : public hestara::platform::IClock {
 public:
  std::int64_t MonotonicMicros() override { return micros; }
  void AdvanceMillis(std::int64_t ms) { micros += ms * 1000; }
  std::int64_t micros = 0;
  std::time_t Now() override { return 0; }
  std::tm LocalTime(std::time_t) override { return {}; }
  void SleepMillis(std::uint32_t) override {}
};

// ---- the parts, journalling into one list ----

class JournalLog : public IBridgeLog, public ICommsLog {
 public:
  explicit JournalLog(std::vector<std::string>& j) : journal_(j) {}
  ICommsLog& Comms() override { return *this; }
  void FlushOutput() override { journal_.push_back("FlushOutput"); }
  void FormatOutput(const char* format, ...) override {
    char buf[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    journal_.push_back(std::string("Log ") + buf);
  }
  void HandleOutput(TextOrId value) override {
    journal_.push_back(value.IsId() ? "Log " + std::to_string(value.id) : "Log " + std::string(value.text));
  }
  int DisplayBinData(TextOrId header, const std::uint8_t* bytes, int count) override {
    journal_.push_back("Bin " + (header.IsId() ? std::to_string(header.id) : std::string(header.text)) + " " +
                       Hex({bytes, static_cast<std::size_t>(count)}));
    return 1;
  }
  void WriteOutputLine(std::string_view text, bool separator) override {
    journal_.push_back("Line " + std::string(text) + (separator ? " (sep)" : ""));
  }
  void DisplayCommand(const hestara::CCommand&) override {}
  int ToggleDebugWindow() override {
    journal_.push_back("ToggleDebugWindow");
    return 1;
  }
  void ShowDebugWindow() override {}
  void HideDebugWindow() override {}

 private:
  std::vector<std::string>& journal_;
};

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

class JournalLink : public IBridgeLink {
 public:
  explicit JournalLink(std::vector<std::string>& j) : journal_(j) {}
  long OpenPort(const std::string& name, WindowHandle window) override {
    journal_.push_back("OpenPort " + name + (window != 0 ? " window" : " none"));
    return openResult;
  }
  long ReopenPort(const std::string& name) override {
    journal_.push_back("ReopenPort " + name);
    if (duringReopen) duringReopen();
    return reopenResult;
  }
  void SetPortNumber(int n) override { journal_.push_back("SetPortNumber " + std::to_string(n)); }
  long QueueMessage(hestara::CCommand& r) override {
    std::string line = "Queue cmd=" + std::to_string(r.bCommand);
    if (r.bCommand == hestara::kCmdSingleByte) line += " data=" + Hex({r.bData.data(), r.bSize});
    if (r.bCommand == hestara::kCmdRing) line += " ring=" + std::to_string(r.iRing);
    if (r.bCommand == hestara::kCmdHail) line += " house=" + std::to_string(r.bHouse);
    journal_.push_back(line);
    r.bCommand = hestara::kCmdNone;
    return 0;
  }
  long DownloadClock(int a, int b, int c) override {
    journal_.push_back("DownloadClock " + std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c));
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
    journal_.push_back("Translate [" + std::string(text) + "] " + std::to_string(chType) + std::to_string(bAdjust));
    return 0;
  }

 private:
  std::vector<std::string>& journal_;
};

class JournalPortTable : public IBridgePortTable {
 public:
  explicit JournalPortTable(std::vector<std::string>& j) : journal_(j) {}
  void ProbePorts() override {
    journal_.push_back("ProbePorts");
    valid = present;
  }
  bool IsValidPort(int n) override { return valid.count(n) != 0; }
  void SetComTest() override { journal_.push_back("SetComTest"); }
  std::set<int> present{1, 2, 3};
  std::set<int> valid;

 private:
  std::vector<std::string>& journal_;
};

class JournalFactory : public IBridgeFactory {
 public:
  explicit JournalFactory(std::vector<std::string>& j) : ports(j), journal_(j) {}
  IBridgePortTable& PortTable() override { return ports; }
  std::unique_ptr<IBridgeStatus> CreateStatusStore(CMsgInterface&) override {
    journal_.push_back("CreateStatusStore");
    if (failStatus) return nullptr;
    auto p = std::make_unique<JournalStatus>(journal_);
    status = p.get();
    return p;
  }
  std::unique_ptr<IBridgeLog> CreateCommsLog(CMsgInterface&, const std::string& path) override {
    journal_.push_back("CreateCommsLog " + path);
    auto p = std::make_unique<JournalLog>(journal_);
    log = p.get();
    return p;
  }
  std::unique_ptr<IBridgeLink> CreateLink(CMsgInterface&) override {
    journal_.push_back("CreateLink");
    if (failLink) return nullptr;
    auto p = std::make_unique<JournalLink>(journal_);
    link = p.get();
    return p;
  }
  std::unique_ptr<IBridgeLanguage> CreateLanguage(CMsgInterface&) override {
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
  UnusedTick tick;
  FakeSettings settings;
  UnusedFiles files;
  FakePrograms programs;
  FakeUi ui;
  ManualClock clock;
  std::vector<std::string> journal;
  JournalFactory factory{journal};
  hestara::StringTable strings{hestara::Program::kGantrel};
  hestara::platform::Platform platform{windows, serial, tick, settings, files, programs, ui, clock};

  BridgeFixture() {
    windows.journal = &journal;
    ui.journal = &journal;
    programs.journal = &journal;
  }
};

}  // namespace gantrel::program_testing
