#pragma once
// The older bridge's command language: the translator, the "Dim To" pass and
// delayed lines, the macro file, the decoding of uploads, the replay of the
// interface's own macros, the memory download and the RV20T's instant macro.
//
// The bridge has no request record: every power-line message of a line goes
// straight to the transmit queue as it is translated, with the caller's type
// (0 sent, 2 recorded only: status table and event log), so every address of
// a list reaches the interface, followed by one function. The grammar, the
// "Dim To" plan, the upload's items and the file formats are the shared ones
// (hestara/language/, hestara/formats/); what is the older bridge's own is
// here: the keywords "Ring" and "Status", SHOW and HIDE on its window, the
// messages written to the screen text, the "Suspend" key, the instant macro.
//
// One thread: everything runs on the main window's loop; no locks.
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "brevlin/driver_link/link_collaborators.h"
#include "brevlin/queue/queue_collaborators.h"
#include "hestara/language/dim_to.h"
#include "hestara/strings/string_table.h"
#include "platform/files.h"
#include "platform/programs.h"
#include "platform/settings.h"
#include "platform/window_system.h"

namespace brevlin {

class CTransmitQueue;

// What the translator queues through: the transmit queue (CQueueMessages
// below), a mock in tests.
class IMessageQueue {
 public:
  virtual ~IMessageQueue() = default;
  // message: the header byte and the message; level: the byte after a
  // two-byte message (the level of Dim and Bright). 1 taken, 0 not.
  virtual int QueueMessage(std::span<const std::uint8_t> message, std::uint8_t bType, std::uint8_t level) = 0;
  // The automatic status requests after functions ("Status" keyword).
  virtual void SetAutoStatus(bool on) = 0;
  // The interface model (hestara::kModelRV20T, kModelRV22T, kModelRP20T).
  virtual std::uint8_t InterfaceModel() const = 0;
  // The received traffic's address rule, on the queue's own masks.
  virtual void NoteReceivedAddress(std::uint8_t addressByte) = 0;
  virtual void NoteReceivedFunction(unsigned houseCode) = 0;
  virtual void ClearAddressMask(unsigned houseCode) = 0;
  virtual std::uint16_t AddressMask(unsigned houseCode) const = 0;
};

// The main window as SHOW and HIDE see it: shown normally (and bShow 1) or
// hidden (bShow 0).
class IWindowShow {
 public:
  virtual ~IWindowShow() = default;
  virtual void ShowMainWindow(bool show) = 0;
};

// Every raw upload, to each registered client with code 18 (the count byte
// and the bytes after it).
class IUploadSink {
 public:
  virtual ~IUploadSink() = default;
  virtual int PostRxBuffer(std::span<const std::uint8_t> upload) = 0;
};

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

inline constexpr const char* kInstantMacroFileName = "instant.mac";
inline constexpr const char* kMemoryImageFileName = "macro.~mp";
inline constexpr std::size_t kInstantMacroSize = 43;  // 0xFB and 42 bytes of content
// The scheduler's text ("TAG COMMAND") and command line hold 200 characters,
// the terminating zero included; a longer one is refused, never cut.
inline constexpr std::size_t kDelayBuffer = 200;
inline constexpr std::string_view kDelayTooLong =
    "Delayed data refused: longer than the scheduler's 200-character buffer";
inline constexpr std::string_view kRunningSchedulerFailed = "Running scheduler failed";
// The notices: to "Communications Gateway" after a macro, to "Housecode Test"
// for a Hail Acknowledge (lParam: bit 0 house A .. bit 15 house P).
inline constexpr std::uint32_t kGatewayNotice = 205;
inline constexpr std::uint32_t kHailAcknowledgeNotice = 204;
// The download's progress notice: the count of image blocks in the upper 16 bits.
inline constexpr std::uint32_t kAppDownloadCount = kAppBlockSent;

// Source of a macro run.
inline constexpr char kMacroFromPowerLine = 3;
inline constexpr char kMacroFromClient = 4;

struct TranslatorServices {
  hestara::platform::IWindowSystem& windows;
  hestara::platform::ISettingsStore& settings;
  hestara::platform::IFileSystem& files;
  hestara::platform::IPrograms& programs;
  const hestara::BrevlinStringTable& strings;  // the older bridge's
  IScreenText& screen;
  IMessageQueue& queue;
  IStatusTable& status;
  hestara::IDeviceLevels& levels;  // rows 0 and 2 of the status table
  IEventLog& eventLog;
  IUploadSink& clients;
  IAppDataSender& app;
  IWindowShow& window;
  std::atomic<std::int32_t>& bMonitor;  // the monitor flag the client requests set
};

class CBrevlinTranslator final : public ICommandTranslator, public IReceiveHandler, public IMacroDownloads {
 public:
  explicit CBrevlinTranslator(const TranslatorServices& services);

  void SetMainWindow(hestara::platform::WindowHandle window) { mainWindow_ = window; }

  // ICommandTranslator: a client's or the program's own line (type 0).
  void TranslateCommandLine(std::string_view text) override;

  // The translator. chType 0 sent, 2 recorded only; bAdjust 0 runs the "Dim
  // To" pass first; pszMacInitiator: the macro the line belongs to, or null.
  // 1 after a keyword command or a translated line, 0 when the line is
  // rejected (no house letter, no function word) or empty.
  int TranslateCommandLine(std::string_view text, std::uint8_t chType, bool bAdjust, const char* pszMacInitiator);
  void AdjustDimCommands(std::string_view text, std::uint8_t chType);
  // 0 only when the scheduler's program name cannot be loaded.
  int RelativeDelayFile(std::string_view command, const char* pszMacInitiator);
  // 1 when at least one line of the section ran.
  int ReadMacro(std::string_view name, char chSource, const std::uint8_t* lpbData);
  // 1 when the section has a "Suspend" key whose value is not "null".
  int CheckPending(std::string_view pszMacTag);

  // IReceiveHandler
  void DecodeData(std::span<const std::uint8_t> buffer) override;
  void PlayEEPROM(std::span<const std::uint8_t> buffer) override;
  void DownloadRV20Macro() override;

  // 1 when at least one initiator matched.
  int StuffInitiators(std::span<const std::uint8_t, 1024> pbEEPROM, const std::uint8_t* lpbE2Addr);

  // IMacroDownloads
  int LoadEEPROMMacro() override;
  int LoadInstantMacro() override;
  void DownloadNewMacroSet() override;

  const std::array<std::uint8_t, kInstantMacroSize>& InstantMacro() const { return bInstantMacro_; }
  const std::string& HistoryBuffer() const { return szHistoryBuffer_; }

 private:
  int Translate(std::string_view text, std::uint8_t chType);
  void Queue(std::span<const std::uint8_t> message, std::uint8_t chType, std::uint8_t level = 0);
  std::optional<std::string> LocalPath(const char* fileName);
  bool IsRV20T() const;
  void AnswerHail();
  void PassHailAcknowledge(unsigned houseCode);
  void NotifyGateway();

  TranslatorServices s_;
  hestara::platform::WindowHandle mainWindow_ = 0;
  std::array<std::uint8_t, kInstantMacroSize> bInstantMacro_{};
  std::string szHistoryBuffer_;  // the last received address as "%c%d"
  std::uint8_t chLastHC_ = 0;    // the last received address byte
  int nesting_ = 0;              // macros running macros
};

// The transmit queue as the translator queues through it.
class CQueueMessages final : public IMessageQueue {
 public:
  explicit CQueueMessages(CTransmitQueue& queue) : queue_(queue) {}
  int QueueMessage(std::span<const std::uint8_t> message, std::uint8_t bType, std::uint8_t level) override;
  void SetAutoStatus(bool on) override;
  std::uint8_t InterfaceModel() const override;
  void NoteReceivedAddress(std::uint8_t addressByte) override;
  void NoteReceivedFunction(unsigned houseCode) override;
  void ClearAddressMask(unsigned houseCode) override;
  std::uint16_t AddressMask(unsigned houseCode) const override;

 private:
  CTransmitQueue& queue_;
};

}  // namespace brevlin
