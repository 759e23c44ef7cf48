#include "hestara/protocol/copy_data_text.h"

#include <algorithm>

namespace hestara {

std::span<const std::uint8_t> PayloadOf(const CopyDataRecord& cds) {
  if (cds.lpData == nullptr) return {};
  return {cds.lpData, cds.cbData};
}

std::string CommandTextOf(const CopyDataRecord& cds, std::size_t maxChars) {
  const auto payload = PayloadOf(cds);
  const std::size_t limit = std::min(maxChars, payload.size());
  std::string text;
  for (std::size_t i = 0; i < limit && payload[i] != 0; ++i) text.push_back(static_cast<char>(payload[i]));
  return text;
}

std::size_t SerialBridgeTextLimit(std::uint32_t cbData, std::size_t capacity) {
  const std::uint32_t counted = cbData & 0xFFFFu;
  return std::min<std::size_t>(counted == 0 ? 0 : counted - 1, capacity);
}

std::size_t DriverBridgeTextLimit(std::uint32_t cbData) {
  const std::size_t counted = cbData == 0 ? 0 : static_cast<std::size_t>(cbData) - 1;
  return std::min<std::size_t>(counted, cbData & 0xFFFFu);
}

}  // namespace hestara
