#pragma once
// The older bridge's main window on the fake platform, a fake driver and
// fake dialogs, with the parts beside the link and queue recorded. Every
// step a part or the platform sees goes into one journal, in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brevlin/program/main_window.h"
#include "brevlin/program/window_messages.h"
#include "brevlin/timer_ids.h"
#include "hestara/protocol/driver_data.h"
#include "tests/brevlin/brevlin_fixture.h"
#include "tests/fakes/fake_dialogs.h"
#include "tests/fakes/fake_programs.h"
#include "tests/fakes/fake_serial.h"
#include "tests/fakes/fake_text_windows.h"
#include "tests/fakes/fake_tick.h"

namespace brevlin::testing {

using Journal = std::vector<std::string>;

// The fake driver, each open and call also journaled.
class JournalDevices final : public hestara::platform::IDevices {
 public:
  JournalDevices(hestara::fakes::FakeDevices& devices, Journal& journal) : d_(devices), j_(journal) {}
  hestara::platform::DeviceHandle OpenDevice(std::string_view name) override {
    j_.push_back("open " + std::string(name));
    return d_.OpenDevice(name);
  }
  hestara::platform::DeviceControlResult DeviceControl(hestara::platform::DeviceHandle h, std::uint32_t code,
                                                       std::span<const std::uint8_t> in,
                                                       std::span<std::uint8_t> out) override {
    j_.push_back("ioctl " + std::to_string(code));
    return d_.DeviceControl(h, code, in, out);
  }
  void CloseDevice(hestara::platform::DeviceHandle h) override {
    j_.push_back("close device");
    d_.CloseDevice(h);
  }

 private:
  hestara::fakes::FakeDevices& d_;
  Journal& j_;
};

class RecordingParts final : public IMainWindowParts {
 public:
  explicit RecordingParts(Journal& journal) : j_(journal) {}
  std::uint32_t ProcessWM_COPYDATA(hestara::platform::WindowHandle, std::uint32_t code,
                                   std::span<const std::uint8_t>) override {
    j_.push_back("copydata " + std::to_string(code));
    return copyDataReply;
  }
  void AdviseWindows() override { j_.push_back("AdviseWindows"); }
  void RemoveAllWindows() override { j_.push_back("RemoveAllWindows"); }
  void GetScreenSize() override { j_.push_back("GetScreenSize"); }
  void DisplayData() override { j_.push_back("DisplayData"); }
  void ClearScreenText() override { j_.push_back("ClearScreenText"); }
  void UpdateStatusFile() override { j_.push_back("UpdateStatusFile"); }
  void TransferStatusToFile() override { j_.push_back("TransferStatusToFile"); }
  void ResetImpulse() override { j_.push_back("ResetImpulse"); }
  void LoadInstantMacro() override { j_.push_back("LoadInstantMacro"); }
  std::uint32_t copyDataReply = 1;

 private:
  Journal& j_;
};

// The translator: the text and how many messages wait in the queue then.
class JournalTranslator final : public ICommandTranslator {
 public:
  JournalTranslator(Journal& journal, std::function<std::size_t()> queued) : j_(journal), queued_(std::move(queued)) {}
  void TranslateCommandLine(std::string_view text) override {
    j_.push_back("translate " + std::string(text) + " (" + std::to_string(queued_()) + " queued)");
  }

 private:
  Journal& j_;
  std::function<std::size_t()> queued_;
};

// The window and everything around it; a table's row makes one of its own.
// Where the window lies: each place it is put at, and the rectangle it
// reports (none: a platform without a screen).
class RecordingPlacement final : public hestara::platform::IWindowPlacement {
 public:
  void PlaceWindow(hestara::platform::WindowHandle window, const hestara::platform::ScreenRect& rect) override {
    placed.emplace_back(window, rect);
  }
  std::optional<hestara::platform::ScreenRect> WindowRectangle(hestara::platform::WindowHandle) const override {
    return rectangle;
  }
  std::vector<std::pair<hestara::platform::WindowHandle, hestara::platform::ScreenRect>> placed;
  std::optional<hestara::platform::ScreenRect> rectangle;
};

class MainWindowRig {
 public:
  MainWindowRig() {
    devices.AddDevice(kComms);
    ui.onEvent = [this](const std::string& e) { journal.push_back(e); };
    programs.onStart = [this](const std::string& line) { journal.push_back("start " + line); };
    dialogs.onShow = [this](const hestara::platform::DialogRequest& r) { journal.push_back("dialog " + r.resource); };
    ui.screen = {800, 600, 20};
  }

  void SetSetting(std::string_view name, std::string_view text) {
    settings.SetDefault("Software\\Zorv\\Hestara(TM)\\" + std::string(name), text);
  }
  std::string Setting(std::string_view name) {
    return settings.GetDefault("Software\\Zorv\\Hestara(TM)\\" + std::string(name)).value_or("");
  }

  // The window created with the text; the journal then holds the
  // initialisation.
  CMainWindow& Start(std::string_view text = "NO BANNER", int showMode = kShowNormalMode) {
    MakeWindow();
    EXPECT_TRUE(window->Create(text, showMode));
    main = window->hMainWnd();
    return *window;
  }

  // The window object, not yet created.
  CMainWindow& MakeWindow() {
    window = std::make_unique<CMainWindow>(MainWindowServices{platform, journalDevices, dialogs, strings, textWindows, ui, placement, ui, ui,
                                                              realParts ? nullptr : &parts,
                                                              realParts ? nullptr : &translator});
    return *window;
  }

  // The messages queued for sending, after the start's status request.
  std::vector<Bytes> Queued() const {
    std::vector<Bytes> out;
    for (const auto& q : window->queue().qQueueBase()) out.emplace_back(q.bytes().begin(), q.bytes().end());
    return out;
  }
  std::uint32_t Send(std::uint32_t message, std::uint32_t wParam = 0, std::uint32_t lParam = 0,
                     std::string_view text = {}) {
    return window->WndProc(message, wParam, lParam, text);
  }

  static constexpr int kShowNormalMode = 1;
  // The window's own parts (client requests, translator, status table,
  // screen text) instead of the recording ones.
  bool realParts = false;
  virtual ~MainWindowRig() = default;

  Journal journal;
  hestara::fakes::FakeWindowSystem windows;
  hestara::fakes::FakeSettings settings;
  hestara::fakes::FakeFiles files;
  hestara::fakes::FakeClock clock;
  hestara::fakes::FakeUi ui;
  hestara::fakes::FakePrograms programs;
  hestara::fakes::FakePeriodicTimer tick;
  hestara::fakes::FakeSerialPorts serial;
  hestara::fakes::FakeDevices devices;
  JournalDevices journalDevices{devices, journal};
  hestara::fakes::FakeDialogs dialogs;
  hestara::fakes::FakeTextWindows textWindows;
  RecordingPlacement placement;
  hestara::BrevlinStringTable strings;
  RecordingParts parts{journal};
  JournalTranslator translator{journal, [this] { return window ? window->queue().qQueueBase().size() : 0; }};
  hestara::platform::Platform platform{windows, serial, tick, settings, files, programs, ui, ui, ui, clock};
  std::unique_ptr<CMainWindow> window;
  hestara::platform::WindowHandle main = 0;
};

class MainWindowFixture : public ::testing::Test, public MainWindowRig {};

}  // namespace brevlin::testing
