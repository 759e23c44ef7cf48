#pragma once
// ComposeBrevlin: the older bridge's parts, built bottom-up once the main
// window's handle is known, each given what it uses at construction. Read
// top to bottom in composition.cpp: the setting reader and the notices, the
// tray, the screen text, the client chain, the event log, the status table,
// the driver link, the transmit queue, the command language, the client
// requests.
//
// One cycle remains: the status table and the queue hand work to the
// language (received bytes, a command text, a macro download) and the
// language queues through the queue. The parts built before the language
// get one callback that reaches it (LanguageAfter); it is called only
// from the window's messages, after the composition has returned.
//
// One thread: the parts run on the platform's main loop.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "bridge_common/notices.h"
#include "bridge_common/settings_reader.h"
#include "brevlin/clients/client_chain.h"
#include "brevlin/clients/client_requests.h"
#include "brevlin/driver_link/driver_link.h"
#include "brevlin/language/language_part.h"
#include "brevlin/program/event_log_part.h"
#include "brevlin/program/tray.h"
#include "brevlin/queue/transmit_queue.h"
#include "brevlin/status/status_parts.h"
#include "hestara/strings/string_table.h"
#include "platform/devices.h"
#include "platform/modal_notices.h"
#include "platform/platform.h"
#include "platform/text_window.h"

namespace brevlin {

// What the composition takes from the program.
struct CompositionServices {
  hestara::platform::Platform& platform;
  hestara::platform::IDevices& devices;
  const hestara::BrevlinStringTable& strings;
  hestara::platform::ITextWindows& textWindows;  // the screen text's painting
  hestara::platform::IModalNotices& notices;     // the notices' boxes
  IWindowShow& window;                           // SHOW and HIDE
  std::atomic<std::int32_t>& bMonitor;
  hestara::platform::WindowHandle mainWindow;
  bool bShow;                                    // the screen text logs while shown
  // In place of the language's translator (tests); null: the language's.
  ICommandTranslator* translator = nullptr;
  // Where the driver's port is shown (the page's heading); null: nowhere.
  hestara::platform::IPortShown* port = nullptr;
};

// The status advise cut to the model's size, and the uploads, through the
// chain.
class ChainAdvise final : public IStatusAdvise, public IUploadSink {
 public:
  explicit ChainAdvise(CClientChain& chain) : chain_(chain) {}
  void AdviseAll(std::span<const std::uint8_t> record) override;
  int PostRxBuffer(std::span<const std::uint8_t> upload) override;

 private:
  CClientChain& chain_;
};

// The status table as the translator's "Dim To" pass and the client
// requests see it.
class StatusViews final : public hestara::IDeviceLevels, public IClientStatus {
 public:
  explicit StatusViews(CBrevlinStatus& status) : status_(status) {}
  void LockLevels() override {}  // one thread
  void UnlockLevels() override {}
  std::uint8_t Level(int row, int index) override { return status_.Level(row, index); }
  void SetLevel(int row, int index, std::uint8_t value) override { status_.SetLevel(row, index, value); }
  std::array<std::uint8_t, kStatusRecordSize> Record() const override { return status_.Record(); }
  void RequestUpdate() override { status_.RequestUpdate(); }
  bool TransferStatusToFile() override { return status_.TransferStatusToFile(); }

 private:
  CBrevlinStatus& status_;
};

// The language as the parts built before it reach it: through the callback
// they are given at construction, which names the language built after
// them. The command texts go to the translator the composition chose.
class LanguageAfter final : public ICommandTranslator, public IReceiveHandler, public IMacroSetDownload {
 public:
  LanguageAfter(std::function<CBrevlinLanguage&()> language, ICommandTranslator* translator)
      : language_(std::move(language)), translator_(translator) {}
  void TranslateCommandLine(std::string_view text) override {
    (translator_ ? *translator_ : language_().Translator()).TranslateCommandLine(text);
  }
  void DecodeData(std::span<const std::uint8_t> buffer) override { language_().Receive().DecodeData(buffer); }
  void PlayEEPROM(std::span<const std::uint8_t> buffer) override { language_().Receive().PlayEEPROM(buffer); }
  void DownloadRV20Macro() override { language_().Receive().DownloadRV20Macro(); }
  void DownloadNewMacroSet() override { language_().Downloads().DownloadNewMacroSet(); }

 private:
  const std::function<CBrevlinLanguage&()> language_;
  ICommandTranslator* const translator_;
};

// The memory image's load, for the client requests.
class MemoryImageLoad final : public IMemoryImageLoader {
 public:
  explicit MemoryImageLoad(IMacroDownloads& downloads) : downloads_(downloads) {}
  void LoadEEPROMMacro() override { downloads_.LoadEEPROMMacro(); }

 private:
  IMacroDownloads& downloads_;
};

// The parts, in the order they are built (and destroyed in reverse).
struct BrevlinParts {
  std::unique_ptr<bridge_common::CSettingReader> reader;
  std::unique_ptr<bridge_common::ModalSystemNotices> notices;
  std::unique_ptr<CTray> tray;
  std::unique_ptr<CScreenText> screen;
  std::unique_ptr<CClientChain> chain;
  std::unique_ptr<ChainAdvise> chainAdvise;
  std::unique_ptr<CBrevlinEventLog> eventLog;
  std::unique_ptr<LanguageAfter> languageAfter;
  std::unique_ptr<CBrevlinStatus> status;
  std::unique_ptr<StatusViews> statusViews;
  std::unique_ptr<CDriverLink> link;
  std::unique_ptr<CTransmitQueue> queue;
  std::unique_ptr<CBrevlinLanguage> language;
  std::unique_ptr<MemoryImageLoad> memoryImage;
  std::unique_ptr<CClientRequests> messages;
  // The translator the command texts go to: the language's, or the one
  // handed in.
  ICommandTranslator* translator = nullptr;
};

std::unique_ptr<BrevlinParts> ComposeBrevlin(const CompositionServices& s);

}  // namespace brevlin
