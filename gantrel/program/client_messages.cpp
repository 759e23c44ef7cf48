#include "gantrel/program/client_messages.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

namespace gantrel {

using hestara::platform::WindowHandle;

namespace {
constexpr int kGuiClass = 4157;      // "ZorvGUIClass"
constexpr int kBridgeClass = 4158;   // "ZorvClass"
constexpr int kCommsTitle = 4161;    // "Hestara(TM) Communications"
}  // namespace

CClientMessages::CClientMessages(hestara::platform::IWindowSystem& windows, const hestara::StringTable& strings)
    : windows_(windows),
      strings_(strings),
      mainThread_(std::this_thread::get_id()),
      queue_(std::make_shared<Queue>()) {}

CClientMessages::~CClientMessages() = default;

void CClientMessages::AddWindowToChain(WindowHandle window) {
  if (std::find(chain_.begin(), chain_.end(), window) != chain_.end()) return;
  chain_.push_back(window);
}

int CClientMessages::RemoveWindowFromChain(WindowHandle window) {
  auto it = std::find(chain_.begin(), chain_.end(), window);
  if (it != chain_.end()) chain_.erase(it);
  return 1;
}

int CClientMessages::PostRxBuffer(const std::uint8_t* pbBuffer) {
  if (pbBuffer == nullptr) return 1;
  const std::size_t size = static_cast<std::size_t>(pbBuffer[0]) + 1;
  Deliver({Kind::kUpload, mainWindow_, kCodeUpload, std::vector<std::uint8_t>(pbBuffer, pbBuffer + size)});
  return 1;
}

int CClientMessages::AdviseWindows(WindowHandle sender, const std::uint8_t* pbStatus) {
  if (pbStatus == nullptr) return 1;
  Deliver({Kind::kAdvise, sender, kCodeStatusAdvise, std::vector<std::uint8_t>(pbStatus, pbStatus + kMaxHandOver)});
  return 1;
}

std::uint32_t CClientMessages::SendAppData(std::uint32_t uiID, const std::uint8_t* pbData, std::uint32_t uiSize) {
  // A notice never carries more than a hand-over can hold.
  const std::size_t size = pbData == nullptr ? 0 : std::min<std::size_t>(uiSize, kMaxHandOver);
  std::vector<std::uint8_t> bytes;
  if (size != 0) bytes.assign(pbData, pbData + size);
  return Deliver({Kind::kAppData, mainWindow_, (uiID << 16) + kCodeAppDataLow, std::move(bytes)});
}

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
        queue_->bDraining = false;
        return;
      }
      item = std::move(queue_->items.front());
      queue_->items.pop_front();
    }
    Send(item);
  }
}

std::uint32_t CClientMessages::Send(const Pending& item) {
  std::uint32_t reply = 0;
  switch (item.kind) {
    case Kind::kUpload: {
      const auto chain = chain_;  // a request may change the chain while we wait
      for (WindowHandle window : chain) {
        if (window == 0) continue;
        windows_.SendCopyData(window, item.sender, item.code, item.bytes, &reply);
      }
      return 0;
    }
    case Kind::kAdvise: {
      const WindowHandle gui = windows_.FindWindow(strings_.Get(kGuiClass), std::nullopt);
      if (gui != 0) windows_.SendCopyData(gui, item.sender, item.code, item.bytes, &reply);
      return 0;
    }
    case Kind::kAppData: {
      const WindowHandle comms = windows_.FindWindow(strings_.Get(kBridgeClass), strings_.Get(kCommsTitle));
      if (comms == 0) return 0;
      if (windows_.SendCopyData(comms, item.sender, item.code, item.bytes, &reply) !=
          hestara::platform::SendResult::kOk) {
        return 0;
      }
      return reply;
    }
  }
  return 0;
}

}  // namespace gantrel
