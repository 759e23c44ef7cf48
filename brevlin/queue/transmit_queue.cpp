/*
 * Sends messages to the interface one at a time and keeps the first in the queue until the driver
 * reports the outcome. QueueMessage records addresses and functions, stores the message and starts
 * it when the line is idle; TransmitQueueItem prepares the driver block and passes a copy of the
 * bytes to a second list, which OnTxTimer empties one string per tick. ddData_ is the local copy
 * of the driver's block, and changed flags reach the driver through UpdateVxDFlags. Driver
 * notifications and timers enter through OnDriverNotification and OnTimer, and do nothing unless
 * the link is active.
 */
#include "brevlin/queue/transmit_queue.h"

#include <new>
#include <span>

#include "brevlin/string_ids.h"
#include "brevlin/timer_ids.h"
#include "hestara/protocol/codes.h"
#include "hestara/protocol/little_endian.h"

namespace brevlin {

namespace {

// Bit 1 of the header byte: clear for an address, set for a function.
bool IsAddressHeader(std::uint8_t header) { return (header & 0x02) == 0; }

}  // namespace

// downloads_ is declared last in the class, so the other members exist when it receives *this. The
// services are references and must outlive the queue.
CTransmitQueue::CTransmitQueue(const QueueServices& services)
    : s_(services),
      downloads_(*this, DownloadServices{services.windows, services.settings, services.files, services.clock,
                                         services.strings, services.link, services.translator}) {
  s_.link.SetListener(this);
}

CTransmitQueue::~CTransmitQueue() {
  // Another listener may have taken the place since; it is then left registered.
  if (s_.link.listener() == this) s_.link.SetListener(nullptr);
}

int CTransmitQueue::QueueMessage(std::span<const std::uint8_t> message, std::uint8_t bType, std::uint8_t level) {
  if (message.empty() || message.size() > kMaxQueuedMessage) return 0;
  const std::uint8_t header = message[0];
  const bool address = IsAddressHeader(header);
  const bool tracked = (bType == kTypeStandard || bType == kTypeRecordOnly) && message.size() >= 2;
  if (tracked) {
    // The second byte holds the house in its high four bits and the unit or function in the low
    // four: 0x66 is house 6, unit bit 6, mask 0x0040.
    const unsigned house = message[1] >> 4;
    if (address) {
      const auto unitBit = static_cast<std::uint16_t>(1U << (message[1] & 0x0F));
      // Addresses gather in the mask until a function comes. The mask outlives the function, so
      // several functions in a row reach the same units, and only the next address starts a new
      // set.
      if (bFunction_[house] != 0) iAddressMask_[house] = 0;
      if ((iAddressMask_[house] & unitBit) != 0) return 1;  // a repeated address is not sent again
      iAddressMask_[house] |= unitBit;
      bFunction_[house] = 0;
    } else {
      s_.status.UpdateStatus(message, level, iAddressMask_[house]);
      bFunction_[house] = 1;
    }
  }

  // The event-log entry: the bytes after the header, and for a two-byte
  // message the level after them.
  std::array<std::uint8_t, 4> entry{};
  std::size_t entrySize = 0;
  // Copies at most four bytes. A five-byte message fills the entry with its bytes 1 to 4, while a
  // two-byte one gives its second byte and then the level.
  for (std::size_t i = 1; i < message.size() && entrySize < entry.size(); ++i) entry[entrySize++] = message[i];
  if (message.size() == 2) entry[entrySize++] = level;
  const std::uint8_t entryType = address ? kEntryAddress : kEntryFunction;

  // Recorded messages have updated the masks and the status table above, and end here without
  // entering the queue.
  if (bType == kTypeRecordOnly) {
    if (entrySize > 0) s_.eventLog.TimeStamp(entryType, std::span(entry.data(), entrySize));
    return 1;
  }

  try {
    tagQUEUE node;
    std::copy(message.begin(), message.end(), node.szMessage.begin());
    node.bMessage = static_cast<std::uint8_t>(message.size());
    node.chType = bType;
    node.bLevel = level;
    qQueueBase_.push_back(node);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  s_.screen.DisplayBinData(ids::kQueue, message);
  if (bType != kTypeBlock && bType != kTypeStatusRequest && entrySize > 0) {
    s_.eventLog.TimeStamp(entryType, std::span(entry.data(), entrySize));
  }
  // Both flags must be idle, because a status request in progress shows only in bReceivedFlags. A
  // message that cannot start now is started later by the end of the current exchange or by
  // OnHoldTimer.
  if (bProcessQueue && ddData_.bTransmitFlags == hestara::kTxIdle && ddData_.bReceivedFlags == hestara::kRxIdle) {
    TransmitQueueItem();
  }
  if (bAutoStatus && bType == kTypeStandard && !address && message.size() >= 2) RequestDeviceStatus(message);
  return 1;
}

// Applies the rule of QueueMessage to received addresses, on the same masks, so sent and received
// traffic share one state for each house.
void CTransmitQueue::NoteReceivedAddress(std::uint8_t addressByte) {
  const unsigned house = addressByte >> 4;
  if (bFunction_[house] != 0) iAddressMask_[house] = 0;
  iAddressMask_[house] |= static_cast<std::uint16_t>(1U << (addressByte & 0x0F));
  bFunction_[house] = 0;
}

void CTransmitQueue::NoteReceivedFunction(unsigned houseCode) { bFunction_[houseCode & 0x0F] = 1; }

// The message is sent from the front without being removed, which lets the time-out send it again
// by setting the transmit flag to idle and calling this once more.
int CTransmitQueue::TransmitQueueItem() {
  if (qQueueBase_.empty() || ddData_.bTransmitFlags != hestara::kTxIdle) return 0;
  const tagQUEUE& item = qQueueBase_.front();
  if (bReflectionMode) ddData_.bInformOffset = item.bMessage;
  unsigned sum = 0;
  for (std::uint8_t b : item.bytes()) sum += b;
  // The checksum is the low byte of the sum. For a block of 0x9B, 0xF0, 0x20 the sum is 0x1AB,
  // less the first byte 0x110, which leaves 0x10.
  if (item.chType == kTypeBlock) sum -= item.szMessage[0];
  ddData_.bCheckSum = static_cast<std::uint8_t>(sum);
  if (item.chType == kTypeStatusRequest) {
    // A status request is answered by a reply and not by a checksum. The transmit flag stays idle
    // and the received flag holds back newly queued messages.
    ddData_.bReceivedFlags = hestara::kRxStatusRequested;
  } else {
    ddData_.bTransmitFlags = hestara::kTxStarted;
  }
  // The driver gets the checksum and flags before the bytes are handed to the writer.
  s_.link.UpdateVxDFlags(ddData_);
  // The copy: the writer's list owns its bytes whatever happens to the queue.
  const std::vector<std::uint8_t> bytes(item.bytes().begin(), item.bytes().end());
  QueueTxMessage(bytes);
  StartRxTimer(kRxPeriodMs);
  return 1;
}

// The result says that a message was removed, not that another is waiting; TransmitQueueItem
// checks for an empty queue itself.
int CTransmitQueue::RemoveQueueItem() {
  if (qQueueBase_.empty()) return 0;
  const std::uint8_t type = qQueueBase_.front().chType;
  qQueueBase_.pop_front();
  if (type == kTypeBlock && !IsRV20T()) SendAppWord(kAppBlockSent, 1);
  return 1;
}

int CTransmitQueue::QueueTxMessage(std::span<const std::uint8_t> bytes) {
  try {
    qTxQueue_.emplace_back(bytes.begin(), bytes.end());
  } catch (const std::bad_alloc&) {
    return 0;
  }
  // The list owns a copy, so callers may pass a local byte. If the timer cannot start,
  // txTimerRunning_ stays false and the next call tries again.
  if (!txTimerRunning_) txTimerRunning_ = s_.windows.SetTimer(mainWindow_, kTxTimer, kTxPeriodMs);
  return 1;
}

void CTransmitQueue::OnTxTimer() {
  if (!qTxQueue_.empty()) {
    // Taken off the list before the write, because a lost driver makes OnDriverLost clear the list
    // during the call.
    const std::vector<std::uint8_t> bytes = std::move(qTxQueue_.front());
    qTxQueue_.pop_front();
    s_.link.WriteSerialByte(bytes);  // may drop both lists (the driver lost)
  }
  if (qTxQueue_.empty()) KillTxTimer();
}

void CTransmitQueue::RequestDeviceStatus(std::span<const std::uint8_t> function) {
  if (function.size() < 2) return;
  const std::uint8_t f = function[1] & 0x0F;
  const std::uint8_t h = function[1] >> 4;
  // QueueMessage calls this for the queries queued below as well, so status functions must end
  // here or the requests would go on without end.
  if (f == hestara::kFnHailRequest || f == hestara::kFnHailAcknowledge || f == hestara::kFnStatusRequest) return;
  if (f == hestara::kFnExtendedCode) {
    // Only an extended code with 0x31 in its last byte is followed by a query. The query itself
    // carries 0x37 there and so causes no further one.
    if (function.size() < 5 || function[4] != 0x31) return;
    const std::uint8_t query[] = {hestara::kExtendedHeader, function[1], function[2], 0x1F, 0x37};
    QueueMessage(query, kTypeStandard);
    return;
  }
  const std::uint8_t status[] = {hestara::kFunctionHeader, static_cast<std::uint8_t>(h << 4 | 0x0F)};
  QueueMessage(status, kTypeStandard);
  // For house 6 with mask 0x0041 the status byte is 0x6F, followed by extended queries for units 0
  // and 6, each starting 0x67 after the header.
  const std::uint16_t mask = iAddressMask_[h];
  for (unsigned unit = 0; unit < 16; ++unit) {
    if ((mask >> unit & 1U) == 0) continue;
    const std::uint8_t query[] = {hestara::kExtendedHeader, static_cast<std::uint8_t>(h << 4 | 0x07),
                                  static_cast<std::uint8_t>(unit), 0x1F, 0x37};
    QueueMessage(query, kTypeStandard);
  }
}

void CTransmitQueue::QueueInterfaceStatusRequest() {
  std::uint8_t request = 0;
  if (ddData_.bInterface == hestara::kModelRV22T) request = hestara::kStatusRequest;
  if (ddData_.bInterface == hestara::kModelRP20T) request = hestara::kStatusRequestRp20;
  // Depends on the model in the block, so the block must be filled before this is called, as
  // StartLink does. Zero means the model has no such request.
  if (request != 0) QueueMessage(std::span<const std::uint8_t>(&request, 1), kTypeStatusRequest);
}

void CTransmitQueue::HoldQueue() {
  bProcessQueue = !s_.windows.SetTimer(mainWindow_, kHoldQueueTimer, kHoldQueueMs);
}

void CTransmitQueue::OnHoldTimer() {
  // The hold happens once, so its timer is stopped at the first tick.
  s_.windows.KillTimer(mainWindow_, kHoldQueueTimer);
  bProcessQueue = true;
  if (ddData_.bReceivedFlags == hestara::kRxIdle) TransmitQueueItem();
}

bool CTransmitQueue::OnDriverNotification(std::uint32_t wParam) {
  if (wParam != 1 || !s_.link.Active()) return false;
  // The block is read before the decisions, since ProcessCommsMessage works only on ddData_.
  if (s_.link.GetCommsBuffer(ddData_) == 0) return false;
  return ProcessCommsMessage(wParam) == 1;
}

bool CTransmitQueue::OnTimer(std::uint32_t id) {
  if (id != kTxTimer && id != kRxTimer && id != kHoldQueueTimer && id != kVxDDetectTimer) return false;
  // While the link is inactive the queue's own timers still count as handled, but their work is
  // skipped.
  if (!s_.link.Active()) return true;  // ignored while suspended or without the driver
  switch (id) {
    case kTxTimer: OnTxTimer(); break;
    case kRxTimer: ProcessTimerMessage(); break;
    case kHoldQueueTimer: OnHoldTimer(); break;
    case kVxDDetectTimer: s_.link.OnVxDDetectTimer(); break;
  }
  return true;
}

void CTransmitQueue::StartLink(hestara::platform::WindowHandle window) {
  RegisterLink(window);
  // The hold comes before the request, so that the request waits in the queue until the hold ends.
  HoldQueue();
  QueueInterfaceStatusRequest();
}

void CTransmitQueue::RegisterLink(hestara::platform::WindowHandle window) {
  mainWindow_ = window;
  qTxQueue_.clear();
  s_.link.SetMainWindow(window);
  s_.link.OpenCommsDevice();
  s_.link.SetVxDNotification(window, true);
  // Clearing the block also clears the model, which is therefore taken from the link again before
  // the driver gets the block. Messages already queued are kept.
  ddData_ = {};
  ddData_.bInterface = s_.link.GetInterfaceModel();
  s_.link.UpdateVxDFlags(ddData_);
}

void CTransmitQueue::StopLink() {
  // Notifications and timers stop before the lists are emptied, and the device is closed last.
  s_.link.SetVxDNotification(mainWindow_, false);
  KillRxTimer();
  KillTxTimer();
  s_.windows.KillTimer(mainWindow_, kHoldQueueTimer);
  DropAll();
  s_.link.CloseCommsDevice();
}

void CTransmitQueue::OnSystemSuspend() {
  s_.screen.HandleOutput(ids::kApmSuspend);
  downloads_.QueueSuspendByte();
  while (!qTxQueue_.empty()) OnTxTimer();
  // Set only after the writer's list is empty. Each OnTxTimer call removes at least one string, so
  // the loop above ends.
  s_.link.SetSuspended(true);
}

void CTransmitQueue::OnSystemResume() {
  // Lifted before the resume byte is queued, because OnTimer skips the writer's ticks while the
  // link is suspended.
  s_.link.SetSuspended(false);
  s_.screen.HandleOutput(ids::kApmResume);
  downloads_.QueueResumeByte();
}

void CTransmitQueue::DropAll() {
  qQueueBase_.clear();
  qTxQueue_.clear();
}

void CTransmitQueue::DropMessages() { qQueueBase_.clear(); }

// Can run inside OnTxTimer's write. The model is cleared with the block, and OnDriverRegistered
// restores it from the link.
void CTransmitQueue::OnDriverLost() {
  KillRxTimer();
  KillTxTimer();
  DropAll();
  ddData_ = {};
}

void CTransmitQueue::OnDriverRegistered() {
  ddData_.bInterface = s_.link.GetInterfaceModel();
  s_.link.UpdateVxDFlags(ddData_);
}

void CTransmitQueue::StartRxTimer(std::uint32_t ms) { s_.windows.SetTimer(mainWindow_, kRxTimer, ms); }

void CTransmitQueue::KillRxTimer() { s_.windows.KillTimer(mainWindow_, kRxTimer); }

void CTransmitQueue::KillTxTimer() {
  s_.windows.KillTimer(mainWindow_, kTxTimer);
  txTimerRunning_ = false;
}

void CTransmitQueue::SendAppWord(std::uint32_t id, std::uint32_t value) {
  // The value travels as four bytes, lowest first: 0x1FFFF becomes FF FF 01 00.
  const auto bytes = hestara::PackLittleEndian32(value);
  s_.app.SendAppData(id, bytes);
}

void CTransmitQueue::PostMonitor(std::uint32_t lParam) {
  // Looked up for each notice, so the monitor may be opened or closed at any time; without it
  // nothing is posted.
  const auto monitor = s_.windows.LookUpWindow(s_.strings.Get(ids::kMainWindowClass), s_.strings.Get(ids::kMonitorTitle));
  if (monitor != 0) s_.windows.PostCommand(monitor, kMonitorNotice, lParam);
}

void CTransmitQueue::InformOne() {
  // In reflection mode bInformOffset holds the number of bytes being sent, which is 1 for the
  // single-byte answers.
  if (bReflectionMode) ddData_.bInformOffset = 1;
}

}  // namespace brevlin
