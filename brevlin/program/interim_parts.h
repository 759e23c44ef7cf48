#pragma once
// Interim parts of the older bridge, composed by the main window until the
// folders that build the real ones (brevlin/status/, brevlin/language/,
// brevlin/clients/) land: each does the least its interface promises,
// honestly, and says what it leaves out. They are replaced, not extended.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "bridge_common/event_log.h"
#include "bridge_common/settings_reader.h"
#include "brevlin/driver_link/link_collaborators.h"
#include "brevlin/queue/queue_collaborators.h"
#include "hestara/strings/string_table.h"
#include "platform/platform.h"

namespace brevlin {

class CTransmitQueue;

// Interim screen text: no lines kept for painting; each line is appended to
// "Comms.log" in the working directory while the window is shown.
class CInterimScreenText final : public IScreenText {
 public:
  CInterimScreenText(const hestara::platform::Platform& platform, const hestara::BrevlinStringTable& strings,
                     std::function<bool()> shown);
  void HandleOutput(StringId stringId) override;
  void HandleOutputText(std::string_view text) override;
  void DisplayBinData(StringId headerStringId, std::span<const std::uint8_t> bytes) override;

 private:
  hestara::platform::Platform platform_;
  const hestara::BrevlinStringTable& strings_;
  std::function<bool()> shown_;
};

// Interim status store: keeps the interface's last status reply; the device
// table, its file and the advise to clients come with the real one.
class CInterimStatus final : public IStatusTable {
 public:
  void UpdateStatus(std::span<const std::uint8_t>, std::uint8_t, std::uint16_t) override {}
  void UpdateDeviceStatus(std::span<const std::uint8_t, kInterfaceStatusSize> reply) override;
  std::array<std::uint8_t, kInterfaceStatusSize> InterfaceStatus() const override { return bData_; }
  void SetDeviceStatusIfRequested() override {}

 private:
  std::array<std::uint8_t, kInterfaceStatusSize> bData_{};
};

// Interim receive handling: uploads and replayed macro blocks are shown in
// the screen text, not decoded; the RV20T's macro download sends the empty
// instant-macro block (0xFB and 42 zero bytes).
class CInterimReceive final : public IReceiveHandler {
 public:
  CInterimReceive(IScreenText& screen, std::function<CTransmitQueue&()> queue) : screen_(screen), queue_(std::move(queue)) {}
  void DecodeData(std::span<const std::uint8_t> buffer) override;
  void PlayEEPROM(std::span<const std::uint8_t> buffer) override;
  void DownloadRV20Macro() override;

 private:
  IScreenText& screen_;
  std::function<CTransmitQueue&()> queue_;
};

// Copy-data to the communications window (class "ZorvClass", title 4161),
// with the main window as the sender; 0 without that window.
class CCommsWindowSender final : public IAppDataSender {
 public:
  CCommsWindowSender(hestara::platform::IWindowSystem& windows, const hestara::BrevlinStringTable& strings)
      : windows_(windows), strings_(strings) {}
  void SetMainWindow(hestara::platform::WindowHandle window) { mainWindow_ = window; }
  std::uint32_t SendAppData(std::uint32_t id, std::span<const std::uint8_t> data) override;

 private:
  hestara::platform::IWindowSystem& windows_;
  const hestara::BrevlinStringTable& strings_;
  hestara::platform::WindowHandle mainWindow_ = 0;
};

// The event log "zorv.log" through the shared writer.
class CBrevlinEventLog final : public IEventLog {
 public:
  CBrevlinEventLog(const hestara::platform::Platform& platform, const hestara::BrevlinStringTable& strings,
                   const std::atomic<std::int32_t>& bMonitor);
  void TimeStamp(std::uint8_t entryType, std::span<const std::uint8_t> bytes) override;

 private:
  bridge_common::CSettingReader reader_;
  bridge_common::EventLog log_;
};

// Interim translator: the text goes to the screen text; nothing is queued
// until the command language of the older bridge lands.
class CInterimTranslator final : public ICommandTranslator {
 public:
  explicit CInterimTranslator(IScreenText& screen) : screen_(screen) {}
  void TranslateCommandLine(std::string_view text) override { screen_.HandleOutputText(text); }

 private:
  IScreenText& screen_;
};

}  // namespace brevlin
