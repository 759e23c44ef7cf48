#pragma once
// The older bridge's command language as the program builds it: the
// translator over the transmit queue. The queue takes the translator when it
// is built and the translator queues through the queue, so the part is made
// first with a reference to the queue that is built after it (nothing is
// queued before the window exists):
//
//   CBrevlinLanguage language{platform, strings, LanguageParts{screen, queue, status, levels,
//                                                              eventLog, clients, app, window, bMonitor}};
//   CTransmitQueue queue{QueueServices{..., language.Receive(), ..., language.Translator()}};
//
// At the window's creation: SetMainWindow, then (after the queue's StartLink
// has read the model) Downloads().LoadInstantMacro().
#include <atomic>
#include <cstdint>

#include "brevlin/language/translator.h"
#include "platform/platform.h"

namespace brevlin {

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
};

class CBrevlinLanguage {
 public:
  CBrevlinLanguage(hestara::platform::Platform& platform, const hestara::BrevlinStringTable& strings,
                   const LanguageParts& parts)
      : queue_(parts.queue),
        translator_(TranslatorServices{platform.windows, platform.settings, platform.files, platform.programs, strings,
                                       parts.screen, queue_, parts.status, parts.levels, parts.eventLog,
                                       parts.clients, parts.app, parts.window, parts.bMonitor}) {}

  CBrevlinTranslator& Translator() { return translator_; }
  IReceiveHandler& Receive() { return translator_; }
  IMacroDownloads& Downloads() { return translator_; }
  void SetMainWindow(hestara::platform::WindowHandle window) { translator_.SetMainWindow(window); }

 private:
  CQueueMessages queue_;
  CBrevlinTranslator translator_;
};

}  // namespace brevlin
