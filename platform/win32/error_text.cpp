/*
 * Turns a Windows error code into the system's text for it, cut free of the trailing line break,
 * or into "error <code>" when there is no text.
 */
#include "platform/win32/win32_api.h"

namespace hestara::platform::win32 {

std::string ErrorText(DWORD code) {
  char buffer[512] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer,
                                 sizeof buffer, nullptr);
  std::string text(buffer, n);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (text.empty()) text = "error " + std::to_string(code);
  return text;
}

}  // namespace hestara::platform::win32
