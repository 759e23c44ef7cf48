#pragma once
// The older bridge's link and queue on the fake platform and a fake driver,
// with recording collaborators. The main window forwards its timers and the
// driver's notification to the queue, as the program's window does.
#include <functional>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "brevlin/driver_link/driver_link.h"
#include "brevlin/queue/transmit_queue.h"
#include "brevlin/timer_ids.h"
#include "hestara/protocol/driver_data.h"
#include "hestara/strings/string_table.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_devices.h"
#include "tests/fakes/fake_files.h"
#include "tests/fakes/fake_settings.h"
#include "tests/fakes/fake_ui.h"
#include "tests/fakes/fake_windows.h"

namespace brevlin::testing {

using Bytes = std::vector<std::uint8_t>;

inline const std::string kComms(hestara::kCommsDeviceName);
inline const std::string kRemote(hestara::kRemoteReceiverDeviceName);

// Each byte adds three characters, so buf needs four with the terminator. The last blank is
// removed, and empty input gives an empty string.
inline std::string Hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (std::uint8_t b : bytes) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X ", b);
    out += buf;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

class RecordingScreen final : public IScreenText {
 public:
  explicit RecordingScreen(const hestara::BrevlinStringTable& strings) : strings_(strings) {}
  void HandleOutput(brevlin::StringId id) override { Add(std::string(strings_.Get(id))); }
  void HandleOutputText(std::string_view text) override { Add(std::string(text)); }
  void DisplayBinData(brevlin::StringId id, std::span<const std::uint8_t> bytes) override {
    Add(std::string(strings_.Get(id)) + Hex(bytes));
  }
  void Add(std::string line) {
    if (onLine) onLine(line);
    lines.push_back(std::move(line));
  }
  // Called with every line as it is written (to see what had happened by then).
  std::function<void(const std::string&)> onLine;
  bool Has(std::string_view line) const {
    for (const auto& l : lines) {
      if (l == line) return true;
    }
    return false;
  }
  std::vector<std::string> lines;

 private:
  const hestara::BrevlinStringTable& strings_;
};

class RecordingTray final : public ITray {
 public:
  void Tray(int icon) override { icons.push_back(icon); }
  std::vector<int> icons;
};

// Works as a small store as well as a recorder: the reply copied into bData by UpdateDeviceStatus
// is what InterfaceStatus returns afterwards. A test can also fill bData itself to choose that
// answer.
class RecordingStatus final : public IStatusTable {
 public:
  struct Update {
    // A copy, because the span passed in does not own its bytes and may be gone when the test
    // looks.
    Bytes message;
    std::uint8_t level;
    std::uint16_t mask;
  };
  void UpdateStatus(std::span<const std::uint8_t> message, std::uint8_t level, std::uint16_t mask) override {
    updates.push_back({Bytes(message.begin(), message.end()), level, mask});
  }
  void UpdateDeviceStatus(std::span<const std::uint8_t, kInterfaceStatusSize> reply) override {
    std::copy(reply.begin(), reply.end(), bData.begin());
    ++replies;
  }
  std::array<std::uint8_t, kInterfaceStatusSize> InterfaceStatus() const override { return bData; }
  void SetDeviceStatusIfRequested() override { ++applied; }
  std::vector<Update> updates;
  std::array<std::uint8_t, kInterfaceStatusSize> bData{};
  int replies = 0;
  int applied = 0;
};

class RecordingReceive final : public IReceiveHandler {
 public:
  void DecodeData(std::span<const std::uint8_t> buffer) override { decoded.emplace_back(buffer.begin(), buffer.end()); }
  void PlayEEPROM(std::span<const std::uint8_t> buffer) override { played.emplace_back(buffer.begin(), buffer.end()); }
  void DownloadRV20Macro() override { ++rv20Macros; }
  std::vector<Bytes> decoded;
  std::vector<Bytes> played;
  int rv20Macros = 0;
};

class RecordingApp final : public IAppDataSender {
 public:
  struct Sent {
    std::uint32_t id;
    Bytes data;
    // Lets a test compare whole entries, or the complete list, in one expectation.
    bool operator==(const Sent&) const = default;
  };
  std::uint32_t SendAppData(std::uint32_t id, std::span<const std::uint8_t> data) override {
    sent.push_back({id, Bytes(data.begin(), data.end())});
    // The answer is 1 for any message, so no test using this recorder sees another result from the
    // send.
    return 1;
  }
  std::vector<Sent> sent;
};

class RecordingEventLog final : public IEventLog {
 public:
  struct Entry {
    std::uint8_t type;
    Bytes bytes;
    bool operator==(const Entry&) const = default;
  };
  void TimeStamp(std::uint8_t type, std::span<const std::uint8_t> bytes) override {
    entries.push_back({type, Bytes(bytes.begin(), bytes.end())});
  }
  std::vector<Entry> entries;
};

class RecordingTranslator final : public ICommandTranslator {
 public:
  void TranslateCommandLine(std::string_view text) override { texts.emplace_back(text); }
  std::vector<std::string> texts;
};

// Lowest byte first: 0x12345678 becomes 78 56 34 12.
inline Bytes Word(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

// The parts as the program has them before its window is created: the
// fakes, the link and the queue, nothing opened yet. The main window forwards
// its timers and the driver's notification to the queue.
class BrevlinParts : public ::testing::Test, public hestara::platform::IWindowHandler {
 protected:
  // IWindowHandler: the main window's share of the link.
  std::uint32_t OnCopyData(hestara::platform::WindowHandle, std::uint32_t, std::span<const std::uint8_t>) override {
    return 0;
  }
  void OnTimer(std::uint32_t id) override { queue.OnTimer(id); }
  void OnPostedMessage(std::uint32_t message, std::uint32_t wParam, std::uint32_t) override {
    // Posted messages with another number are dropped here.
    if (message == link.NotificationMessage()) queue.OnDriverNotification(wParam);
  }

  hestara::fakes::FakeWindowSystem windows;
  hestara::fakes::FakeSettings settings;
  hestara::fakes::FakeFiles files;
  hestara::fakes::FakeClock clock;
  hestara::fakes::FakeUi ui;
  hestara::fakes::FakeDevices devices;
  hestara::BrevlinStringTable strings;
  bridge_common::ModalSystemNotices notices{ui, clock, strings};
  RecordingScreen screen{strings};
  RecordingTray tray;
  RecordingStatus status;
  RecordingReceive receive;
  RecordingApp app;
  RecordingEventLog eventLog;
  RecordingTranslator translator;
  CDriverLink link{DriverLinkServices{devices, windows, settings, notices, strings, screen, tray}};
  CTransmitQueue queue{QueueServices{windows, settings, files, clock, notices, strings, screen, link, status, receive, app,
                                     eventLog, translator}};
};

// The parts with the link opened on the main window and the model set.
class BrevlinFixture : public BrevlinParts {
 protected:
  // The device and the window must exist before the link opens and asks for notifications. The
  // model is put straight into the queue's block, without a driver call. The logs are cleared
  // last, so a test starts with none of the setup's calls or screen lines in them.
  explicit BrevlinFixture(std::uint8_t model = hestara::kModelRV22T) : model_(model) {
    devices.AddDevice(kComms);
    main = windows.OpenWindow("ZorvClass", "Hestara(TM) Communications II", *this);
    link.SetMainWindow(main);
    queue.SetMainWindow(main);
    link.OpenCommsDevice();
    link.SetVxDNotification(main, true);
    queue.ddData().bInterface = model_;
    devices.calls.clear();
    screen.lines.clear();
  }

  // Runs the writer until its list is empty; returns the byte strings that
  // reached the driver (code 4) meanwhile.
  std::vector<Bytes> Written() {
    // The loop ends when FireTimer returns false; the limit of 1000 keeps a writer that goes on
    // rearming its timer from hanging the test.
    for (int i = 0; i < 1000 && windows.FireTimer(main, kTxTimer); ++i) {
    }
    std::vector<Bytes> out;
    for (const auto& c : devices.calls) {
      // Sends the driver refused are left out. Those logged since the last clearing, before this
      // call, are included.
      if (c.code == hestara::kIoctlSendBytes && c.ok) out.push_back(c.input);
    }
    // This drops the other logged calls too, so LastBlock must be called before Written if it is
    // to find an earlier block.
    devices.calls.clear();
    return out;
  }

  // The driver changed its block: the bridge's last block with these
  // flags and received bytes, then the notification.
  void DriverSays(std::uint8_t tx, std::uint8_t rx, Bytes buffer = {}, std::uint8_t pos = 0) {
    // Works on a copy, so the queue's own block is unchanged until it handles the notification.
    hestara::tagDRVDATA d = queue.ddData();
    d.bTransmitFlags = tx;
    d.bReceivedFlags = rx;
    d.bPos = pos;
    // Clearing first keeps bytes of an earlier message from trailing a shorter one. The new bytes
    // must fit in bBuffer, as the copy does not check.
    std::fill(std::begin(d.bBuffer), std::end(d.bBuffer), 0);
    std::copy(buffer.begin(), buffer.end(), d.bBuffer);
    const auto packed = hestara::PackDriverData(d);
    devices.SetReadBlock(kComms, Bytes(packed.begin(), packed.end()));
    // The block has to be in place before the notification goes out. Pumping here means the queue
    // has reacted by the time the call returns, so a test can check results at once.
    windows.PostWindowMessage(main, link.NotificationMessage(), 1, 0);
    windows.Pump();
  }

  // The last block the bridge wrote to the driver (code 6).
  hestara::tagDRVDATA LastBlock() const {
    // Searches from the newest call backwards. Unlike Written, it does not look at ok, so a
    // refused write counts as well.
    for (auto it = devices.calls.rbegin(); it != devices.calls.rend(); ++it) {
      if (it->code == hestara::kIoctlWriteBlock) return *hestara::UnpackDriverData(it->input);
    }
    // Marks the test as failed but lets it run on with a zeroed block, since a fatal assertion
    // cannot be used in a function that returns a value.
    ADD_FAILURE() << "no block written";
    return {};
  }

  std::optional<std::uint32_t> RxTimer() const { return windows.TimerPeriod(main, kRxTimer); }
  bool FireRx() { return windows.FireTimer(main, kRxTimer); }

  std::uint8_t model_;
  hestara::platform::WindowHandle main = 0;
};

}  // namespace brevlin::testing
