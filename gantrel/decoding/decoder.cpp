/*
 * Takes one upload from the interface, shows its raw bytes to the clients and the log, then has
 * DecodeUploadItems walk its items. The walk calls back into Steps, which hands each item to the
 * status table, macro runner, event sink, log, queue or windows. The bFunction flags and the
 * history outlive the call, so an upload continues where the one before it stopped.
 */
#include "gantrel/decoding/decoder.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "hestara/language/command_line.h"
#include "hestara/language/upload_decoding.h"
#include "gantrel/string_ids.h"
#include "hestara/levels/dim_levels.h"
#include "hestara/protocol/codes.h"
#include "hestara/protocol/command.h"
#include "hestara/protocol/debug_check.h"

namespace gantrel {

// The serial bridge's side of the walk.
class Decoder::Steps final : public hestara::IUploadDecoding {
 public:
  Steps(const DecoderServices& s, std::array<int, 16>& bFunction) : s_(s), bFunction_(bFunction) {}

  void TimeStamp(std::uint8_t entryType, std::span<const std::uint8_t> bytes) override {
    s_.events.TimeStamp(entryType, bytes.data(), static_cast<std::uint8_t>(bytes.size()));
  }
  bool RunMacro(const std::string& section, const std::uint8_t* lpbData) override {
    return s_.macros.ReadMacro(section.c_str(), kMacroFromPowerLine, lpbData, s_.requests) != 0;
  }
  void MacroReceived() override { s_.log.HandleOutput(ids::kMacroReceived); }
  void AddressReceived(const hestara::UploadItem& item) override {
    const unsigned h = item.HouseCode();
    // The flag tells the table that a function has come since this house's last address. With A1,
    // A2, On, A3 it is true for A3 but false for A2, because each address clears it and
    // FunctionReceived sets it again.
    s_.status.AddressUnit(h, item.LowNibble(), bFunction_[h] == 1);
    bFunction_[h] = 0;
  }
  void FunctionReceived(const hestara::UploadItem& item) override {
    const unsigned f = item.LowNibble();
    if (f == hestara::kFnAllUnitsOff || f == hestara::kFnAllLightsOn) {
      s_.status.UpdateStatusAllUnits(item.bytes.data());
    } else if (const auto query = s_.status.UpdateStatus(item.bytes.data())) {
      // A local string, because the translator takes a writable char buffer.
      std::string text = QueryText(*query);
      s_.translator.TranslateCommandLine(text.data(), 0, 0, nullptr, s_.requests);
    }
    bFunction_[item.HouseCode()] = 1;
  }
  void AnswerHail() override {
    // The bridge's own house: the "Housecode" setting; anything but A..P
    // answers on house M (code 0).
    const std::string house = s_.settings.GetSetting("Housecode", "A");
    const unsigned k = hestara::FindLetterCode(house.empty() ? '\0' : house[0]);
    auto record = std::make_unique<hestara::CPortCommand>();
    // The house code fills the high nibble and 9 the low one: code 0 gives 0x09, code 6 gives
    // 0x69.
    record->BuildHailAck(static_cast<std::uint8_t>((k * 16 + 9) & 0xFF));
    s_.queue.QueueAtFront(std::move(record));
  }
  void PassHailAcknowledge(unsigned houseCode) override {
    // Bit 0 stands for house A and bit 15 for P, so code 0 (house M) gives bit 12.
    const std::uint32_t bit = 1U << (hestara::kLetterOrder[houseCode] - 'A');
    const std::string title(s_.strings.Get(ids::kHousecodeTest));
    auto& windows = s_.windows;
    // The title and bit are captured by value, so the task needs none of this call's locals.
    // Without a matching window the notice is dropped.
    windows.Post([&windows, title, bit] {
      if (auto w = windows.LookUpWindow(std::nullopt, title)) windows.PostCommand(w, kHailAcknowledgeNotice, bit);
    });
  }
  void Line(std::string_view text) override { s_.log.HandleOutput(text); }

 private:
  const DecoderServices& s_;
  std::array<int, 16>& bFunction_;
};

// Member order matters: the texts are read through s_, and formats_ keeps pointers into
// formatTexts_, which must therefore never change afterwards.
Decoder::Decoder(const DecoderServices& services)
    : s_(services),
      // The formats are the program's own string-table entries.
      formatTexts_{std::string(s_.strings.Get(ids::kItemAddress)), std::string(s_.strings.Get(ids::kItemFunction)),
                   std::string(s_.strings.Get(ids::kLevel)), std::string(s_.strings.Get(ids::kExtendedItem)),
                   std::string(s_.strings.Get(ids::kItemPresetDim))},
      formats_{formatTexts_[0].c_str(), formatTexts_[1].c_str(), formatTexts_[2].c_str(), formatTexts_[3].c_str(),
               formatTexts_[4].c_str()} {}

void Decoder::ParseCode(const std::uint8_t* buffer) {
  if (buffer == nullptr) return;
  // Zero-filled, so work[1] can be shown even when the count is 0. The largest upload, 255 plus
  // its count byte, fits.
  std::array<std::uint8_t, kWorkBufferSize> work{};
  const int n = buffer[0];
  std::copy_n(buffer, n + 1, work.begin());
  hestara::DebugTrace("ParseCode is called\n");

  s_.clients.PostRxBuffer(work.data());
  s_.log.DisplayBinData(ids::kBytes, &work[0], 1);
  s_.log.DisplayBinData(ids::kBitmap, &work[1], 1);

  Steps steps(s_, bFunction);
  const auto upload = std::span<const std::uint8_t>(work.data(), static_cast<std::size_t>(n) + 1);
  if (hestara::DecodeUploadItems(upload, formats_, history_, steps)) s_.log.HandleOutput(" ");
}

}  // namespace gantrel
