/*
 * Supplies mocks for the interfaces the translator calls, so its tests can state which
 * collaborator gets a line and with what arguments. Requests end in MockCommandQueue, reached
 * through a sink, and IsText matches log calls that carry text rather than a string id.
 */
#pragma once
// GoogleMock versions of the translator's collaborators.
#include <gmock/gmock.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "gantrel/language/collaborators.h"
#include "gantrel/link/command_queue.h"
#include "gantrel/logs/comms_log.h"

namespace gantrel::testing {

class MockCommsLog : public ICommsLog {
 public:
  // printf-style calls cannot be mocked; they are kept as formatted lines.
  void FormatOutput(const char* format, ...) override {
    // Longer output is cut to 255 characters, as vsnprintf keeps room for the terminating zero.
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    formatted.emplace_back(line);
  }
  // FormatOutput is a real override, so StrictMock does not report calls to it; a test has to look
  // at this list to notice them.
  std::vector<std::string> formatted;

  MOCK_METHOD(void, HandleOutput, (TextOrId value), (override));
  MOCK_METHOD(int, DisplayBinData, (TextOrId header, const std::uint8_t* bytes, int count), (override));
  MOCK_METHOD(void, WriteOutputLine, (std::string_view text, bool separator), (override));
  MOCK_METHOD(void, DisplayCommand, (const hestara::CCommand& request), (override));
  MOCK_METHOD(int, ToggleDebugWindow, (), (override));
  MOCK_METHOD(void, ShowDebugWindow, (), (override));
  MOCK_METHOD(void, HideDebugWindow, (), (override));
};

class MockHelpViewer : public IHelpViewer {
 public:
  MOCK_METHOD(void, ShowHelpKeyword, (const char* pszHelpFile, const char* pszKeyword), (override));
};

class MockMacroRunner : public IMacroRunner {
 public:
  MOCK_METHOD(int, ReadMacro, (const char* pszCommand, char chSource, const std::uint8_t* lpbData, IRequestSink& out),
              (override));
};

class MockDelayHandler : public IDelayHandler {
 public:
  MOCK_METHOD(int, RelativeDelayFile, (const char* pszCommand, const char* pszMacInitiator), (override));
};

class MockDimAdjuster : public IDimAdjuster {
 public:
  // The sink is passed by reference, so a test can use Ref() to check that the caller's own sink
  // was handed on.
  MOCK_METHOD(void, AdjustDimCommands, (char* pszCommand, char chType, IRequestSink& out), (override));
};

class MockHouseStatus : public IHouseStatus {
 public:
  MOCK_METHOD(void, UpdateWholeHouse, (std::uint8_t bFunction), (override));
};

class MockCommandQueue : public ICommandQueue {
 public:
  // The request is a non-const reference, so an action can record it and then set bCommand to
  // kCmdNone, as the translator test's harness does.
  MOCK_METHOD(long, QueueMessage, (hestara::CCommand & request), (override));
  MOCK_METHOD(long, QueueMessageFromEngine, (hestara::CCommand & request), (override));
  // Ownership of the record passes to the call; without an action that moves it out, it is
  // destroyed when the call ends.
  MOCK_METHOD(void, QueueAtFront, (std::unique_ptr<hestara::CPortCommand> record), (override));
};

// Matches a TextOrId that carries the given text.
MATCHER_P(IsText, text, "") { return !arg.IsId() && arg.text == std::string_view(text); }

}  // namespace gantrel::testing
