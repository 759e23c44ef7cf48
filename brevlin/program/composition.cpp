#include "brevlin/program/composition.h"

#include <algorithm>

namespace brevlin {

void ChainAdvise::AdviseAll(std::span<const std::uint8_t> record) {
  chain_.AdviseAll(record.first(std::min(record.size(), chain_.AdviseSize())));
}

int ChainAdvise::PostRxBuffer(std::span<const std::uint8_t> upload) {
  // lpbData[0] = n, then n bytes: never read past what the caller holds.
  if (upload.empty() || upload.size() < std::size_t{upload[0]} + 1) return 0;
  return chain_.PostRxBuffer(upload.data());
}

std::unique_ptr<BrevlinParts> ComposeBrevlin(const CompositionServices& s) {
  auto parts = std::make_unique<BrevlinParts>();
  BrevlinParts& b = *parts;
  hestara::platform::Platform& p = s.platform;
  const hestara::platform::WindowHandle main = s.mainWindow;
  // The interface model now: the queue's driver block, read only once the
  // queue exists (the chain and the status table ask on later messages).
  auto model = [&b] { return b.queue->ddData().bInterface; };

  b.reader = std::make_unique<bridge_common::CSettingReader>(p.settings, s.strings);
  b.notices = std::make_unique<bridge_common::ModalSystemNotices>(s.notices, p.clock, s.strings);
  b.tray = std::make_unique<CTray>(p.windows, p.tray, s.strings, main);
  b.screen = MakeScreenText(p, s.textWindows, *b.notices, *b.reader, s.strings, s.bShow, main);
  b.chain = std::make_unique<CClientChain>(p, s.strings, *b.screen, main, model);
  b.chainAdvise = std::make_unique<ChainAdvise>(*b.chain);
  b.eventLog = std::make_unique<CBrevlinEventLog>(p, s.strings, s.bMonitor);
  b.languageAfter = std::make_unique<LanguageAfter>([&b]() -> CBrevlinLanguage& { return *b.language; }, s.translator);
  b.status = MakeBrevlinStatus(p, *b.notices, *b.reader, s.strings, *b.screen, *b.chainAdvise, *b.languageAfter,
                               *b.languageAfter, model, main);
  b.statusViews = std::make_unique<StatusViews>(*b.status);
  b.link = std::make_unique<CDriverLink>(
      DriverLinkServices{s.devices, p.windows, p.settings, *b.notices, s.strings, *b.screen, *b.tray, main, s.port});
  b.queue = std::make_unique<CTransmitQueue>(QueueServices{p.windows, p.settings, p.files, p.clock, *b.notices,
                                                           s.strings, *b.screen, *b.link, *b.status, *b.languageAfter,
                                                           *b.chain, *b.eventLog, *b.languageAfter});
  b.language = std::make_unique<CBrevlinLanguage>(
      p, s.strings,
      LanguageParts{*b.screen, *b.queue, *b.status, *b.statusViews, *b.eventLog, *b.chainAdvise, *b.chain, s.window,
                    s.bMonitor, main});
  b.translator = s.translator ? s.translator : &b.language->Translator();
  b.memoryImage = std::make_unique<MemoryImageLoad>(b.language->Downloads());
  b.messages = std::make_unique<CClientRequests>(
      p, ClientRequestParts{s.strings, *b.screen, *b.chain, *b.link, *b.queue, *b.translator, b.language->Receive(),
                            *b.memoryImage, *b.statusViews, s.bMonitor, main});
  return parts;
}

}  // namespace brevlin
