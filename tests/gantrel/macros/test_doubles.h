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
#include "tests/fakes/fake_comms_log.h"
#include "tests/fakes/fake_files.h"
#include "tests/fakes/fake_programs.h"
#include "tests/fakes/fake_windows.h"
#include "hestara/protocol/command.h"
#include "hestara/strings/string_table.h"
#include "platform/files.h"
#include "platform/programs.h"
#include "platform/window_system.h"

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

inline const hestara::GantrelStringTable& GantrelStrings() {
  static const hestara::GantrelStringTable table;
  return table;
}

// The communications log (tests/fakes) writing "log: TEXT" for every line
// and "display: CMD HEX" for DisplayCommand into the journal.
class RecordingLog : public hestara::fakes::FakeCommsLog {
 public:
  explicit RecordingLog(Journal& journal) {
    onEntry = [&journal](const Entry& e) {
      switch (e.kind) {
        case Kind::kBinary: {
          std::string line = e.text;
          for (auto b : e.bytes) line += Hex(b) + " ";
          journal.Add("log: " + line);
          break;
        }
        case Kind::kCommand: {
          std::string hex;
          for (auto b : e.bytes) hex += Hex(b);
          journal.Add("display: " + std::to_string(e.command) + " " + hex);
          break;
        }
        case Kind::kDebugWindow:
          break;
        default:
          journal.Add("log: " + e.text);
      }
    };
  }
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

using hestara::fakes::FakeFiles;  // tests/fakes

// The window system (tests/fakes) writing its copy-data sends
// ("copydata TO code CODE") and posted commands ("post TO W L") into the journal.
class FakeWindows : public hestara::fakes::FakeWindowSystem {
 public:
  explicit FakeWindows(Journal& journal) {
    onMessage = [&journal](const Message& m) {
      if (m.kind == Kind::kCopyData) {
        journal.Add("copydata " + std::to_string(m.to) + " code " + std::to_string(m.code));
      } else if (m.kind == Kind::kPostedCommand) {
        journal.Add("post " + std::to_string(m.to) + " " + std::to_string(m.wParam) + " " + std::to_string(m.lParam));
      }
    };
  }
};

using hestara::fakes::FakePrograms;  // tests/fakes

}  // namespace gantrel::testing
