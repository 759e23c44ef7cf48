/*
 * Builds the bridge's status, log, link and language parts and wires them to each other and to the
 * platform. The factory remembers the status store, the log and the link it has made, so the
 * status and log parts must be created before the link, and the link before the language;
 * otherwise the later call returns null. The status store logs through a proxy, which leads to the
 * plain log or, while a link exists, to the link's held log. Traffic from the link is decoded by
 * an engine with its own language set, while main-thread commands use a second set that queues
 * into the same link.
 */
#include "gantrel/program/bridge_factory.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "gantrel/decoding/decoder.h"
#include "gantrel/decoding/rx_buffer_sink.h"
#include "gantrel/link/clock_download.h"
#include "gantrel/link/link_connections.h"
#include "gantrel/link/port_hestara.h"
#include "bridge_common/event_log.h"
#include "gantrel/logs/log.h"
#include "gantrel/macros/macro_replay.h"
#include "gantrel/macros/memory_download.h"
#include "gantrel/program/language_set.h"
#include "gantrel/program/msg_interface.h"
#include "gantrel/status/status_store.h"

namespace gantrel {

using hestara::platform::Platform;

// The timer ids are declared in separate headers; these checks stop the build if one side changes
// alone.
static_assert(kTimerEventLogRetry == bridge_common::kEventLogRetryTimerId);
static_assert(kTimerStatusSave == kStatusSaveTimerId);

// ---- CLogProxy ----

void CLogProxy::FormatOutput(const char* format, ...) {
  // The target is loaded once into a local, so the null test and the call below use the same
  // pointer even when another thread replaces the target in between. With no target the text is
  // dropped before any formatting is done.
  ICommsLog* target = target_.load();
  if (target == nullptr) return;
  // A longer text is cut to kMaxLogLine characters. The extra byte is for the terminating zero
  // that vsnprintf writes, which also marks where the string view below ends.
  char line[kMaxLogLine + 1];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  target->HandleOutput(std::string_view(line));
}
void CLogProxy::HandleOutput(TextOrId value) {
  if (ICommsLog* target = target_.load()) target->HandleOutput(value);
}
int CLogProxy::DisplayBinData(TextOrId header, const std::uint8_t* bytes, int count) {
  ICommsLog* target = target_.load();
  // Without a log the result is 0, as if nothing had been shown.
  return target ? target->DisplayBinData(header, bytes, count) : 0;
}
void CLogProxy::WriteOutputLine(std::string_view text, bool separator) {
  if (ICommsLog* target = target_.load()) target->WriteOutputLine(text, separator);
}
void CLogProxy::DisplayCommand(const hestara::CCommand& request) {
  if (ICommsLog* target = target_.load()) target->DisplayCommand(request);
}
int CLogProxy::ToggleDebugWindow() {
  ICommsLog* target = target_.load();
  return target ? target->ToggleDebugWindow() : 0;
}
void CLogProxy::ShowDebugWindow() {
  if (ICommsLog* target = target_.load()) target->ShowDebugWindow();
}
void CLogProxy::HideDebugWindow() {
  if (ICommsLog* target = target_.load()) target->HideDebugWindow();
}

namespace {

// ---- the parts ----

class CStatusPart : public IBridgeStatus {
 public:
  template <typename... Args>
  explicit CStatusPart(Args&&... args) : store(std::forward<Args>(args)...) {}
  int UpdateStatusFile() override { return store.UpdateStatusFile(); }
  void TransferStatusToFile() override { store.TransferStatusToFile(); }
  std::string LastSaveFailure() override { return store.LastSaveFailure(); }
  void StartPeriodicSave() override { store.StartPeriodicSave(); }
  void SaveIfChanged() override { store.SaveIfChanged(); }
  void ResetImpulse() override { store.ResetImpulse(); }
  StatusBytes CopyStatus() override {
    // Works on one copy of the table taken from the store, so the rows are not read from the live
    // data one at a time. They are laid end to end, 256 bytes apart: row 2 starts at byte 512 of
    // the result.
    const REGDATA data = store.Data();
    StatusBytes bytes{};
    for (std::size_t row = 0; row < data.bStatus.size(); ++row) {
      std::copy(data.bStatus[row].begin(), data.bStatus[row].end(), bytes.begin() + row * 256);
    }
    return bytes;
  }
  StatusStore store;
};

class CLogPart : public IBridgeLog {
 public:
  CLogPart(CLogProxy& proxy, const Platform& p, hestara::platform::IDebugWindow& debugWindow,
           const hestara::GantrelStringTable& strings, const std::string& path,
           hestara::platform::WindowHandle window, std::uint64_t maxBytes)
      : proxy_(proxy), log(p.files, p.windows, p.boxes, debugWindow, strings, path, window, maxBytes) {
    // Done in the constructor body, when the log member is complete; from here on, output sent to
    // the proxy reaches it.
    proxy_.SetTarget(&log);
  }
  // This body runs before the log member is destroyed, so the proxy has let go of the log by the
  // time it goes away.
  ~CLogPart() override { proxy_.SetTarget(nullptr); }
  ICommsLog& Comms() override { return log; }
  void FlushOutput() override { log.FlushOutput(); }
  std::vector<std::string> LastLines(std::size_t count) override {
    const auto& lines = log.Dialog().Lines();
    const std::size_t first = lines.size() > count ? lines.size() - count : 0;
    return {lines.begin() + static_cast<std::ptrdiff_t>(first), lines.end()};
  }

 private:
  CLogProxy& proxy_;

 public:
  // Public because the factory keeps this log's address and passes it to the link and language
  // parts, which hold references to it. This part must therefore outlive both.
  Log log;
};

// The link's hand-overs to the main window: the status advise and the notices
// to the clients, the uploads for the main thread, the tray's activity icons
// (input and output threads, port lock held).
class CWindowHandOvers : public IInterfaceStatusSink,
                         public ISendAppData,
                         public IActivityIndicator,
                         public IRxBufferSink {
 public:
  explicit CWindowHandOvers(const BridgeWindow& window)
      : window_(window.window), messages_(window.messages), tray_(window.tray) {}

  void InterfaceStatus(const std::uint8_t* pbStatus) override {
    // The 14 reply bytes followed by zeros, as one status advise.
    StatusBytes advise{};
    // The caller must supply at least 14 readable bytes. AdviseWindows is given only a pointer, so
    // the full-size array is what it gets rather than the short reply.
    std::copy(pbStatus, pbStatus + 14, advise.begin());
    messages_.AdviseWindows(window_, advise.data());
  }
  std::uint32_t SendAppData(std::uint32_t uiID, const std::uint8_t* pbData, std::uint32_t uiSize) override {
    return messages_.SendAppData(uiID, pbData, uiSize);
  }
  void ShowActivity(int iconId) override { tray_.ShowActivity(iconId); }
  int PostRxBuffer(const std::uint8_t* buffer) override { return messages_.PostRxBuffer(buffer); }

 private:
  hestara::platform::WindowHandle window_;
  CClientMessages& messages_;
  CTrayIcon& tray_;
};

// The interface's status reply to the device status table.
class CStatusTableSink : public IInterfaceStatusSink {
 public:
  explicit CStatusTableSink(StatusStore& store) : store_(store) {}
  void InterfaceStatus(const std::uint8_t* pbStatus) override { store_.SetDeviceStatus(pbStatus); }

 private:
  StatusStore& store_;
};

// The command language and the decoder of the input thread (its requests are
// queued without the link's command lock), and the uploads and macro notices
// the link hands them.
class CEngine : public IUploadDecoder, public IMacroNotice {
 public:
  // The language set must be built first, since the replay and the decoder are given its
  // translator, and the decoder its macros and requests too. Members are initialised in
  // declaration order, so language_ has to stay declared ahead of them; it is then also destroyed
  // last.
  CEngine(const LanguageSetServices& s, hestara::IEventSink& events, IRxBufferSink& clients)
      : language_(MakeLanguageSet(QueuePath::kEngine, s)),
        replay_(language_->Translator(), s.log, s.platform.files, WorkingDirectory(s.settings)),
        decoder_(DecoderServices{clients, s.log, events, language_->Macros(), s.status, s.settings, s.queue,
                                 s.platform.windows, s.strings, language_->Translator(), language_->Requests()}) {}

  void ParseCode(const std::uint8_t* pbBuffer) override { decoder_.ParseCode(pbBuffer); }
  void PlayEEPROM(const std::uint8_t* lpbE2Addr) override { replay_.PlayEEPROM(lpbE2Addr); }

 private:
  std::unique_ptr<CLanguageSet> language_;
  CMacroReplay replay_;
  Decoder decoder_;
};

}  // namespace

// The link with everything that runs on its threads. The link goes first when
// the part is deleted: its threads use the rest.
class CLinkPart : public IBridgeLink {
 public:
  // The parts that run while the link handles a byte (the engine's decoder,
  // macros and translator, and the status store through the proxy) write
  // through the link's held log, so their lines follow the byte's own.
  CLinkPart(const Platform& p, const hestara::GantrelStringTable& strings, CPortTable& table, ICommsLog& log,
            CLogProxy& proxy, bridge_common::ISettingReader& settings, StatusStore& status, const BridgeWindow& window)
      : log_(log),
        proxy_(proxy),
        eventLog_(p.files, p.windows, p.clock, settings, strings, window.monitor, &log, window.window),
        handOvers_(window),
        statusSink_(status) {
    // The link and the engine need each other: the engine takes the link as its queue and writes
    // to its held log, while the link calls the engine. So the link starts with no connections,
    // and these are filled in once the engine exists.
    link_ = std::make_unique<CPortHestara>(LinkPlatform::From(p), table, &log, LinkConnections{});
    engine_ = std::make_unique<CEngine>(LanguageSetServices{p, strings, *link_, link_->HeldLog(), settings, status,
                                                            window.monitor, window.window},
                                        eventLog_, handOvers_);
    // From now on the proxy's users, the status store among them, write through the held log.
    proxy_.Replace(&log_, &link_->HeldLog());
    // The link gets plain pointers to objects this part owns. The engine serves as both decoder
    // and macro notice receiver, and handOvers_ fills three roles.
    link_->SetConnections(LinkConnections{.decoder = engine_.get(),
                                          .macros = engine_.get(),
                                          .clientAdvise = &handOvers_,
                                          .statusTable = &statusSink_,
                                          .appData = &handOvers_,
                                          .tray = &handOvers_,
                                          .eventLog = &eventLog_});
  }

  ~CLinkPart() override {
    // The proxy goes back to the plain log while the held log still exists, because that log is
    // obtained from the link deleted next.
    proxy_.Replace(&link_->HeldLog(), &log_);
    link_.reset();  // threads stopped, port closed, queue dropped
    // Only after the link's threads have stopped, since they call the engine as decoder and macro
    // receiver.
    engine_.reset();
  }

  // IBridgeLink
  long OpenPort(const std::string& portName, hestara::platform::WindowHandle window) override {
    return link_->OpenPort(portName, window);
  }
  long ReopenPort(const std::string& portName) override { return link_->ReopenPort(portName); }
  void SetPortNumber(int iPort) override { link_->SetPortNumber(iPort); }
  long QueueMessage(hestara::CCommand& request) override { return link_->QueueMessage(request); }
  void RetryEventLog() override { eventLog_.RetryWaiting(); }

  CPortHestara& Port() { return *link_; }

 private:
  ICommsLog& log_;
  CLogProxy& proxy_;
  // This and the two sinks below are destroyed after the destructor body has run, so they outlive
  // the link that points to them.
  bridge_common::EventLog eventLog_;
  CWindowHandOvers handOvers_;
  CStatusTableSink statusSink_;
  std::unique_ptr<CEngine> engine_;
  std::unique_ptr<CPortHestara> link_;
};

namespace {

// The command language of the main thread, the memory download and the
// clock download. The clock download asks this part for the two-way queries
// that follow it, so it is built here, after the language it needs.
class CLanguagePart : public IBridgeLanguage, public IAutoAck {
 public:
  // Expects window.request to be non-null, which CreateLanguage checks before building the part.
  // The notice callback keeps a reference to the window's messages object, so that object must
  // outlive this part.
  CLanguagePart(const Platform& p, const hestara::GantrelStringTable& strings, CLinkPart& link, ICommsLog& log,
                bridge_common::ISettingReader& settings, StatusStore& status, const BridgeWindow& window)
      : status_(status),
        language_(MakeLanguageSet(QueuePath::kMainThread, LanguageSetServices{p, strings, link.Port(), log, settings,
                                                                              status, window.monitor,
                                                                              window.window})),
        memory_(link.Port(), log, p.files,
                [&messages = window.messages](std::uint8_t id, const std::uint8_t* bytes, int size) {
                  // A negative size is sent as 0; converted directly to unsigned, -1 would become
                  // 4294967295.
                  messages.SendAppData(id, bytes, static_cast<std::uint32_t>(size < 0 ? 0 : size));
                },
                WorkingDirectory(settings)),
        clock_(*window.request, link.Port(), p.clock, p.settings, this) {}

  int TranslateCommandLine(char* pszCommand, char chType, char bAdjust, const char* pszMacInitiator) override {
    return language_->Translate(pszCommand, chType, bAdjust, pszMacInitiator);
  }
  int LoadEEPROMMacro() override { return memory_.LoadEEPROMMacro(); }
  long DownloadClock(int bClearPower, int bClearAddress, int bTimerPurge) override {
    return clock_.DownloadClock(bClearPower, bClearAddress, bTimerPurge);
  }
  // Asks every two-way device of "2way.dev" for its status.
  void UpdateAutoAck() override {
    for (const auto& query : status_.AutoAckQueries()) {
      // Translate takes a writable char pointer, so each query is given its own string buffer,
      // which lives until the call returns.
      std::string text = QueryText(query);
      language_->Translate(text.data(), 0, 0, nullptr);
    }
  }

 private:
  StatusStore& status_;
  std::unique_ptr<CLanguageSet> language_;
  CMemoryDownload memory_;
  CClockDownload clock_;  // last: it asks the rest after each download
};

}  // namespace

// ---- CBridgeFactory ----

CBridgeFactory::CBridgeFactory(const Platform& platform, hestara::platform::IDebugWindow& debugWindow,
                               const hestara::GantrelStringTable& strings)
    : platform_(platform),
      debugWindow_(debugWindow),
      strings_(strings),
      portParts_(table_, platform.serial),
      settingReader_(platform.settings, strings),
      notices_(platform.windows, platform.boxes, platform.clock, strings) {}

CBridgeFactory::~CBridgeFactory() = default;

std::unique_ptr<IBridgeStatus> CBridgeFactory::CreateStatusStore(const BridgeWindow& window) {
  // The advise goes out with the uploads and notices: a GUI window that does
  // not answer is skipped like any client. A page drawing the table sees the
  // same copy.
  auto advise = [&messages = window.messages, &view = platform_.statusTable](hestara::platform::WindowHandle sender,
                                                                             std::span<const std::uint8_t> status) {
    // The view receives the span with its length, so it is shown any size. The windows get a bare
    // pointer, and the size test keeps a short table from being read past its end.
    view.ShowStatusTable(status);
    if (status.size() >= hestara::kStatusBytes) messages.AdviseWindows(sender, status.data());
  };
  auto part = std::make_unique<CStatusPart>(platform_.windows, platform_.files, settingReader_, logProxy_, notices_,
                                            strings_, window.window, std::move(advise));
  // A borrowed pointer: the caller owns the part, and the link and language built later refer to
  // this store, so the status part has to outlive them.
  status_ = &part->store;
  return part;
}

std::unique_ptr<IBridgeLog> CBridgeFactory::CreateCommsLog(const BridgeWindow& window, const std::string& path) {
  // The limit is read once, when the log is created, with the default handed to the reader
  // alongside the setting's name.
  const std::uint64_t limit =
      CommsLogLimitBytes(settingReader_.GetSetting(kCommsLogLimitSetting, kCommsLogLimitDefault));
  auto part = std::make_unique<CLogPart>(logProxy_, platform_, debugWindow_, strings_, path, window.window, limit);
  log_ = &part->log;
  return part;
}

std::unique_ptr<IBridgeLink> CBridgeFactory::CreateLink(const BridgeWindow& window) {
  // Null tells the caller that the status store or the log has not been created yet; both are
  // dereferenced below.
  if (status_ == nullptr || log_ == nullptr) return nullptr;
  auto part = std::make_unique<CLinkPart>(platform_, strings_, table_, *log_, logProxy_, settingReader_, *status_,
                                          window);
  // Kept as the concrete type, because the language part needs Port(), which is declared on
  // CLinkPart itself and not as an override.
  link_ = part.get();
  return part;
}

std::unique_ptr<IBridgeLanguage> CBridgeFactory::CreateLanguage(const BridgeWindow& window) {
  // The language needs all three earlier parts, and also the window's request object, which its
  // clock download uses.
  if (link_ == nullptr || status_ == nullptr || log_ == nullptr || window.request == nullptr) return nullptr;
  return std::make_unique<CLanguagePart>(platform_, strings_, *link_, *log_, settingReader_, *status_, window);
}

}  // namespace gantrel
