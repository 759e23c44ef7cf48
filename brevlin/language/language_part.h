#pragma once
// The older bridge's command language as the program builds it, the parts
// shaped like the serial bridge's:
//
//   language/translator           CTranslator     command text to queued messages
//   language/adjust_dim_commands  CDimAdjuster    the "Dim To" pass
//   language/relative_delay_file  CRelativeDelay  delayed lines to the scheduler
//   macros/macro_file             CMacroFile      "zorv.mac"
//   macros/macro_replay           CMacroReplay    the interface's own macros replayed
//   macros/memory_download        CMemoryDownload "macro.~mp" to the interface
//   macros/instant_macro          CInstantMacro   the RV20T's instant macro
//   decoding/decoder              Decoder         DecodeData
//
// The queue takes the language's receive handler when it is built and the
// language queues through the queue, so the language is made first with a
// reference to the queue that is built after it (nothing is queued before
// the window exists):
//
//   CBrevlinLanguage language{platform, strings, LanguageParts{screen, queue, status, levels,
//                                                              eventLog, clients, app, window, bMonitor,
//                                                              mainWindow}};
//   CTransmitQueue queue{QueueServices{..., language.Receive(), ..., language.Translator()}};
//
// At the window's creation, once its handle is known, and (after the
// queue's StartLink has read the model) Downloads().LoadInstantMacro().
//
// One thread: everything runs on the main window's loop; no locks.
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

#include "brevlin/decoding/decoder.h"
#include "brevlin/language/adjust_dim_commands.h"
#include "brevlin/language/collaborators.h"
#include "brevlin/language/queue_messages.h"
#include "brevlin/language/relative_delay_file.h"
#include "brevlin/language/translator.h"
#include "brevlin/macros/instant_macro.h"
#include "brevlin/macros/macro_file.h"
#include "brevlin/macros/macro_replay.h"
#include "brevlin/macros/memory_download.h"
#include "platform/platform.h"

namespace brevlin {

class CTransmitQueue;

// The macro downloads the other parts ask for: the client requests (the
// memory image, the RV20T's macro), the window's creation (the instant
// macro), the status table after each TransferStatus (the new macro set).
class IMacroDownloads {
 public:
  virtual ~IMacroDownloads() = default;
  virtual int LoadEEPROMMacro() = 0;
  virtual int LoadInstantMacro() = 0;
  virtual void DownloadRV20Macro() = 0;  // the RV20T's macro block (always queued)
  virtual void DownloadNewMacroSet() = 0;
};

// What the language takes of the other parts.
struct LanguageParts {
  IScreenText& screen;
  CTransmitQueue& queue;            // only referred to until the window exists
  IStatusTable& status;
  hestara::IDeviceLevels& levels;   // rows 0 and 2 of the status table
  IEventLog& eventLog;
  IUploadSink& clients;             // the client chain's PostRxBuffer
  IAppDataSender& app;
  IWindowShow& window;              // SHOW and HIDE
  std::atomic<std::int32_t>& bMonitor;
  hestara::platform::WindowHandle mainWindow;  // the sender of the scheduler's copy-data
};

// Everything the language uses, the queue as an interface.
struct LanguageServices {
  hestara::platform::IWindowSystem& windows;
  hestara::platform::ISettingsStore& settings;
  hestara::platform::IFileSystem& files;
  hestara::platform::IPrograms& programs;
  const hestara::BrevlinStringTable& strings;  // the older bridge's
  IScreenText& screen;
  IMessageQueue& queue;
  IStatusTable& status;
  hestara::IDeviceLevels& levels;
  IEventLog& eventLog;
  IUploadSink& clients;
  IAppDataSender& app;
  IWindowShow& window;
  std::atomic<std::int32_t>& bMonitor;  // the monitor flag the client requests set
  hestara::platform::WindowHandle mainWindow;
};

class CBrevlinLanguage final : public IReceiveHandler, public IMacroDownloads {
 public:
  // The program's: over its transmit queue.
  CBrevlinLanguage(hestara::platform::Platform& platform, const hestara::BrevlinStringTable& strings,
                   const LanguageParts& parts);
  // Over any queue (tests).
  explicit CBrevlinLanguage(const LanguageServices& services);
  // The parts refer to each other and to s_.
  CBrevlinLanguage(const CBrevlinLanguage&) = delete;
  CBrevlinLanguage& operator=(const CBrevlinLanguage&) = delete;

  CTranslator& Translator() { return translator_; }
  IReceiveHandler& Receive() { return *this; }
  IMacroDownloads& Downloads() { return *this; }

  CMacroFile& MacroFile() { return macros_; }
  CMacroReplay& Replay() { return replay_; }
  CMemoryDownload& MemoryDownload() { return download_; }
  CInstantMacro& Instant() { return instant_; }
  Decoder& Decoding() { return decoder_; }

  // IReceiveHandler
  void DecodeData(std::span<const std::uint8_t> buffer) override { decoder_.DecodeData(buffer); }
  void PlayEEPROM(std::span<const std::uint8_t> buffer) override { replay_.PlayEEPROM(buffer); }
  void DownloadRV20Macro() override { instant_.DownloadRV20Macro(); }
  // IMacroDownloads
  int LoadEEPROMMacro() override { return download_.LoadEEPROMMacro(); }
  int LoadInstantMacro() override { return instant_.LoadInstantMacro(); }
  void DownloadNewMacroSet() override { instant_.DownloadNewMacroSet(); }

 private:
  CBrevlinLanguage(std::unique_ptr<CQueueMessages> queue, hestara::platform::Platform& platform,
                   const hestara::BrevlinStringTable& strings, const LanguageParts& parts);

  std::unique_ptr<CQueueMessages> ownQueue_;  // the program's adapter, null in tests
  LanguageServices s_;
  CInstantMacro instant_{s_.queue, s_.screen, s_.files, s_.settings, s_.strings};
  CMemoryDownload download_{s_.queue, s_.screen, s_.app, s_.files, s_.settings, s_.strings};
  CRelativeDelay delays_{s_.windows, s_.programs, s_.strings, s_.screen, s_.mainWindow};
  // The translator is given the macro file and the "Dim To" pass, which are
  // built after it and call back into it: neither is used before the
  // language is complete.
  CTranslator translator_{TranslatorServices{s_.strings, s_.programs, s_.screen, s_.queue, s_.window, macros_,
                                             instant_, delays_, dims_}};
  CDimAdjuster dims_{translator_, s_.levels, s_.screen};
  CMacroFile macros_{translator_, MacroFileServices{s_.files, s_.settings, s_.windows, s_.strings, s_.screen,
                                                    s_.queue, s_.eventLog, s_.bMonitor}};
  Decoder decoder_{DecoderServices{s_.windows, s_.settings, s_.strings, s_.clients, s_.screen, s_.eventLog, macros_,
                                   s_.status, s_.queue}};
  CMacroReplay replay_{translator_, decoder_, s_.screen, s_.files, s_.settings, s_.strings};
};

}  // namespace brevlin
