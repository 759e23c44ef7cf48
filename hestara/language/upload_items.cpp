/*
 * Walks the data bytes of an upload once and groups each function byte with the bytes it carries,
 * so that these never become items of their own.
 */
#include "hestara/language/upload_items.h"

#include "hestara/protocol/codes.h"

namespace hestara {

std::vector<UploadItem> UploadItems(std::span<const std::uint8_t> upload) {
  std::vector<UploadItem> items;
  if (upload.empty()) return items;
  const int n = upload[0];
  auto at = [&](int index) -> std::uint8_t {
    return index >= 0 && index <= n && static_cast<std::size_t>(index) < upload.size() ? upload[index] : 0;
  };
  const std::uint8_t mask = at(1);
  for (int i = 0; i < n - 1; ++i) {
    UploadItem item;
    item.item = i + 1;
    item.function = i < 8 && ((mask >> i) & 1U) != 0;
    for (int k = 0; k < 4; ++k) item.bytes[k] = at(2 + i + k);
    if (item.function) {
      const unsigned f = item.LowNibble();
      if (f == kFnDim || f == kFnBright) item.extra = 1;
      if (f == kFnExtendedCode) item.extra = 3;
    }
    // Together with the loop's ++i this steps past the carried bytes: a Dim at i = 1 continues at
    // i = 3, as item 4.
    i += item.extra;
    items.push_back(item);
  }
  return items;
}

}  // namespace hestara
