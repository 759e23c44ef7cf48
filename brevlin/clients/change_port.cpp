// The older bridge's port change: the driver takes its port from
// "COM_Index"; the bridge writes the index and reopens the comms device.
#include "brevlin/clients/client_requests.h"

#include "brevlin/string_ids.h"
#include "hestara/language/command_text.h"

namespace brevlin {

int CClientRequests::ChangePort(std::optional<std::string_view> pszPortIndex, std::uint32_t cbSize) {
  if (pszPortIndex && cbSize != 0) {
    const std::uint8_t index = hestara::ReadLeadingHexByte(*pszPortIndex);
    if (index == 0) return 0;
    const std::string_view key = s_.strings.Get(ids::kSettingsKey);
    const std::string_view name = s_.strings.Get(ids::kComIndex);
    if (!s_.settings.GetDword(key, name)) return 0;  // it must exist
    if (!s_.settings.SetDword(key, name, index)) return 0;
  }
  return s_.link.ReopenCommsDevice() ? 1 : 0;
}

}  // namespace brevlin
