// The run-time change of the COM port (client request 4112).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "gantrel/program/msg_interface.h"
#include "gantrel/string_ids.h"
#include "hestara/language/command_text.h"

namespace gantrel {

namespace {
constexpr std::size_t kNumberStart = 5;  // the port's number begins at the sixth character

// The text up to its first zero byte (the request's bytes need not end in one).
std::string Terminated(std::string_view text) {
  const auto zero = text.find('\0');
  return std::string(text.substr(0, zero));
}

// Decimal value as the C library reads one: blanks, a sign, digits; 0 when
// the text does not start with a number. Values beyond int are clamped.
int DecimalValue(const std::string& text) {
  const long value = std::strtol(text.c_str(), nullptr, 10);
  if (value > 0x7FFFFFFFL) return 0x7FFFFFFF;
  if (value < -0x7FFFFFFFL) return -0x7FFFFFFF;
  return static_cast<int>(value);
}

std::string Format(std::string_view format, int n) {
  // The one "%d" of the text ids::kNotValidPort.
  std::string text(format);
  const auto at = text.find("%d");
  if (at != std::string::npos) text.replace(at, 2, std::to_string(n));
  return text;
}
}  // namespace

int CMsgInterface::ChangePort(std::string_view portText, std::uint32_t cbData) {
  const std::string text = Terminated(portText);
  const std::string number = text.size() > kNumberStart ? text.substr(kNumberStart) : std::string();
  auto box = [&](StringId caption, const std::string& message) { platform_.boxes.ShowMessageBox(strings_.Get(caption), message); };

  // 1.-3. The port by its decimal reading.
  const int n = DecimalValue(number);
  if (!factory_.PortTable().IsValidPort(n)) {
    box(ids::kError, Format(strings_.Get(ids::kNotValidPort), n));
    return 0;
  }
  if (n == iPort_) return 1;

  // 4. The change is under way until the end.
  bChangingPort_ = true;
  int result = 1;
  if (cbData != 0) {
    const std::uint8_t k = hestara::ReadLeadingHexByte(text);
    if (k == 0) {
      result = 0;
    } else {
      const std::string device = "COM" + number;
      // 8. Test the device: it must open and be an RS-232 line.
      hestara::platform::SerialOpenError error = hestara::platform::SerialOpenError::kNone;
      bool accepted = false;
      if (auto port = platform_.serial.Open(device, &error)) {
        accepted = port->IsRs232();
        if (!accepted) error = hestara::platform::SerialOpenError::kOther;
      }
      if (!accepted) {
        std::string message;
        if (error == hestara::platform::SerialOpenError::kNotFound) {
          message = Text(ids::kPortInvalidStart) + device + Text(ids::kPortInvalidEnd);
        } else if (error == hestara::platform::SerialOpenError::kLocked) {
          message = Text(ids::kPortLocked);
        } else {
          message = Text(ids::kPortUnobtainable);
        }
        box(ids::kPortChangeCaption, message);
        result = 0;
      } else {
        // 10. Written and switched unless "COM_Index" already holds it.
        const auto current = settings_.ReadComIndex();
        if (!current || *current != k) {
          if (!settings_.WriteComIndex(k)) {
            result = 0;
          } else {
            settings_.WriteComPort(number);
            if (!link_ || link_->ReopenPort(device) < 0) {
              box(ids::kError, Text(ids::kPortNotChanged));
              result = 0;
            } else {
              PortOpened(n);
            }
          }
        }
      }
    }
  }
  bChangingPort_ = false;
  return result;
}

}  // namespace gantrel
