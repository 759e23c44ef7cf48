#pragma once
// The older bridge's transmit queue and its timers: the messages waiting to
// be sent (the first is the one in progress), the byte strings waiting to be
// handed to the driver one per 10 ms tick, the decisions on the flags the
// driver sets in its block, the receive time-out with its retries, the hold
// after start-up and the automatic status requests.
//
// A message goes: queued -> first -> started (bTransmitFlags 1, receive
// timer 1000 ms) -> checksum matched (driver sets 2: 0x00 sent, timer
// 8000 ms) -> ready (driver sets 4: removed, the next one started). A status
// request (type 7) waits for the status reply (16) instead. After a silence
// the message is sent again, at most six times in all; after the sixth
// silence every queued message is dropped, the block is cleared (model
// RV22T: the interface's next time request tells the model again) and the
// warning 73 is shown.
//
// Message types: 0 sent, 1 a block whose first byte is left out of the
// checksum, 2 recorded only (status and event log, never sent), 7 a status
// request.
//
// One thread: everything runs on the main window's loop; no locks.
#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <string_view>
#include <vector>

#include "brevlin/driver_link/driver_link.h"
#include "brevlin/queue/interface_downloads.h"
#include "brevlin/queue/queue_collaborators.h"
#include "hestara/protocol/driver_data.h"

namespace brevlin {

inline constexpr std::uint8_t kTypeStandard = 0;
inline constexpr std::uint8_t kTypeBlock = 1;
inline constexpr std::uint8_t kTypeRecordOnly = 2;
inline constexpr std::uint8_t kTypeStatusRequest = 7;

// A message holds at most this many bytes.
inline constexpr std::size_t kMaxQueuedMessage = 43;
// The command notice to the "Monitor" window: lParam 4 received, 2 other
// notification, 8 receive time-out.
inline constexpr std::uint32_t kMonitorNotice = 215;
inline constexpr std::uint32_t kMonitorReceived = 4;
inline constexpr std::uint32_t kMonitorNotified = 2;
inline constexpr std::uint32_t kMonitorTimeOut = 8;
// The text to the communications window when the checksum matched in a test.
inline constexpr std::string_view kAcknowledgeText = "Acknowledge received...";
// A message is sent at most this many times.
inline constexpr std::uint8_t kTotalRetries = 6;

struct tagQUEUE {
  std::array<std::uint8_t, kMaxQueuedMessage> szMessage{};
  std::uint8_t bMessage = 0;  // bytes to send
  std::uint8_t chType = 0;
  std::uint8_t bLevel = 0;    // the level byte of a two-byte message (Dim, Bright)
  std::span<const std::uint8_t> bytes() const { return {szMessage.data(), bMessage}; }
};

struct QueueServices {
  hestara::platform::IWindowSystem& windows;
  hestara::platform::ISettingsStore& settings;
  hestara::platform::IFileSystem& files;
  hestara::platform::IClock& clock;
  bridge_common::INotices& notices;
  const hestara::BrevlinStringTable& strings;  // the older bridge's
  IScreenText& screen;
  CDriverLink& link;
  IStatusTable& status;
  IReceiveHandler& receive;
  IAppDataSender& app;
  IEventLog& eventLog;
  ICommandTranslator& translator;
};

class CTransmitQueue final : public IDriverLinkListener {
 public:
  explicit CTransmitQueue(const QueueServices& services);
  ~CTransmitQueue() override;
  CTransmitQueue(const CTransmitQueue&) = delete;
  CTransmitQueue& operator=(const CTransmitQueue&) = delete;

  void SetMainWindow(hestara::platform::WindowHandle window) { mainWindow_ = window; }

  // message: the header byte and the message; level: the byte an event-log
  // entry of a two-byte message carries after it (the level of Dim and
  // Bright). Returns 1 when taken (also when recorded only or skipped as a
  // repeated address), 0 when it cannot be held (empty, longer than 43
  // bytes, no memory).
  int QueueMessage(std::span<const std::uint8_t> message, std::uint8_t bType, std::uint8_t level = 0);
  // Starts the first message; 1 when a transmission was started.
  int TransmitQueueItem();
  // Removes the first message; 1 when one was removed.
  int RemoveQueueItem();
  // Puts a byte string on the writer's list and starts the 10 ms writer.
  int QueueTxMessage(std::span<const std::uint8_t> bytes);
  // The automatic status requests after a function (the "Status" setting).
  void RequestDeviceStatus(std::span<const std::uint8_t> function);
  // The interface status request of the model: 0x8B RV22T, 0x6B RP20T,
  // nothing for the RV20T.
  void QueueInterfaceStatusRequest();

  // The driver changed its block: handled with wParam 1 (1), else ignored (0).
  int ProcessCommsMessage(std::uint32_t wParam);
  // The receive time-out fired. 1 while the exchange goes on, 0 after the reset.
  int ProcessTimerMessage();
  // The writer's tick: the next byte string to the driver.
  void OnTxTimer();
  // Holds transmission for 1500 ms (at once when the timer cannot start).
  void HoldQueue();
  void OnHoldTimer();

  // The link's start at window creation: the comms device opened, the
  // window registered, the block cleared and written with the model of the
  // "Interface" setting, transmission held for 1500 ms and the interface
  // status request queued. At the window's end: unregistered, everything
  // dropped, the device closed.
  void StartLink(hestara::platform::WindowHandle window);
  // Its first half: the writer's list emptied, the device opened, the window
  // registered, the block cleared and written with the model.
  void RegisterLink(hestara::platform::WindowHandle window);
  void StopLink();
  // The system's suspend and resume. The RP20T's suspend byte is written at
  // once, with whatever the writer still holds, since the writer's timer
  // does not run while the system sleeps.
  void OnSystemSuspend();
  void OnSystemResume();

  // The main window's share of the link: the driver's notification (read
  // the block, then ProcessCommsMessage) and the timers 7, 8, 10 and 11,
  // gated by suspend and the driver's presence. Return whether handled.
  bool OnDriverNotification(std::uint32_t wParam);
  bool OnTimer(std::uint32_t id);

  // The address rule of received traffic, on the masks QueueMessage keeps:
  // an address after a function of its house starts a new set; a function
  // marks the house; All Units Off and All Lights On leave its mask empty.
  void NoteReceivedAddress(std::uint8_t addressByte);
  void NoteReceivedFunction(unsigned houseCode);
  void ClearAddressMask(unsigned houseCode) { iAddressMask_[houseCode & 0x0F] = 0; }

  // Drops every message and byte string (the close, the driver's loss).
  void DropAll();
  // Drops every message waiting to be sent (the writer keeps its bytes).
  void DropMessages();

  // IDriverLinkListener
  void OnDriverLost() override;
  void OnDriverRegistered() override;

  CInterfaceDownloads& downloads() { return downloads_; }
  hestara::tagDRVDATA& ddData() { return ddData_; }
  const std::deque<tagQUEUE>& qQueueBase() const { return qQueueBase_; }
  const std::deque<std::vector<std::uint8_t>>& qTxQueue() const { return qTxQueue_; }
  std::uint16_t AddressMask(unsigned houseCode) const { return iAddressMask_[houseCode & 0x0F]; }
  std::uint8_t bRetry() const { return bRetry_; }

  bool bProcessQueue = true;
  bool bComTest = false;
  bool bAutoStatus = false;      // setting "Status"
  bool bReflectionMode = false;  // setting "ReflectionMode"

 private:
  void StartRxTimer(std::uint32_t ms);
  void KillRxTimer();
  void KillTxTimer();
  void PostMonitor(std::uint32_t lParam);
  void SendAppWord(std::uint32_t id, std::uint32_t value);
  void InformOne();
  void AnswerTimeRequest(std::uint8_t model);
  bool IsRV20T() const { return ddData_.bInterface == hestara::kModelRV20T; }

  QueueServices s_;
  hestara::platform::WindowHandle mainWindow_ = 0;
  hestara::tagDRVDATA ddData_{};
  std::deque<tagQUEUE> qQueueBase_;
  std::deque<std::vector<std::uint8_t>> qTxQueue_;
  std::array<std::uint16_t, 16> iAddressMask_{};
  std::array<std::uint16_t, 16> bFunction_{};
  std::uint8_t bRetry_ = 0;
  bool txTimerRunning_ = false;
  CInterfaceDownloads downloads_;
};

}  // namespace brevlin
