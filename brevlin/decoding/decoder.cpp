#include "brevlin/decoding/decoder.h"

#include <algorithm>
#include <array>

#include "brevlin/queue/transmit_queue.h"
#include "brevlin/string_ids.h"
#include "hestara/protocol/codes.h"
#include "platform/settings_helpers.h"

namespace brevlin {

// This bridge's side of the walk.
class Decoder::Steps final : public hestara::IUploadDecoding {
 public:
  explicit Steps(const DecoderServices& s) : s_(s) {}

  void TimeStamp(std::uint8_t entryType, std::span<const std::uint8_t> bytes) override {
    s_.eventLog.TimeStamp(entryType, bytes);
  }
  bool RunMacro(const std::string& section, const std::uint8_t* lpbData) override {
    return s_.macros.ReadMacro(section, kMacroFromPowerLine, lpbData) != 0;
  }
  void MacroReceived() override { s_.screen.HandleOutput(ids::kMacroReceived); }
  void AddressReceived(const hestara::UploadItem& item) override { s_.queue.NoteReceivedAddress(item.Byte()); }
  void FunctionReceived(const hestara::UploadItem& item) override {
    const unsigned f = item.LowNibble();
    const unsigned h = item.HouseCode();
    // The status table takes the function as a queued message: the header, then its bytes.
    std::array<std::uint8_t, 5> message{f == hestara::kFnExtendedCode ? hestara::kExtendedHeader
                                                                       : hestara::kFunctionHeader};
    std::copy(item.bytes.begin(), item.bytes.end(), message.begin() + 1);
    const std::size_t length = f == hestara::kFnExtendedCode ? 5 : 2;
    const std::uint8_t level = (f == hestara::kFnDim || f == hestara::kFnBright) ? item.bytes[1] : 0;
    if (f == hestara::kFnAllUnitsOff || f == hestara::kFnAllLightsOn) {
      s_.status.UpdateStatus(std::span(message.data(), length), level, 0xFFFF);
      s_.queue.ClearAddressMask(h);
    } else {
      s_.status.UpdateStatus(std::span(message.data(), length), level, s_.queue.AddressMask(h));
    }
    s_.queue.NoteReceivedFunction(h);
  }
  void AnswerHail() override {
    // The bridge's own house: the "Housecode" setting; anything but A..P answers on house M.
    const std::string house = hestara::platform::Get(s_.settings, s_.strings, "Housecode", "A");
    const unsigned k = hestara::FindLetterCode(house.empty() ? '\0' : house[0]);
    const std::uint8_t message[] = {hestara::kFunctionHeader, static_cast<std::uint8_t>((k * 16 + 9) & 0xFF)};
    s_.queue.QueueMessage(message, kTypeStandard, 0);
  }
  void PassHailAcknowledge(unsigned houseCode) override {
    const std::uint32_t bit = 1U << (hestara::kLetterOrder[houseCode] - 'A');
    const auto window = s_.windows.LookUpWindow(std::nullopt, s_.strings.Get(ids::kHousecodeTest));
    if (window != 0) s_.windows.PostCommand(window, kHailAcknowledgeNotice, bit);
  }
  void Line(std::string_view text) override { s_.screen.HandleOutputText(text); }

 private:
  const DecoderServices& s_;
};

void Decoder::DecodeData(std::span<const std::uint8_t> buffer) {
  if (buffer.empty()) return;
  const std::size_t size = std::min<std::size_t>(buffer.size(), static_cast<std::size_t>(buffer[0]) + 1);
  const std::span<const std::uint8_t> upload = buffer.first(size);
  s_.clients.PostRxBuffer(upload);
  const std::uint8_t count = upload[0];
  const std::uint8_t mask = upload.size() > 1 ? upload[1] : 0;
  s_.screen.DisplayBinData(ids::kBytes, std::span<const std::uint8_t>(&count, 1));
  s_.screen.DisplayBinData(ids::kBitmap, std::span<const std::uint8_t>(&mask, 1));
  Steps steps(s_);
  hestara::DecodeUploadItems(upload, hestara::kUploadLineFormats, history_, steps);
}

}  // namespace brevlin
