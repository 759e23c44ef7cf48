// Windows draws the program's own windows and serves no page (ui_address.h).
#include "platform/ui_address.h"

namespace hestara::platform {

UiAddressRead ReadUiAddress(const std::string& directory, std::string_view programName) {
  UiAddressRead read;
  read.path = directory + "/" + UiAddressFileName(programName);
  read.fault = UiAddressFault::kUnsupported;
  read.why = "the bridges show their own windows on Windows and serve no page";
  return read;
}

bool UiPageAnswers(const UiAddressParts&, int, std::string* why) {
  if (why) *why = "no page on Windows";
  return false;
}

}  // namespace hestara::platform
