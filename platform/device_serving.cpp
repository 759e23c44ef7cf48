#include "platform/device_serving.h"

#include <algorithm>

namespace hestara::platform {

namespace dw = posix::device_wire;

DeviceServing::DeviceServing(std::string name, IDeviceDriver& driver, TraceFunction trace)
    : name_(std::move(name)), driver_(driver), trace_(std::move(trace)), output_(kMaxDeviceOutput) {}

ServedHandle DeviceServing::Open() {
  ServedHandle handle;
  handle.client = ++nextClient_;
  driver_.OnOpen(handle.client);
  return handle;
}

void DeviceServing::Close(const ServedHandle& handle) { driver_.OnClose(handle.client); }

bool DeviceServing::Take(ServedHandle& handle, std::span<const std::uint8_t> bytes,
                         std::vector<std::uint8_t>& answers) {
  auto answer = [&](dw::Status status, std::span<const std::uint8_t> output) {
    const auto frame = dw::EncodeResult(status, output);
    answers.insert(answers.end(), frame.begin(), frame.end());
  };
  auto drop = [&](const std::string& why) {
    Trace(Named(handle) + ": frame dropped: " + why);
    answer(dw::Status::kMalformed, {});
    return false;
  };
  std::size_t off = 0;
  while (off < bytes.size()) {
    if (!handle.reader.Started()) handle.deadline = std::chrono::steady_clock::now() + kDeviceFrameTimeout;
    std::size_t used = 0;
    const auto state = handle.reader.Feed(bytes.subspan(off), &used);
    off += used;
    if (state == dw::FrameReader::State::kBad) return drop(handle.reader.error());
    if (state != dw::FrameReader::State::kComplete) continue;
    if (handle.reader.kind() == dw::kOpen) {
      answer(dw::Status::kOk, {});  // the handle is served
    } else {
      std::string error;
      const auto control = dw::DecodeControl(handle.reader.kind(), handle.reader.payload(), &error);
      if (!control) return drop(error);
      const auto out = std::span(output_.data(), control->outputSize);
      std::fill(out.begin(), out.end(), std::uint8_t{0});
      const DeviceControlResult result = driver_.OnControl(handle.client, control->code, control->input, out);
      const std::size_t count = result.ok ? std::min<std::size_t>(result.returned, out.size()) : 0;
      answer(result.ok ? dw::Status::kOk : dw::Status::kFailed, out.first(count));
    }
    handle.reader = dw::FrameReader();
  }
  return true;
}

bool DeviceServing::Overdue(const ServedHandle& handle, std::chrono::steady_clock::time_point now) const {
  if (!handle.reader.Started() || now < handle.deadline) return false;
  Trace(Named(handle) + ": frame dropped: not complete within " + std::to_string(kDeviceFrameTimeout.count()) +
        " ms");
  return true;
}

bool DeviceServing::TooManyWaiting(const ServedHandle& handle, std::size_t waiting) const {
  if (waiting <= kMaxDeviceAnswersWaiting) return false;
  Trace(Named(handle) + ": closed: its user does not take its answers (" + std::to_string(waiting) +
        " bytes wait, more than " + std::to_string(kMaxDeviceAnswersWaiting) + ")");
  return true;
}

void DeviceServing::ClosedByUser(const ServedHandle& handle) const {
  if (handle.reader.Started()) Trace(Named(handle) + ": closed in the middle of a frame");
}

void DeviceServing::AtLimit(const std::string& limit, const std::string& what) {
  if (atLimit_) return;
  atLimit_ = true;
  Trace("device " + name_ + ": at the " + limit + " limit: " + what);
}

void DeviceServing::Freed(const std::string& what) {
  if (!atLimit_) return;
  atLimit_ = false;
  Trace("device " + name_ + ": " + what);
}

std::string DeviceServing::Named(const ServedHandle& handle) const {
  return "device " + name_ + ": handle " + std::to_string(handle.client);
}

}  // namespace hestara::platform
