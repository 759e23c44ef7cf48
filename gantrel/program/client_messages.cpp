/*
 * Delivers copy-data messages to client windows in the order they were handed in. A call from
 * another thread puts its item in the queue and posts a drain; a call on the main thread sends at
 * once, unless items wait or a drain is running. Sends pass through SendTo, which marks a window
 * that timed out and skips it for a while, and TakeBack lifts the mark when the window shows life.
 * The lock covers only the queue: the chain, the marks and the list of running sends have none and
 * belong to the main thread.
 */
#include "gantrel/program/client_messages.h"
#include "gantrel/string_ids.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

namespace gantrel {

using hestara::platform::SendResult;
using hestara::platform::WindowHandle;

namespace {
}  // namespace

// Takes the constructing thread as the main thread, so the object has to be created there. Without
// a clock a marked window is not retried by time.
CClientMessages::CClientMessages(hestara::platform::IWindowSystem& windows, const hestara::GantrelStringTable& strings,
                                 hestara::platform::IClock* clock)
    : windows_(windows),
      strings_(strings),
      mainThread_(std::this_thread::get_id()),
      clock_(clock),
      queue_(std::make_shared<Queue>()) {}

CClientMessages::~CClientMessages() = default;

void CClientMessages::AddWindowToChain(WindowHandle window) {
  // Comes before the duplicate test, so a window already in the chain also loses its mark. The
  // test keeps one entry per window; a second would bring it each upload twice.
  TakeBack(window, "it registered again");
  if (std::find(chain_.begin(), chain_.end(), window) != chain_.end()) return;
  chain_.push_back(window);
}

int CClientMessages::RemoveWindowFromChain(WindowHandle window) {
  TakeBack(window, "it unregistered");
  auto it = std::find(chain_.begin(), chain_.end(), window);
  if (it != chain_.end()) chain_.erase(it);
  return 1;
}

void CClientMessages::ClearChain() {
  chain_.clear();
  notAnswering_.clear();
}

void CClientMessages::WindowSentRequest(WindowHandle window) { TakeBack(window, "it sent a request"); }

void CClientMessages::TakeBack(WindowHandle window, const char* why) {
  // A send to it that is under way must not mark it when it times out.
  for (auto& sending : inFlight_) {
    // SendTo reads this flag once its send returns; erasing the mark below would not be enough, as
    // the timeout would set it afterwards.
    if (sending.window == window) sending.bHeard = true;
  }
  if (notAnswering_.erase(window) != 0 && log_ != nullptr) {
    log_->FormatOutput("Client %08X is no longer skipped: %s", static_cast<unsigned>(window), why);
  }
}

int CClientMessages::PostRxBuffer(const std::uint8_t* pbBuffer) {
  if (pbBuffer == nullptr) return 1;
  // The first byte counts the bytes after it: a 3 means 4 bytes are copied. The item owns its
  // copy, so it can wait in the queue.
  const std::size_t size = static_cast<std::size_t>(pbBuffer[0]) + 1;
  Deliver({Kind::kUpload, mainWindow_, kCodeUpload, std::vector<std::uint8_t>(pbBuffer, pbBuffer + size)});
  return 1;
}

int CClientMessages::AdviseWindows(WindowHandle sender, const std::uint8_t* pbStatus) {
  if (pbStatus == nullptr) return 1;
  // Reads the full 1024 bytes, so the caller's table must be at least that long.
  Deliver({Kind::kAdvise, sender, kCodeStatusAdvise, std::vector<std::uint8_t>(pbStatus, pbStatus + kMaxHandOver)});
  return 1;
}

std::uint32_t CClientMessages::SendAppData(std::uint32_t uiID, const std::uint8_t* pbData, std::uint32_t uiSize) {
  // A notice never carries more than a hand-over can hold.
  const std::size_t size = pbData == nullptr ? 0 : std::min<std::size_t>(uiSize, kMaxHandOver);
  std::vector<std::uint8_t> bytes;
  if (size != 0) bytes.assign(pbData, pbData + size);
  // The identifier goes in the high half of the code: 2 gives 0x20000 plus the low part. Bits of
  // an identifier above 0xFFFF are lost.
  return Deliver({Kind::kAppData, mainWindow_, (uiID << 16) + kCodeAppDataLow, std::move(bytes)});
}

// The client's reply comes back only from a direct send; an item that goes through the queue
// returns 0.
std::uint32_t CClientMessages::Deliver(Pending item) {
  if (!OnMainThread()) {
    HandOver(std::move(item));
    return 0;
  }
  bool queued = false;
  {
    std::lock_guard lock(queue_->lock);
    // Behind what other threads handed over, or nested inside a send that is
    // draining: keep the order, the running drain sends it.
    if (!queue_->items.empty() || queue_->bDraining) {
      queue_->items.push_back(std::move(item));
      if (queue_->bDraining) return 0;
      queued = true;
    }
  }
  if (queued) {
    Drain();
    return 0;
  }
  return Send(item);
}

void CClientMessages::HandOver(Pending item) {
  {
    std::lock_guard lock(queue_->lock);
    queue_->items.push_back(std::move(item));
  }
  // The posted task may run after this object is gone. The queue dies with the object, so a failed
  // lock keeps the task from touching it.
  std::weak_ptr<Queue> weak = queue_;
  windows_.Post([this, weak] {
    if (weak.lock()) Drain();
  });
}

void CClientMessages::Flush() {
  if (OnMainThread()) Drain();
}

void CClientMessages::Discard() {
  std::lock_guard lock(queue_->lock);
  queue_->items.clear();
}

void CClientMessages::Drain() {
  {
    std::lock_guard lock(queue_->lock);
    if (queue_->bDraining) return;  // a send further up the stack is draining
    queue_->bDraining = true;
  }
  for (;;) {
    Pending item;
    {
      std::lock_guard lock(queue_->lock);
      if (queue_->items.empty()) {
        // Cleared under the same lock that found the queue empty, so no item can slip in between
        // and be left to a drain that is ending.
        queue_->bDraining = false;
        return;
      }
      item = std::move(queue_->items.front());
      queue_->items.pop_front();
    }
    // Sent with the lock released, because a request handled during the send can come back into
    // Deliver, which takes it.
    Send(item);
  }
}

SendResult CClientMessages::SendTo(WindowHandle to, const Pending& item, std::uint32_t* reply) {
  const auto marked = notAnswering_.find(to);
  const bool bRetry = marked != notAnswering_.end();
  if (bRetry && (clock_ == nullptr || NowMillis() - marked->second < kNotAnsweringRetryMs)) {
    return SendResult::kTimeout;  // skipped: it is known not to answer
  }
  const std::int64_t started = NowMillis();
  // Works as a stack: nested sends add and remove their entries above this one, so the last entry
  // is this send's again when it returns.
  inFlight_.push_back({to, false});
  const SendResult result = windows_.SendCopyData(to, item.sender, item.code, item.bytes, reply);
  const bool bHeard = inFlight_.back().bHeard;
  inFlight_.pop_back();
  if (bHeard) return result;  // it sent a request meanwhile: alive, and already taken back
  const std::int64_t ended = NowMillis();
  if (result == SendResult::kTimeout) {
    // True only for a window not marked before, so the line is logged once; a failed retry just
    // restarts the waiting time, counted from the end of the send.
    const bool bNew = notAnswering_.insert_or_assign(to, ended).second;
    if (bNew && log_ != nullptr) {
      if (clock_ != nullptr) {
        log_->FormatOutput(
            "Client %08X did not answer within %lld ms: it is skipped until it sends a request or registers "
            "again, and tried again every %lld s",
            static_cast<unsigned>(to), static_cast<long long>(ended - started),
            static_cast<long long>(kNotAnsweringRetryMs / 1000));
      } else {
        log_->FormatOutput("Client %08X did not answer: it is skipped until it sends a request or registers again",
                           static_cast<unsigned>(to));
      }
    }
  } else if (bRetry) {
    // Answered, or gone (then every send fails at once and costs nothing).
    TakeBack(to, result == SendResult::kOk ? "it answered a retried message" : "sends to it now fail at once");
  }
  return result;
}

std::uint32_t CClientMessages::Send(const Pending& item) {
  std::uint32_t reply = 0;
  switch (item.kind) {
    case Kind::kUpload: {
      const auto chain = chain_;  // a request may change the chain while we wait
      for (WindowHandle window : chain) {
        if (window == 0) continue;
        SendTo(window, item, &reply);
      }
      return 0;
    }
    case Kind::kAdvise: {
      const WindowHandle gui = windows_.LookUpWindow(strings_.Get(ids::kGuiClass), std::nullopt);
      if (gui != 0) SendTo(gui, item, &reply);
      return 0;
    }
    case Kind::kAppData: {
      const WindowHandle comms = windows_.LookUpWindow(strings_.Get(ids::kMainWindowClass), strings_.Get(ids::kCommsWindowTitle));
      if (comms == 0) return 0;
      // A window that does not answer has no reply: 0, as for a send that timed out.
      if (SendTo(comms, item, &reply) != SendResult::kOk) return 0;
      return reply;
    }
  }
  return 0;
}

}  // namespace gantrel
