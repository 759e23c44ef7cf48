// The transmit queue's answers to the driver's notifications and to the
// receive time-out.
#include "brevlin/queue/transmit_queue.h"

#include "brevlin/string_ids.h"
#include "brevlin/timer_ids.h"
#include "hestara/protocol/codes.h"
#include "hestara/strings/notice_text.h"

namespace brevlin {

namespace {

// Both results travel under the same id as the retry count, which runs only from 1 to 5 during a
// test, so the receiver can tell them apart by value.
constexpr std::uint32_t kCommTestPassed = 0x1FFFF;
constexpr std::uint32_t kCommTestFailed = 0xFFFF;

}  // namespace

// Takes one branch per call and looks at the transmit flags before the received ones. A block that
// matches no branch still counts as handled and gives 1.
int CTransmitQueue::ProcessCommsMessage(std::uint32_t wParam) {
  if (wParam != 1) return 0;
  PostMonitor(ddData_.bReceivedFlags != hestara::kRxIdle ? kMonitorReceived : kMonitorNotified);
  auto& d = ddData_;

  if (d.bTransmitFlags == hestara::kTxChecksumMatched) {
    if (bComTest) {
      const std::span<const std::uint8_t> text(reinterpret_cast<const std::uint8_t*>(kAcknowledgeText.data()),
                                               kAcknowledgeText.size());
      s_.app.SendAppData(kAppAcknowledge, text);
    }
    // The message stays first in the queue here. It is removed only when the driver reports ready,
    // so a silence after this acknowledgement can still send it again.
    InformOne();
    const std::uint8_t ack = hestara::kPcAck;
    QueueTxMessage(std::span<const std::uint8_t>(&ack, 1));
    StartRxTimer(kRxAfterAckPeriodMs);
  } else if (d.bTransmitFlags == hestara::kTxReady) {
    // TransmitQueueItem refuses to start unless the transmit flag is idle, and it starts the
    // receive timer anew. The flag is therefore reset and the old timer killed before it is
    // called.
    d.bTransmitFlags = hestara::kTxIdle;
    d.bPos = 0;
    bRetry_ = 0;
    s_.link.UpdateVxDFlags(d);
    KillRxTimer();
    if (RemoveQueueItem() == 1) TransmitQueueItem();
    if (bComTest) {
      SendAppWord(kAppCommTestRetry, kCommTestPassed);
      bComTest = false;
      s_.link.ReopenCommsDevice();
    }
  } else if (d.bReceivedFlags == hestara::kRxPoll) {
    // bReceivedFlags keeps kRxPoll, by which ProcessTimerMessage recognises a poll that no upload
    // followed.
    InformOne();
    const std::uint8_t answer = hestara::kPollAnswer;
    QueueTxMessage(std::span<const std::uint8_t>(&answer, 1));
    StartRxTimer(kRxPeriodMs);
  } else if (d.bReceivedFlags == hestara::kRxUpload || d.bReceivedFlags == hestara::kRxMacroBlock) {
    KillRxTimer();
    // The span views the block itself, not a copy. While the handler runs the received flag is not
    // yet idle, so a message it queues waits for the TransmitQueueItem call below.
    const std::span<const std::uint8_t> buffer(d.bBuffer, hestara::kDrvBufferSize);
    if (d.bReceivedFlags == hestara::kRxUpload) {
      s_.receive.DecodeData(buffer);
    } else {
      s_.receive.PlayEEPROM(buffer);
    }
    d.bReceivedFlags = hestara::kRxIdle;
    d.bPos = 0;
    s_.link.UpdateVxDFlags(d);
    TransmitQueueItem();
  } else if (d.bReceivedFlags == hestara::kRxStatusReply) {
    d.bReceivedFlags = hestara::kRxIdle;
    d.bPos = 0;
    s_.link.UpdateVxDFlags(d);
    KillRxTimer();
    s_.status.UpdateDeviceStatus(std::span<const std::uint8_t, kInterfaceStatusSize>(d.bBuffer, kInterfaceStatusSize));
    const auto status = s_.status.InterfaceStatus();
    s_.app.SendAppData(kAppInterfaceStatus, status);
    s_.status.SetDeviceStatusIfRequested();
    // The answered request was still the first message. Removing it lets the next one start.
    if (RemoveQueueItem() == 1) TransmitQueueItem();
  } else if (d.bReceivedFlags == hestara::kRxTimeRequest) {
    AnswerTimeRequest(IsRV20T() ? hestara::kModelRV20T : hestara::kModelRV22T);
  } else if (d.bReceivedFlags == hestara::kRxTimeRequestRp20) {
    AnswerTimeRequest(hestara::kModelRP20T);
  }
  return 1;
}

// The interface asks for the time: whatever was queued is dropped (so no
// transmission is in progress any more), and the model's answer goes out.
void CTransmitQueue::AnswerTimeRequest(std::uint8_t model) {
  auto& d = ddData_;
  d.bReceivedFlags = hestara::kRxIdle;
  d.bTransmitFlags = hestara::kTxIdle;
  d.bPos = 0;
  s_.link.UpdateVxDFlags(d);
  KillRxTimer();
  // Cleared before the downloads, so that the clock becomes the first message and, with both flags
  // idle, can start at once.
  qQueueBase_.clear();
  bRetry_ = 0;
  if (model == hestara::kModelRV20T) {
    s_.receive.DownloadRV20Macro();
  } else {
    // DownloadClock sets the block's model only when the link's model differs. After a reset the
    // block says RV22T while the link may still say RP20T; without this line an RP20T request
    // would then get the RV22T message.
    d.bInterface = model;
    downloads_.DownloadClock(false, false, false, std::nullopt, model);
    s_.link.UpdateVxDFlags(d);
    if (model == hestara::kModelRP20T) downloads_.DownloadWakeupTimer();
  }
  downloads_.DownloadRing();
}

int CTransmitQueue::ProcessTimerMessage() {
  PostMonitor(kMonitorTimeOut);
  s_.screen.HandleOutput(ids::kTimerTimeOut);
  auto& d = ddData_;

  if (d.bReceivedFlags == hestara::kRxPoll) {  // a poll answered, no upload came
    KillRxTimer();
    d.bReceivedFlags = hestara::kRxIdle;
    d.bPos = 0;
    s_.link.UpdateVxDFlags(d);
    TransmitQueueItem();
    return 1;
  }

  // The last byte the driver kept may be the interface's own request.
  struct Found {
    std::uint8_t byte;
    StringId line;
    std::uint8_t flags;
  };
  static constexpr Found kFound[] = {
      {hestara::kPoll, ids::kPollRequest, hestara::kRxPoll},
      {hestara::kPowerFail, ids::kTimeRequest, hestara::kRxTimeRequest},
      {hestara::kPowerFailRp20, ids::kTimeRequestRp20, hestara::kRxTimeRequestRp20},
  };
  const std::uint8_t last = d.bBuffer[d.bPos];  // bPos < 256: always inside
  for (const Found& f : kFound) {
    if (last != f.byte) continue;
    s_.screen.HandleOutput(f.line);
    d.bTransmitFlags = hestara::kTxIdle;
    d.bPos = 0;
    d.bReceivedFlags = f.flags;
    s_.link.UpdateVxDFlags(d);
    s_.windows.PostWindowMessage(mainWindow_, s_.link.NotificationMessage(), 1, 0);
    return 1;
  }

  ++bRetry_;
  if (bRetry_ < kTotalRetries) {
    s_.screen.HandleOutput(ids::kTxRetry);
    if (bComTest) SendAppWord(kAppCommTestRetry, bRetry_);
    d.bTransmitFlags = hestara::kTxIdle;
    if (TransmitQueueItem() == 0) {  // nothing left to send again: no silence to count
      KillRxTimer();
      bRetry_ = 0;
    }
    return 1;
  }

  s_.screen.HandleOutput(ids::kResetQueues);
  KillRxTimer();
  bRetry_ = 0;
  qQueueBase_.clear();
  d = {};
  d.bInterface = hestara::kModelRV22T;
  s_.link.UpdateVxDFlags(d);
  if (bComTest) {
    SendAppWord(kAppCommTestRetry, kCommTestFailed);
  } else {
    s_.notices.SystemMessage(ids::kWarning, ids::kInterfaceBusy, nullptr, hestara::kMbIconHand);
  }
  bComTest = false;
  return 0;
}

}  // namespace brevlin
