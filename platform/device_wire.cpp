#include "platform/device_wire.h"

#include "platform/devices.h"

namespace hestara::platform::posix::device_wire {
namespace {

using frame::Get32;
using frame::Put32;

std::vector<std::uint8_t> Frame(std::uint32_t kind, std::size_t payloadSize) {
  return frame::Begin(kMagic, kind, payloadSize);
}

}  // namespace

std::optional<std::uint32_t> KindLimit(std::uint32_t kind) {
  if (kind == kControl) return 8 + kMaxDeviceInput;
  if (kind == kResult) return 8 + kMaxDeviceOutput;
  if (kind == kOpen) return 0;
  return std::nullopt;
}

std::uint32_t MaxPayload(std::uint32_t kind) { return KindLimit(kind).value_or(0); }

std::vector<std::uint8_t> EncodeControl(std::uint32_t code, std::span<const std::uint8_t> input,
                                        std::uint32_t outputSize) {
  auto out = Frame(kControl, 8 + input.size());
  Put32(out, code);
  Put32(out, outputSize);
  out.insert(out.end(), input.begin(), input.end());
  return out;
}

std::vector<std::uint8_t> EncodeOpen() { return Frame(kOpen, 0); }

std::vector<std::uint8_t> EncodeResult(Status status, std::span<const std::uint8_t> output) {
  auto out = Frame(kResult, 8 + output.size());
  Put32(out, static_cast<std::uint32_t>(status));
  Put32(out, static_cast<std::uint32_t>(output.size()));
  out.insert(out.end(), output.begin(), output.end());
  return out;
}

std::optional<Control> DecodeControl(std::uint32_t kind, std::span<const std::uint8_t> payload, std::string* error) {
  auto fail = [&](const char* why) -> std::optional<Control> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (kind != kControl) return fail("not a control frame");
  // Get32 does not check bounds, so both numbers must be present first. Exactly 8 bytes is valid
  // and means empty input.
  if (payload.size() < 8) return fail("short control frame");
  Control c;
  c.code = Get32(payload, 0);
  c.outputSize = Get32(payload, 4);
  if (c.outputSize > kMaxDeviceOutput) return fail("output size above the limit");
  c.input.assign(payload.begin() + 8, payload.end());
  return c;
}

std::optional<Result> DecodeResult(std::uint32_t kind, std::span<const std::uint8_t> payload, std::size_t maxOutput) {
  if (kind != kResult || payload.size() < 8) return std::nullopt;
  const std::uint32_t status = Get32(payload, 0);
  const std::uint32_t count = Get32(payload, 4);
  if (status != 0 && status != 1 && status != 3 && status != 4) return std::nullopt;
  if (count != payload.size() - 8 || count > maxOutput) return std::nullopt;
  Result r;
  r.status = static_cast<Status>(status);
  r.output.assign(payload.begin() + 8, payload.end());
  return r;
}

}  // namespace hestara::platform::posix::device_wire
