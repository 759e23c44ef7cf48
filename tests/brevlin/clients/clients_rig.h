#pragma once
// The older bridge's client side on the fake platform and a fake driver: the
// chain, the requests, and the real link and queue under them, with
// recording status, macros and translator. Clients are windows of their own
// that record what they receive and answer with a reply the test sets; they
// send their requests through the window system, as a client does. One rig
// per case: each starts from nothing.
//
// The timers run on the fake clock: Advance moves it and fires every timer
// that falls due, at its due time, so "500 ms after the last registration"
// can be seen.
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "brevlin/clients/client_chain.h"
#include "brevlin/clients/client_requests.h"
#include "tests/brevlin/brevlin_fixture.h"
#include "tests/fakes/fake_programs.h"
#include "tests/fakes/fake_serial.h"
#include "tests/fakes/fake_tick.h"

namespace brevlin::testing {

// The fake windows with timers that fall due on the fake clock.
class TimedWindows final : public hestara::fakes::FakeWindowSystem {
 public:
  explicit TimedWindows(hestara::fakes::FakeClock& clock) : clock_(clock) {}
  bool SetTimer(WindowHandle window, std::uint32_t id, std::uint32_t ms) override {
    if (!FakeWindowSystem::SetTimer(window, id, ms)) return false;
    due_[{window, id}] = Now() + ms;
    return true;
  }
  void KillTimer(WindowHandle window, std::uint32_t id) override {
    FakeWindowSystem::KillTimer(window, id);
    due_.erase({window, id});
  }
  // Moves the clock on by ms, firing each timer when it falls due (a timer
  // that keeps running falls due again a period later).
  void Advance(std::int64_t ms) {
    const std::int64_t end = Now() + ms;
    for (;;) {
      auto next = due_.end();
      for (auto it = due_.begin(); it != due_.end(); ++it) {
        if (it->second <= end && (next == due_.end() || it->second < next->second)) next = it;
      }
      if (next == due_.end()) break;
      const auto [window, id] = next->first;
      clock_.AdvanceMillis(next->second - Now());
      const auto period = TimerPeriod(window, id);
      next->second += period.value_or(0);
      FireTimer(window, id);
      Pump();
    }
    clock_.AdvanceMillis(end - Now());
  }
  std::int64_t Now() { return clock_.MonotonicMillis(); }

 private:
  hestara::fakes::FakeClock& clock_;
  std::map<std::pair<WindowHandle, std::uint32_t>, std::int64_t> due_;
};

class RecordingClientStatus final : public IClientStatus {
 public:
  RecordingClientStatus() {
    for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<std::uint8_t>(i * 7);
  }
  std::array<std::uint8_t, kStatusRecordSize> Record() const override { return record; }
  void RequestUpdate() override { ++updates; }
  bool TransferStatusToFile() override {
    ++saves;
    return true;
  }
  std::array<std::uint8_t, kStatusRecordSize> record{};
  int updates = 0;
  int saves = 0;
};

class RecordingMemoryImage final : public IMemoryImageLoader {
 public:
  void LoadEEPROMMacro() override { ++loads; }
  int loads = 0;
};

// A client window: records every copy-data with the time it arrived.
class ClientWindow final : public hestara::platform::IWindowHandler {
 public:
  struct Received {
    std::uint32_t code;
    hestara::platform::WindowHandle from;
    Bytes data;
    std::int64_t atMs;
  };
  explicit ClientWindow(TimedWindows& windows, std::string_view className = "ClientClass",
                        std::string_view title = "client")
      : windows_(windows) {
    handle = windows.OpenWindow(className, title, *this);
  }
  std::uint32_t OnCopyData(hestara::platform::WindowHandle from, std::uint32_t code,
                           std::span<const std::uint8_t> data) override {
    received.push_back({code, from, Bytes(data.begin(), data.end()), windows_.Now()});
    return reply;
  }
  std::vector<Received> Of(std::uint32_t code) const {
    std::vector<Received> out;
    for (const auto& r : received) {
      if (r.code == code) out.push_back(r);
    }
    return out;
  }
  hestara::platform::WindowHandle handle = 0;
  std::uint32_t reply = 1;
  std::vector<Received> received;

 private:
  TimedWindows& windows_;
};

class ClientsRig : public hestara::platform::IWindowHandler {
 public:
  explicit ClientsRig(std::uint8_t model = hestara::kModelRV22T) {
    devices.AddDevice(kComms);
    main = windows.OpenWindow("ZorvClass", "Hestara(TM) Communications II", *this);
    link.SetMainWindow(main);
    queue.SetMainWindow(main);
    chain.SetMainWindow(main);
    chain.SetInterfaceModel([this] { return queue.ddData().bInterface; });
    messages.SetMainWindow(main);
    link.OpenCommsDevice();
    link.SetVxDNotification(main, true);
    queue.ddData().bInterface = model;
    Forget();
  }
  virtual ~ClientsRig() = default;

  // IWindowHandler: the main window routes copy-data and timers as the program does.
  std::uint32_t OnCopyData(hestara::platform::WindowHandle sender, std::uint32_t code,
                           std::span<const std::uint8_t> data) override {
    return messages.ProcessWM_COPYDATA(sender, code, data);
  }
  void OnTimer(std::uint32_t id) override {
    if (!messages.OnTimer(id)) queue.OnTimer(id);
  }
  void OnPostedMessage(std::uint32_t message, std::uint32_t wParam, std::uint32_t) override {
    if (message == link.NotificationMessage()) queue.OnDriverNotification(wParam);
  }

  ClientWindow& Client() { return *clients.emplace_back(std::make_unique<ClientWindow>(windows)); }
  // A request from the client through the window system: the bridge's result.
  std::uint32_t Request(hestara::platform::WindowHandle from, std::uint32_t code, const Bytes& payload = {}) {
    std::uint32_t reply = 0xDEAD;
    EXPECT_EQ(windows.SendCopyData(main, from, code, payload, &reply), hestara::platform::SendResult::kOk);
    return reply;
  }
  std::uint32_t Request(const ClientWindow& from, std::uint32_t code, const Bytes& payload = {}) {
    return Request(from.handle, code, payload);
  }
  // Forgets what the set-up recorded.
  void Forget() {
    devices.calls.clear();
    devices.opens.clear();
    devices.closes.clear();
    screen.lines.clear();
    windows.ClearMessages();
  }

  hestara::fakes::FakeClock clock;
  TimedWindows windows{clock};
  hestara::fakes::FakeSettings settings;
  hestara::fakes::FakeFiles files;
  hestara::fakes::FakeUi ui;
  hestara::fakes::FakeDevices devices;
  hestara::fakes::FakeSerialPorts serial;
  hestara::fakes::FakePeriodicTimer tick;
  hestara::fakes::FakePrograms programs;
  hestara::platform::Platform platform{windows, serial, tick, settings, files, programs, ui, ui, ui, clock};
  hestara::BrevlinStringTable strings;
  bridge_common::ModalSystemNotices notices{ui, clock, strings};
  RecordingScreen screen{strings};
  RecordingTray tray;
  RecordingStatus status;
  RecordingReceive receive;
  RecordingEventLog eventLog;
  RecordingTranslator translator;
  RecordingClientStatus clientStatus;
  RecordingMemoryImage memoryImage;
  std::atomic<std::int32_t> bMonitor{0};
  CDriverLink link{DriverLinkServices{devices, windows, settings, notices, strings, screen, tray}};
  // Built from the platform, as the program builds them.
  CClientChain chain{platform, strings, screen};
  CTransmitQueue queue{QueueServices{windows, settings, files, clock, notices, strings, screen, link, status, receive, chain,
                                     eventLog, translator}};
  CClientRequests messages{platform, ClientRequestParts{strings, screen, chain, link, queue, translator, receive,
                                                        memoryImage, clientStatus, bMonitor}};
  std::deque<std::unique_ptr<ClientWindow>> clients;
  hestara::platform::WindowHandle main = 0;
};

}  // namespace brevlin::testing
