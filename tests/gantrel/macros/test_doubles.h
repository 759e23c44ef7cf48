#pragma once
// Test doubles for the macro, delay and "Dim To" tests: every collaborator
// writes what it was asked into one journal, so tests can check the order.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gantrel/language/collaborators.h"
#include "gantrel/language/request_sink.h"
#include "gantrel/link/command_queue.h"
#include "gantrel/logs/comms_log.h"
#include "hestara/protocol/command.h"
#include "hestara/strings/string_table.h"
#include "platform/files.h"
#include "platform/programs.h"
#include "platform/windows.h"

namespace gantrel::testing {

struct Journal {
  std::vector<std::string> entries;
  void Add(std::string entry) { entries.push_back(std::move(entry)); }
  // The entries that begin with prefix, without it.
  std::vector<std::string> With(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const auto& e : entries) {
      if (e.starts_with(prefix)) out.push_back(e.substr(prefix.size()));
    }
    return out;
  }
};

inline const hestara::StringTable& GantrelStrings() {
  static const hestara::StringTable table(hestara::Program::kGantrel);
  return table;
}

// "log: TEXT" for every line; "display: HEX" for DisplayCommand.
class RecordingLog : public ICommsLog {
 public:
  explicit RecordingLog(Journal& journal) : journal_(journal) {}
  void FormatOutput(const char* format, ...) override {
    char buffer[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    journal_.Add(std::string("log: ") + buffer);
  }
  void HandleOutput(TextOrId value) override {
    journal_.Add("log: " + std::string(value.IsId() ? GantrelStrings().Get(value.id) : value.text));
  }
  int DisplayBinData(TextOrId header, const std::uint8_t* bytes, int count) override {
    std::string line(header.IsId() ? GantrelStrings().Get(header.id) : header.text);
    for (int i = 0; i < count; ++i) line += Hex(bytes[i]) + " ";
    journal_.Add("log: " + line);
    return 1;
  }
  void WriteOutputLine(std::string_view text, bool) override { journal_.Add("log: " + std::string(text)); }
  void DisplayCommand(const hestara::CCommand& request) override {
    std::string hex;
    for (int i = 0; i < request.bSize; ++i) hex += Hex(request.bData[static_cast<std::size_t>(i)]);
    journal_.Add("display: " + std::to_string(request.bCommand) + " " + hex);
  }
  int ToggleDebugWindow() override { return 0; }
  void ShowDebugWindow() override {}
  void HideDebugWindow() override {}

  static std::string Hex(std::uint8_t b) {
    char t[3];
    std::snprintf(t, sizeof t, "%02X", b);
    return t;
  }

 private:
  Journal& journal_;
};

// "queue: CMD" (main thread) or "queue-engine: CMD" for a request that sends
// something; sets bCommand to 100 as the link does.
class RecordingQueue : public ICommandQueue {
 public:
  explicit RecordingQueue(Journal& journal) : journal_(journal) {}
  long QueueMessage(hestara::CCommand& request) override { return Take("queue: ", request); }
  long QueueMessageFromEngine(hestara::CCommand& request) override { return Take("queue-engine: ", request); }
  void QueueAtFront(std::unique_ptr<hestara::CPortCommand>) override { journal_.Add("queue-front"); }

  std::vector<hestara::CCommand> queued;

 private:
  long Take(const char* label, hestara::CCommand& request) {
    if (request.bCommand == hestara::kCmdNone) return 0;  // nothing to send: the link builds nothing
    journal_.Add(label + std::to_string(request.bCommand));
    queued.push_back(request);
    request.bCommand = hestara::kCmdNone;
    return 0;
  }
  Journal& journal_;
};

// "translate tT aA [TAG]: LINE". Gives the caller's sink a request whose
// bCommand is what fill returns (by default 64 for every line; 100 gives
// nothing); onLine runs after.
class ScriptedTranslator : public ITranslator {
 public:
  explicit ScriptedTranslator(Journal& journal) : journal_(journal) {}
  int TranslateCommandLine(char* pszCommand, char chType, char bAdjust, const char* pszMacInitiator,
                           IRequestSink& out) override {
    const std::string line(pszCommand);
    std::string entry = "translate t" + std::to_string(chType) + " a" + std::to_string(bAdjust);
    if (pszMacInitiator != nullptr) entry += std::string(" [") + pszMacInitiator + "]";
    journal_.Add(entry + ": " + line);
    lines.push_back(line);
    dropped.push_back(dynamic_cast<CDiscardSink*>(&out) != nullptr);
    hestara::CCommand request;
    if (fill) request.bCommand = fill(line, chType);
    if (request.bCommand != hestara::kCmdNone) out.Emit(request);
    if (onLine) onLine(line);
    return 0;
  }

  std::function<std::uint8_t(const std::string&, char)> fill = [](const std::string&, char) {
    return std::uint8_t{hestara::kCmdOn};
  };
  std::function<void(const std::string&)> onLine;
  std::vector<std::string> lines;
  std::vector<bool> dropped;  // for each call: its sink sends nothing

 private:
  Journal& journal_;
};

// "emit: CMD" for every request given to it.
class RecordingSink : public IRequestSink {
 public:
  explicit RecordingSink(Journal& journal) : journal_(journal) {}
  void Emit(const hestara::CCommand& request) override {
    journal_.Add("emit: " + std::to_string(request.bCommand));
    emitted.push_back(request);
  }
  std::vector<hestara::CCommand> emitted;

 private:
  Journal& journal_;
};

class FakeFiles : public hestara::platform::IFileSystem {
 public:
  std::unique_ptr<hestara::platform::IFile> Open(const std::string&, hestara::platform::FileMode, bool) override {
    return nullptr;
  }
  std::optional<std::vector<std::uint8_t>> ReadAll(const std::string& path, std::size_t maxBytes) override {
    reads.emplace_back(path, maxBytes);
    auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    const auto& bytes = it->second;
    return std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(
                                                                          std::min(bytes.size(), maxBytes)));
  }
  bool ReplaceAtomically(const std::string&, std::span<const std::uint8_t>) override { return false; }
  bool Exists(const std::string& path) override { return files.count(path) != 0; }
  bool MakeDirectories(const std::string&) override { return false; }

  void Put(const std::string& path, std::string_view text) { files[path] = {text.begin(), text.end()}; }

  std::map<std::string, std::vector<std::uint8_t>> files;
  std::vector<std::pair<std::string, std::size_t>> reads;
};

// Windows by class and title; sends and posts go to the journal; jobs posted
// to the main loop wait until RunPosted.
class FakeWindows : public hestara::platform::IWindowSystem {
 public:
  explicit FakeWindows(Journal& journal) : journal_(journal) {}
  using WindowHandle = hestara::platform::WindowHandle;
  using SendResult = hestara::platform::SendResult;

  void Add(WindowHandle handle, std::string className, std::string title) {
    windows.push_back({handle, std::move(className), std::move(title)});
  }
  void RunPosted() {
    auto jobs = std::exchange(posted, {});
    for (auto& job : jobs) job();
  }

  WindowHandle OpenWindow(std::string_view, std::string_view, hestara::platform::IWindowHandler&) override {
    return 0;
  }
  void DestroyWindow(WindowHandle) override {}
  WindowHandle LookUpWindow(std::optional<std::string_view> className,
                          std::optional<std::string_view> title) override {
    for (const auto& w : windows) {
      if ((!className || *className == w.className) && (!title || *title == w.title)) return w.handle;
    }
    return 0;
  }
  SendResult SendCopyData(WindowHandle to, WindowHandle from, std::uint32_t code,
                          std::span<const std::uint8_t> data, std::uint32_t* reply) override {
    copies.push_back({to, from, code, {data.begin(), data.end()}});
    journal_.Add("copydata " + std::to_string(to) + " code " + std::to_string(code));
    if (reply != nullptr) *reply = 0;
    return SendResult::kOk;
  }
  bool PostCommand(WindowHandle to, std::uint32_t wParam, std::uint32_t lParam) override {
    journal_.Add("post " + std::to_string(to) + " " + std::to_string(wParam) + " " + std::to_string(lParam));
    return true;
  }
  SendResult SendCommand(WindowHandle, std::uint32_t, std::uint32_t) override { return SendResult::kNoWindow; }
  bool PostClose(WindowHandle) override { return false; }
  bool PostTimeChange(WindowHandle) override { return false; }
  bool PostAppMessage(WindowHandle, std::uint32_t, std::uint32_t, std::uint32_t) override { return false; }
  bool SetTimer(WindowHandle, std::uint32_t, std::uint32_t) override { return false; }
  void KillTimer(WindowHandle, std::uint32_t) override {}
  void Post(std::function<void()> fn) override { posted.push_back(std::move(fn)); }
  int Run() override { return 0; }
  void Quit(int) override {}

  struct Window {
    WindowHandle handle;
    std::string className;
    std::string title;
  };
  struct Copy {
    WindowHandle to;
    WindowHandle from;
    std::uint32_t code;
    std::vector<std::uint8_t> data;
  };
  std::vector<Window> windows;
  std::vector<Copy> copies;
  std::vector<std::function<void()>> posted;

 private:
  Journal& journal_;
};

class FakePrograms : public hestara::platform::IPrograms {
 public:
  struct Started {
    std::string program;
    std::vector<std::string> arguments;
    std::string workingDirectory;
    bool hidden;
  };
  bool Start(const std::string& program, const std::vector<std::string>& arguments,
             const std::string& workingDirectory, bool hidden) override {
    starts.push_back({program, arguments, workingDirectory, hidden});
    return startSucceeds;
  }
  bool ShowHelp(const std::string&) override { return false; }

  bool startSucceeds = true;
  std::vector<Started> starts;
};

}  // namespace gantrel::testing
