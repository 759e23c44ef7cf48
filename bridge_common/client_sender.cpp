/*
 * Turns uploads, status advises and notices into one ordered stream of copy-data messages sent
 * from the main thread. Each public call packs its payload into a Pending; Deliver sends it at
 * once or queues it, Drain empties the queue, Send chooses the recipients, and SendToEach skips,
 * sends and marks. Requests can be served while a send waits, so these methods may be re-entered:
 * recipients are copied beforehand, and the queue's lock is not held during a send.
 */
#include "bridge_common/client_sender.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <optional>
#include <utility>

#include "hestara/strings/string_ids.h"

namespace bridge_common {

using hestara::platform::SendResult;
using hestara::platform::WindowHandle;

CClientSender::CClientSender(hestara::platform::IWindowSystem& windows, const hestara::StringTable& strings,
                             hestara::platform::IClock* clock, ClientSenderRules rules)
    : windows_(windows),
      strings_(strings),
      clock_(clock),
      rules_(rules),
      mainThread_(std::this_thread::get_id()),
      queue_(std::make_shared<Queue>()) {}

CClientSender::~CClientSender() = default;

void CClientSender::Line(const char* format, ...) {
  // Without a sink the text is not even formatted. With one, a line longer than 255 characters is
  // cut to fit the buffer.
  if (!sink_) return;
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  sink_(line);
}

bool CClientSender::AddWindowToChain(WindowHandle window) {
  if (window == 0) return false;
  // Done before the duplicate check, so a window already in the chain still loses its mark
  // although the result is false.
  TakeBack(window, "it registered again");
  if (std::find(chain_.begin(), chain_.end(), window) != chain_.end()) return false;
  chain_.push_back(window);
  return true;
}

bool CClientSender::RemoveWindowFromChain(WindowHandle window) {
  TakeBack(window, "it unregistered");
  auto it = std::find(chain_.begin(), chain_.end(), window);
  if (it == chain_.end()) return false;
  chain_.erase(it);
  return true;
}

void CClientSender::ClearChain() {
  chain_.clear();
  // Clears the marks of windows outside the chain too: the GUI or communications window can be
  // marked without having registered.
  notAnswering_.clear();
}

void CClientSender::WindowSentRequest(WindowHandle window) { TakeBack(window, "it sent a request"); }

void CClientSender::TakeBack(WindowHandle window, const char* why) {
  // A send to it that is under way must not mark it when it times out.
  for (auto& sending : inFlight_) {
    if (sending.window == window) sending.bHeard = true;
  }
  if (notAnswering_.erase(window) != 0) {
    Line("Client %08X is no longer skipped: %s", static_cast<unsigned>(window), why);
  }
}

bool CClientSender::PostRxBuffer(const std::uint8_t* pbBuffer) {
  // Read before the delivery, because requests served during the send may change the chain.
  const bool bAny = !chain_.empty();
  if (pbBuffer == nullptr) return bAny;
  // The count byte travels with the data: a count of 3 gives 4 bytes, a count of 0 still sends 1,
  // and 255 gives the largest upload, 256.
  const std::size_t size = static_cast<std::size_t>(pbBuffer[0]) + 1;
  Deliver({Kind::kUpload, mainWindow_, kCodeUpload, std::vector<std::uint8_t>(pbBuffer, pbBuffer + size)});
  return bAny;
}

bool CClientSender::AdviseWindows(WindowHandle sender, std::span<const std::uint8_t> status, WindowHandle only) {
  const bool bAny = rules_.adviseTo == ClientSenderRules::AdviseTo::kGuiWindow || !chain_.empty();
  Deliver({Kind::kAdvise, sender, kCodeStatusAdvise, std::vector<std::uint8_t>(status.begin(), status.end()), only});
  return bAny;
}

std::uint32_t CClientSender::SendAppData(std::uint32_t uiID, const std::uint8_t* pbData, std::uint32_t uiSize) {
  // A notice never carries more than a hand-over can hold.
  const std::size_t size = pbData == nullptr ? 0 : std::min<std::size_t>(uiSize, kMaxNoticeBytes);
  std::vector<std::uint8_t> bytes;
  if (size != 0) bytes.assign(pbData, pbData + size);
  // The id fills the high 16 bits: id 3 gives 3 x 65536 + 4111 = 200719. A null pointer sends the
  // notice with no bytes.
  return Deliver({Kind::kAppData, mainWindow_, (uiID << 16) + kCodeAppDataLow, std::move(bytes)});
}

// Only the last path, with an empty queue and no drain running, can return a notice's reply. A
// queued notice yields 0 even when this call drains it, since Drain drops the replies.
std::uint32_t CClientSender::Deliver(Pending item) {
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

void CClientSender::HandOver(Pending item) {
  {
    std::lock_guard lock(queue_->lock);
    queue_->items.push_back(std::move(item));
  }
  // The sender holds the lasting reference to the queue, so a failed lock in the posted call means
  // the sender is gone and its this must not be used. If an earlier drain already sent the item,
  // the later one finds the queue empty and just ends.
  std::weak_ptr<Queue> weak = queue_;
  windows_.Post([this, weak] {
    if (weak.lock()) Drain();
  });
}

void CClientSender::Flush() {
  if (OnMainThread()) Drain();
}

void CClientSender::Discard() {
  std::lock_guard lock(queue_->lock);
  // Affects waiting items only; one that Drain has already taken out is still sent.
  queue_->items.clear();
}

void CClientSender::Drain() {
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
        // Cleared under the same lock that saw the queue empty, so no item can slip in between the
        // two. One handed over afterwards brings its own posted drain.
        queue_->bDraining = false;
        return;
      }
      item = std::move(queue_->items.front());
      queue_->items.pop_front();
    }
    // Sent with the lock released, so other threads can go on handing over; what they add
    // meanwhile is picked up by this same loop.
    Send(item);
  }
}

SendResult CClientSender::SendTo(WindowHandle to, const Pending& item, std::uint32_t* reply) {
  std::vector<SendResult> results;
  std::vector<std::uint32_t> replies;
  SendToEach({to}, item, &results, &replies);
  // The caller's reply is left untouched unless the window really answered.
  if (reply && results[0] == SendResult::kOk) *reply = replies[0];
  return results[0];
}

void CClientSender::SendToEach(const std::vector<WindowHandle>& to, const Pending& item,
                               std::vector<SendResult>* results, std::vector<std::uint32_t>* replies) {
  results->assign(to.size(), SendResult::kTimeout);  // skipped: it is known not to answer
  replies->assign(to.size(), 0);
  std::vector<WindowHandle> sent;
  std::vector<std::size_t> of;  // the index in to of each window sent to
  std::vector<bool> retried;
  const std::int64_t now = NowMillis();
  for (std::size_t i = 0; i < to.size(); ++i) {
    const auto marked = notAnswering_.find(to[i]);
    const bool bRetry = marked != notAnswering_.end();
    // A window marked at 100000 ms is skipped at 159999 and tried at 160000. Without a clock the
    // mark has no usable time, so the window stays skipped.
    if (bRetry && (clock_ == nullptr || now - marked->second < kNotAnsweringRetryMs)) continue;
    sent.push_back(to[i]);
    of.push_back(i);
    retried.push_back(bRetry);
  }
  if (sent.empty()) return;
  const std::int64_t started = NowMillis();
  // A send nested in this one adds its entries behind these and cuts them off again before it
  // returns. Positions from base therefore stay valid, where references could dangle once the
  // vector grows.
  const std::size_t base = inFlight_.size();
  for (WindowHandle window : sent) inFlight_.push_back({window, false});
  std::vector<SendResult> got;
  std::vector<std::uint32_t> gotReplies;
  if (sent.size() == 1) {
    got.assign(1, SendResult::kFailed);
    gotReplies.assign(1, 0);
    got[0] = windows_.SendCopyData(sent[0], item.sender, item.code, item.bytes, &gotReplies[0]);
  } else {
    windows_.SendCopyDataToEach(sent, item.sender, item.code, item.bytes, &got, &gotReplies);
  }
  std::vector<bool> heard(sent.size());
  // Copied out before the entries are removed, since NoteSendResult needs to know who was heard
  // from during the wait.
  for (std::size_t k = 0; k < sent.size(); ++k) heard[k] = inFlight_[base + k].bHeard;
  inFlight_.resize(base);
  for (std::size_t k = 0; k < sent.size(); ++k) {
    (*results)[of[k]] = got[k];
    if (got[k] == SendResult::kOk) (*replies)[of[k]] = gotReplies[k];
    NoteSendResult(sent[k], got[k], retried[k], heard[k], started);
  }
}

// A time-out sets or renews the mark, success or failure of a retry removes it, and a first send
// that fails outright leaves none.
void CClientSender::NoteSendResult(WindowHandle to, SendResult result, bool bRetry, bool bHeard,
                                   std::int64_t started) {
  if (bHeard) return;  // it sent a request meanwhile: alive, and already taken back
  const std::int64_t ended = NowMillis();
  if (result == SendResult::kTimeout) {
    // The time is that of the end of the wait, so the full interval follows it. A retry that times
    // out again renews the time without repeating the line.
    const bool bNew = notAnswering_.insert_or_assign(to, ended).second;
    if (bNew) {
      if (clock_ != nullptr) {
        Line("Client %08X did not answer within %lld ms: it is skipped until it sends a request or registers "
             "again, and tried again every %lld s",
             static_cast<unsigned>(to), static_cast<long long>(ended - started),
             static_cast<long long>(kNotAnsweringRetryMs / 1000));
      } else {
        Line("Client %08X did not answer: it is skipped until it sends a request or registers again",
             static_cast<unsigned>(to));
      }
    }
  } else if (bRetry) {
    // Answered, or gone (then every send fails at once and costs nothing).
    TakeBack(to, result == SendResult::kOk ? "it answered a retried message" : "sends to it now fail at once");
  }
}

void CClientSender::AdviseChain(const Pending& item) {
  std::vector<WindowHandle> recipients;  // a copy: a request may change the chain while we wait
  for (WindowHandle window : chain_) {
    if (window == 0 || (item.only != 0 && window != item.only)) continue;
    recipients.push_back(window);
  }
  std::vector<SendResult> results;
  std::vector<std::uint32_t> replies;
  SendToEach(recipients, item, &results, &replies);
  std::vector<WindowHandle> answeredZero;  // in chain order
  for (std::size_t i = 0; i < recipients.size(); ++i) {
    // Only a real reply counts: a send that timed out or failed has none.
    if (results[i] == SendResult::kOk && (replies[i] & 0xFFFFu) == 0 && rules_.bZeroAdviseReplyUnregisters) {
      answeredZero.push_back(recipients[i]);
    }
  }
  for (WindowHandle window : answeredZero) {
    // Looked up again because the window may have unregistered itself while the replies were
    // awaited.
    auto it = std::find(chain_.begin(), chain_.end(), window);
    if (it == chain_.end()) continue;
    chain_.erase(it);
    notAnswering_.erase(window);
    Line("Client %08X answered the status advise with 0: it is no longer registered", static_cast<unsigned>(window));
  }
}

std::uint32_t CClientSender::Send(const Pending& item) {
  std::uint32_t reply = 0;
  switch (item.kind) {
    case Kind::kUpload: {
      std::vector<WindowHandle> recipients;  // a copy: a request may change the chain while we wait
      for (WindowHandle window : chain_) {
        if (window != 0) recipients.push_back(window);
      }
      std::vector<SendResult> results;
      std::vector<std::uint32_t> replies;
      SendToEach(recipients, item, &results, &replies);
      return 0;
    }
    case Kind::kAdvise: {
      if (rules_.adviseTo == ClientSenderRules::AdviseTo::kChain) {
        AdviseChain(item);
        return 0;
      }
      // Looked up for each advise, so no handle is kept from one to the next. Marks apply here as
      // well: a GUI window that timed out is skipped until its retry is due.
      const WindowHandle gui = windows_.LookUpWindow(strings_.Get(hestara::string_ids::kGuiClass), std::nullopt);
      if (gui != 0) SendTo(gui, item, &reply);
      return 0;
    }
    case Kind::kAppData: {
      const WindowHandle comms = windows_.LookUpWindow(strings_.Get(hestara::string_ids::kMainWindowClass),
                                                     strings_.Get(hestara::string_ids::kCommsWindowTitle));
      if (comms == 0) return 0;
      // A window that does not answer has no reply: 0, as for a send that timed out.
      if (SendTo(comms, item, &reply) != SendResult::kOk) return 0;
      return reply;
    }
  }
  return 0;
}

}  // namespace bridge_common
