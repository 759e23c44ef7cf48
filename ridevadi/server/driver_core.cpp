#include "ridevadi/server/driver_core.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace ridevadi {
namespace {

using hestara::platform::DeviceClient;
using hestara::platform::DeviceControlResult;

std::string Hex2(std::uint8_t byte) {
  char text[4];
  std::snprintf(text, sizeof(text), "%02X", byte);
  return text;
}

std::string Hex8(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08x", value);
  return text;
}

}  // namespace

CDriverCore::CDriverCore(std::uint8_t bInterface, ILineOutput& line, INotifier& notifier,
                         std::function<std::int64_t()> nowMs, Trace trace, std::function<void()> deadlineNearer)
    : exchange_(bInterface),
      line_(line),
      notifier_(notifier),
      nowMs_(std::move(nowMs)),
      trace_(std::move(trace)),
      deadlineNearer_(std::move(deadlineNearer)) {}

// Seconds and milliseconds, padded with three fixed zeros to six decimals: 12345 ms gives
// "12.345000".
std::string CDriverCore::Stamp() const {
  const std::int64_t ms = nowMs_();
  char text[32];
  std::snprintf(text, sizeof(text), "%lld.%03lld000", static_cast<long long>(ms / 1000),
                static_cast<long long>(ms % 1000));
  return text;
}

void CDriverCore::TraceLine(std::string line) {
  if (trace_) lines_.push_back(std::move(line));
}

void CDriverCore::Finish() {
  const auto next = exchange_.NextDeadline();
  if (next && (!toldDeadline_ || *next < *toldDeadline_)) {
    toldDeadline_ = next;
    if (deadlineNearer_) deadlineNearer_();
  }
  for (const auto& line : lines_) trace_(line);
  lines_.clear();
}

// The caller holds mu_. The flags are read after the exchange has finished its step, so with
// iPosts 2 both trace lines show the same final values.
void CDriverCore::Apply(const ExchangeResult& result) {
  for (const auto& note : result.notes) TraceLine("# " + Stamp() + " " + note);
  for (int i = 0; i < result.iPosts; ++i) {
    const auto& d = exchange_.Data();
    const std::string flags = " (bTransmitFlags " + std::to_string(d.bTransmitFlags) + ", bReceivedFlags " +
                              std::to_string(d.bReceivedFlags) + ", bPos " + std::to_string(d.bPos) + ")";
    if (rcInfo_.hWnd != 0) {
      notifier_.Notify(rcInfo_.hWnd, rcInfo_.uiMessage);
      TraceLine("# " + Stamp() + " notified window " + Hex8(rcInfo_.hWnd) + flags);
    } else {
      TraceLine("# " + Stamp() + " no window registered, nothing notified" + flags);
    }
    // Watchers are served even when no window is registered.
    for (const auto& [client, watch] : watchers_) {
      if (watch.hWnd != 0) notifier_.Notify(watch.hWnd, watch.uiMessage);
    }
  }
  if (result.write) {
    // Kept for WriteDone, which traces the byte once it is written rather than when it is queued.
    writing_ = *result.write;
    line_.WriteByte(*result.write);
  }
}

void CDriverCore::OnOpen(DeviceClient client) {
  {
    std::lock_guard lock(mu_);
    watchers_[client] = {};
    Apply(exchange_.HandleOpened());
    TraceLine("# " + Stamp() + " handle " + std::to_string(client) + " opened");
    Finish();
  }
  line_.HandleOpened();
}

void CDriverCore::OnClose(DeviceClient client) {
  std::lock_guard lock(mu_);
  watchers_.erase(client);
  TraceLine("# " + Stamp() + " handle " + std::to_string(client) + " closed");
  Finish();
}

DeviceControlResult CDriverCore::OnControl(DeviceClient client, std::uint32_t code,
                                           std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
  std::lock_guard lock(mu_);
  const DeviceControlResult result = Control(client, code, input, output);
  Finish();
  return result;
}

DeviceControlResult CDriverCore::Control(DeviceClient client, std::uint32_t code, std::span<const std::uint8_t> input,
                                         std::span<std::uint8_t> output) {
  auto refuse = [&](const std::string& why) {
    TraceLine("# " + Stamp() + " handle " + std::to_string(client) + ": code " + std::to_string(code) +
              " refused: " + why);
    return DeviceControlResult{};
  };
  switch (code) {
    case hestara::kIoctlRegister:
    case kIoctlWatch: {
      if (input.size() != hestara::kRegisterCommsSize || !output.empty()) return refuse("wrong size");
      const auto info = hestara::UnpackRegisterComms(input);
      if (!info) return refuse("wrong size");
      if (code == kIoctlWatch) {
        watchers_[client] = *info;
      } else {
        rcInfo_ = *info;
        TraceLine("# " + Stamp() + " registered window " + Hex8(info->hWnd) + " message " + Hex8(info->uiMessage));
      }
      return {true, 0};
    }
    case hestara::kIoctlSendBytes: {
      if (input.empty() || input.size() > kMaxSendBytes || !output.empty()) return refuse("wrong size");
      if (!line_.LineUp()) return refuse("the line is away");
      const ExchangeResult r = exchange_.SendBytes(input, nowMs_());
      Apply(r);
      if (!r.bOk) return refuse("not accepted");
      return {true, 0};
    }
    case hestara::kIoctlReadBlock: {
      if (!input.empty() || output.size() != hestara::kDrvDataSize) return refuse("wrong size");
      const auto block = exchange_.ReadBlock();
      std::memcpy(output.data(), block.data(), block.size());
      return {true, static_cast<std::uint32_t>(block.size())};
    }
    case hestara::kIoctlWriteBlock: {
      if (input.size() != hestara::kDrvDataSize || !output.empty()) return refuse("wrong size");
      const ExchangeResult r = exchange_.WriteBlock(input, nowMs_());
      Apply(r);
      if (!r.bOk) return refuse("a flag value the bridge never sets");
      return {true, 0};
    }
    default:
      return refuse("unknown code");
  }
}

void CDriverCore::LineByte(std::uint8_t byte) {
  std::lock_guard lock(mu_);
  TraceLine(Stamp() + " IF " + Hex2(byte));
  Apply(exchange_.ByteReceived(byte, nowMs_()));
  Finish();
}

void CDriverCore::WriteDone() {
  std::lock_guard lock(mu_);
  if (writing_) TraceLine(Stamp() + " PC " + Hex2(*writing_));
  writing_.reset();
  Apply(exchange_.WriteCompleted(nowMs_()));
  Finish();
}

void CDriverCore::LineLost() {
  std::lock_guard lock(mu_);
  writing_.reset();
  Apply(exchange_.LineLost());
  Finish();
}

std::optional<std::int64_t> CDriverCore::Tick() {
  std::lock_guard lock(mu_);
  Apply(exchange_.Advance(nowMs_()));
  toldDeadline_ = exchange_.NextDeadline();  // the timer learns it from the result
  Finish();
  return toldDeadline_;
}

void CDriverCore::PostFailed(std::uint32_t window) {
  std::lock_guard lock(mu_);
  if (rcInfo_.hWnd == window && window != 0) {
    TraceLine("# " + Stamp() + " window " + Hex8(window) + " has gone: registration cleared");
    rcInfo_ = {};
  }
  for (auto& [client, watch] : watchers_) {
    if (watch.hWnd == window) watch = {};
  }
  Finish();
}

hestara::tagREGISTERCOMMS CDriverCore::Registration() const {
  std::lock_guard lock(mu_);
  return rcInfo_;
}

hestara::tagDRVDATA CDriverCore::Data() const {
  std::lock_guard lock(mu_);
  return exchange_.Data();
}

std::size_t CDriverCore::OpenHandles() const {
  std::lock_guard lock(mu_);
  return watchers_.size();
}

}  // namespace ridevadi
