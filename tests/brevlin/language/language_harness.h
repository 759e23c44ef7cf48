/*
 * Runs the command language against fakes and writes what it does into one ordered list of
 * strings, so a test can check how screen lines and queued messages interleave. A test builds a
 * Harness, states with Expect how many messages may be queued, feeds a line or an upload, and
 * compares the journal. The screen and the queue's default action both append to that journal,
 * while status, event log, uploads and started programs are recorded apart. Expectations have to
 * be set before the call, because the queue and the window are strict mocks.
 */
#pragma once
// The older bridge's command language on a strict queue: every message must
// be expected, and is kept in one journal with the screen lines. Shared by
// the tests of its parts (language/, macros/, decoding/).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "brevlin/language/language_part.h"
#include "hestara/protocol/driver_data.h"
#include "platform/settings_helpers.h"
#include "tests/brevlin/brevlin_fixture.h"
#include "tests/fakes/fake_programs.h"

namespace brevlin::testing {

using ::testing::_;
using ::testing::AnyNumber;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Return;
using ::testing::StrictMock;

// "04 66" for a sent message; " +93" its level byte, " t2" its type when not 0.
inline std::string Render(std::span<const std::uint8_t> bytes, std::uint8_t type, std::uint8_t level) {
  // Bytes B6 65 with level D2 and type 2 become "B6 65 +D2 t2". A level or type of 0 leaves no
  // trace in the text.
  std::string out = Hex(bytes);
  if (level != 0) {
    char buf[8];
    std::snprintf(buf, sizeof buf, " +%02X", level);
    out += buf;
  }
  if (type != 0) out += " t" + std::to_string(type);
  return out;
}

class MockQueue : public IMessageQueue {
 public:
  MOCK_METHOD(int, QueueMessage, (std::span<const std::uint8_t> message, std::uint8_t bType, std::uint8_t level),
              (override));
  MOCK_METHOD(void, SetAutoStatus, (bool on), (override));
  MOCK_METHOD(std::uint8_t, InterfaceModel, (), (const, override));
  MOCK_METHOD(void, NoteReceivedAddress, (std::uint8_t addressByte), (override));
  MOCK_METHOD(void, NoteReceivedFunction, (unsigned houseCode), (override));
  MOCK_METHOD(void, ClearAddressMask, (unsigned houseCode), (override));
  MOCK_METHOD(std::uint16_t, AddressMask, (unsigned houseCode), (const, override));
};

class MockWindowShow : public IWindowShow {
 public:
  MOCK_METHOD(void, ShowMainWindow, (bool show), (override));
};

// One journal for the screen text ("screen: ...") and the queue ("queue: ...").
class JournalScreen final : public IScreenText {
 public:
  JournalScreen(const hestara::BrevlinStringTable& strings, std::vector<std::string>& journal)
      : strings_(strings), journal_(journal) {}
  void HandleOutput(StringId id) override { journal_.push_back("screen: " + std::string(strings_.Get(id))); }
  void HandleOutputText(std::string_view text) override { journal_.push_back("screen: " + std::string(text)); }
  // The table text and the hex digits are joined with nothing between them, so a separator such as
  // the one in "Bytes: 03" comes from the table.
  void DisplayBinData(StringId id, std::span<const std::uint8_t> bytes) override {
    journal_.push_back("screen: " + std::string(strings_.Get(id)) + Hex(bytes));
  }

 private:
  const hestara::BrevlinStringTable& strings_;
  std::vector<std::string>& journal_;
};

class RecordingUploads final : public IUploadSink {
 public:
  int PostRxBuffer(std::span<const std::uint8_t> upload) override {
    // The span is only a view of the caller's buffer, so the bytes are copied to outlive the call.
    posted.emplace_back(upload.begin(), upload.end());
    return 1;
  }
  std::vector<Bytes> posted;
};

class TableLevels final : public hestara::IDeviceLevels {
 public:
  void LockLevels() override {}
  void UnlockLevels() override {}
  // Indexing the maps creates what is missing, so a level that was never set reads as 0.
  std::uint8_t Level(int row, int index) override { return rows[row][index]; }
  void SetLevel(int row, int index, std::uint8_t value) override { rows[row][index] = value; }
  std::map<int, std::map<int, std::uint8_t>> rows;
};

inline constexpr const char* kWorkingDirectory = "/wd/";

// The translator with a strict queue: every message must be expected, and is
// kept in the journal with the screen lines. The model is the RV22T unless
// a test says otherwise.
struct Harness {
  explicit Harness(std::uint8_t model = hestara::kModelRV22T) {
    // The body runs after all members are built, so this setting does not exist yet while the
    // language is being constructed.
    hestara::platform::Write(settings, strings, "WorkingDirectory", kWorkingDirectory);
    // This sets only what a queued message does, not that one is allowed: without an expectation
    // the strict mock still fails the test. An expectation that names no action of its own falls
    // back to this one. The answer is looked up at each call, so a test may change accept at any
    // time.
    ON_CALL(queue, QueueMessage(_, _, _)).WillByDefault([this](auto bytes, std::uint8_t type, std::uint8_t level) {
      journal.push_back("queue: " + Render(bytes, type, level));
      return accept;
    });
    // The model may be asked for any number of times, so tests need not count those calls.
    EXPECT_CALL(queue, InterfaceModel()).Times(AnyNumber()).WillRepeatedly(Return(model));
  }

  // Expects exactly n messages on the queue.
  void Expect(int n) { EXPECT_CALL(queue, QueueMessage(_, _, _)).Times(n); }
  // Goes the way of a client's line, whose result is 1 even for a text such as "A1 Blink" that
  // fails later. A test that needs the line's own result calls the translator with true as third
  // argument.
  int Line(const std::string& text, std::uint8_t chType = 0) {
    return translator.TranslateCommandLine(text, chType, false, nullptr);
  }
  void PutFile(const std::string& name, std::string_view content) { files.Put(kWorkingDirectory + name, content); }
  void PutFile(const std::string& name, const Bytes& content) {
    // The size is passed along, so zero bytes inside a binary file do not cut it short.
    PutFile(name, std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
  }

  struct NoHandler : hestara::platform::IWindowHandler {
    std::uint32_t OnCopyData(hestara::platform::WindowHandle, std::uint32_t, std::span<const std::uint8_t>) override {
      return 0;
    }
  } handler;
  hestara::BrevlinStringTable strings;
  std::vector<std::string> journal;
  hestara::fakes::FakeWindowSystem windows;
  hestara::fakes::FakeSettings settings;
  hestara::fakes::FakeFiles files;
  hestara::fakes::FakePrograms programs;
  // Members are built in the order they are declared, so strings and journal must stay above the
  // screen that refers to them.
  JournalScreen screen{strings, journal};
  StrictMock<MockQueue> queue;
  RecordingStatus status;
  TableLevels levels;
  RecordingEventLog eventLog;
  RecordingUploads clients;
  RecordingApp app;
  StrictMock<MockWindowShow> window;
  std::atomic<std::int32_t> bMonitor{0};
  int accept = 1;
  // Opening the window uses both windows and handler, which therefore have to be declared earlier.
  hestara::platform::WindowHandle main = windows.OpenWindow("ZorvClass", "Hestara(TM) Communications II", handler);
  // Comes after everything it is given, and so is also destroyed before any of it.
  CBrevlinLanguage language{LanguageServices{windows, settings, files, programs, strings, screen, queue, status,
                                             levels, eventLog, clients, app, window, bMonitor, main}};
  CTranslator& translator = language.Translator();
};

}  // namespace brevlin::testing
