// The older bridge's macros: the macro file with the RV20T's rules and the
// "Suspend" key, the decoding of uploads, the replay of the interface's own
// macros, the memory download and the RV20T's instant macro.
#include <cstdio>

#include "brevlin/language/translator.h"
#include "brevlin/queue/transmit_queue.h"
#include "brevlin/string_ids.h"
#include "hestara/formats/macro_file.h"
#include "hestara/formats/memory_image.h"
#include "hestara/language/command_line.h"
#include "hestara/language/upload_items.h"
#include "hestara/levels/dim_levels.h"
#include "hestara/protocol/codes.h"
#include "hestara/protocol/driver_data.h"
#include "hestara/protocol/little_endian.h"
#include "platform/settings_helpers.h"

namespace brevlin {

namespace {

constexpr std::uint8_t kSectionTypeDownload = 0;  // the section's lines are sent
template <typename... Args>
std::string Text(const char* format, Args... args) {
  char text[256];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int n = std::snprintf(text, sizeof text, format, args...);
#pragma GCC diagnostic pop
  // Output longer than the buffer is cut to 255 characters, and a formatting error gives an empty
  // string.
  return n < 0 ? std::string() : std::string(text);
}

hestara::ProfileReader ReadProfile(hestara::platform::IFileSystem& files, const std::optional<std::string>& path) {
  // A missing path or unreadable file gives a default reader, so callers handle it like a profile
  // without the section and need no error branch.
  if (!path) return {};
  const auto bytes = files.ReadAll(*path, hestara::kMaxMacroFileBytes);
  if (!bytes) return {};
  return hestara::ProfileReader(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

}  // namespace

// Runs one section of the macro file line by line through TranslateCommandLine. Returns 1 once the
// section has a line to go through, even if suspension skips them all, and 0 when it is absent,
// not allowed for this source or nested too deep. DecodeData relies on this result to decide
// whether to stop decoding.
int CBrevlinTranslator::ReadMacro(std::string_view name, char chSource, const std::uint8_t* lpbData) {
  const std::string section(name);
  const hestara::ProfileReader profile = ReadProfile(s_.files, LocalPath(hestara::kMacroFileName));
  const hestara::MacroSection macro = hestara::ReadMacroSection(profile, section);
  // A trigger runs only download-type sections, but any section with an RV20T.
  if (chSource != kMacroFromClient && !macro.downloadType && !IsRV20T()) return 0;
  if (macro.lines.empty()) return 0;
  // nesting_ counts the runs still open, so a section that leads back to itself ends here instead
  // of recursing without limit.
  if (nesting_ >= hestara::kMaxMacroNesting) {
    s_.screen.HandleOutputText(std::string(hestara::kMacroNestedTooDeep) + section.substr(0, 64));
    return 0;
  }
  // Lines of a client's macro are sent; a triggered section's by its type.
  const std::uint8_t chType =
      chSource == kMacroFromClient || macro.downloadType ? kSectionTypeDownload : kTypeRecordOnly;
  // Only an on or off trigger passes its function byte. It is logged here because DecodeData
  // returns right after a macro has run and never reaches its own time stamp; when this method
  // returns 0, it has not logged, so DecodeData does.
  if (lpbData != nullptr) s_.eventLog.TimeStamp(kEntryFunction, std::span<const std::uint8_t>(lpbData, 1));
  // Checked once before the loop, so changing the "Suspend" key while the section runs does not
  // affect this run.
  const bool suspended = CheckPending(section) == 1;

  const std::int32_t remembered = s_.bMonitor;
  // Monitoring is off while a client's macro or a record-only section runs; a triggered download
  // section leaves the flag alone.
  if (chSource == kMacroFromClient || !macro.downloadType) s_.bMonitor = 0;
  int result = 0;
  ++nesting_;
  for (const auto& line : macro.lines) {
    result = 1;
    if (suspended && !hestara::RunsWhileSuspended(line)) continue;
    TranslateCommandLine(line, chType, false, section.c_str());
  }
  --nesting_;
  // Set the flag back unless a client set it meanwhile.
  if (s_.bMonitor == 0) {
    // With 1 remembered and the flag still 0 after the loop, 1 is put back and the gateway is
    // told. A nonzero value found here was set during the run and is left as it is.
    s_.bMonitor = remembered;
    if (remembered == 1) NotifyGateway();
  }
  return result;
}

int CBrevlinTranslator::CheckPending(std::string_view pszMacTag) {
  // The file is read afresh on each call, so an edited "Suspend" key takes effect at the next run.
  const hestara::ProfileReader profile = ReadProfile(s_.files, LocalPath(hestara::kMacroFileName));
  return hestara::MacroSectionSuspended(profile, pszMacTag) ? 1 : 0;
}

void CBrevlinTranslator::NotifyGateway() {
  const auto window = s_.windows.LookUpWindow(std::nullopt, s_.strings.Get(ids::kGatewayTitle));
  if (window != 0) s_.windows.PostCommand(window, kGatewayNotice, 0);
}

// Decodes one upload item by item, updating the address masks, status table, event log and screen,
// and starts macros on the way. Addresses and functions may come in different uploads, so the last
// address lives in szHistoryBuffer_ and chLastHC_, which outlast the call.
void CBrevlinTranslator::DecodeData(std::span<const std::uint8_t> buffer) {
  if (buffer.empty()) return;
  // The first byte counts the bytes after it, so anything beyond is ignored: a count of 3 in an
  // 8-byte buffer keeps 4 bytes. A buffer shorter than its count is kept whole.
  const std::size_t size = std::min<std::size_t>(buffer.size(), static_cast<std::size_t>(buffer[0]) + 1);
  const std::span<const std::uint8_t> upload = buffer.first(size);
  // Clients get the raw upload before decoding, so a macro that ends the loop early does not keep
  // it from them.
  s_.clients.PostRxBuffer(upload);
  const std::uint8_t count = upload[0];
  const std::uint8_t mask = upload.size() > 1 ? upload[1] : 0;
  s_.screen.DisplayBinData(ids::kBytes, std::span<const std::uint8_t>(&count, 1));
  s_.screen.DisplayBinData(ids::kBitmap, std::span<const std::uint8_t>(&mask, 1));

  for (const auto& entry : hestara::UploadItems(upload)) {
    const std::uint8_t b = entry.Byte();
    const unsigned h = entry.HouseCode();
    const char letter = hestara::kLetterOrder[h];
    std::string line;
    if (!entry.function) {
      s_.eventLog.TimeStamp(kEntryAddress, std::span<const std::uint8_t>(&b, 1));
      const int unit = hestara::kUnitOfCode[b & 0x0F];
      char history[8];
      std::snprintf(history, sizeof history, "%c%d", letter, unit);
      // Letter and unit, such as "A1", form both the trigger name for the address alone and the
      // first half of the trigger built for a later on or off.
      szHistoryBuffer_ = history;
      if (ReadMacro(szHistoryBuffer_, kMacroFromPowerLine, nullptr) != 0) {
        s_.screen.HandleOutput(ids::kMacroReceived);
        // Once a macro has run, the rest of the upload is not decoded, and this address is neither
        // noted in the queue nor kept in chLastHC_.
        return;
      }
      line = Text(hestara::kUploadLineFormats.address, entry.item, letter, unit);
      s_.queue.NoteReceivedAddress(b);
      // The whole byte is kept; the preset dim case takes the house from its upper four bits.
      chLastHC_ = b;
    } else {
      const unsigned f = entry.LowNibble();
      const std::string name(hestara::FunctionName(f));
      line = Text(hestara::kUploadLineFormats.function, entry.item, letter, name.c_str());
      // The status table takes the function as a queued message: the header, then its bytes.
      std::array<std::uint8_t, 5> message{f == hestara::kFnExtendedCode ? hestara::kExtendedHeader
                                                                         : hestara::kFunctionHeader};
      std::copy(entry.bytes.begin(), entry.bytes.end(), message.begin() + 1);
      // An extended code passes the header and all four bytes. Other functions pass the header and
      // the function byte only, since a dim or bright amount travels separately as level.
      const std::size_t length = f == hestara::kFnExtendedCode ? 5 : 2;
      const std::uint8_t level = (f == hestara::kFnDim || f == hestara::kFnBright) ? entry.bytes[1] : 0;
      // These two functions reach the whole house whatever was addressed, so all 16 unit bits are
      // set and the collected addresses are dropped. Other functions apply to the units in the
      // house's address mask.
      if (f == hestara::kFnAllUnitsOff || f == hestara::kFnAllLightsOn) {
        s_.status.UpdateStatus(std::span(message.data(), length), level, 0xFFFF);
        s_.queue.ClearAddressMask(h);
      } else {
        s_.status.UpdateStatus(std::span(message.data(), length), level, s_.queue.AddressMask(h));
      }
      s_.queue.NoteReceivedFunction(h);
      if (f == hestara::kFnOn || f == hestara::kFnOff) {
        // The last address, a space and the function name make the section name, so "A1" is
        // followed by the name of on or off. No other function can start a macro from here.
        const std::string trigger = szHistoryBuffer_ + " " + name;
        if (ReadMacro(trigger, kMacroFromPowerLine, &b) != 0) {
          s_.screen.HandleOutput(ids::kMacroReceived);
          return;
        }
      }
      const auto bytes = std::span<const std::uint8_t>(entry.bytes);
      switch (f) {
        case hestara::kFnDim:
        case hestara::kFnBright:
          s_.eventLog.TimeStamp(kEntryFunction, bytes.first(2));
          line += Text(hestara::kUploadLineFormats.level, hestara::AmountToPercent(entry.bytes[1]));
          break;
        case hestara::kFnExtendedCode:
          s_.eventLog.TimeStamp(kEntryFunction, bytes.first(4));
          line += Text(hestara::kUploadLineFormats.extended, static_cast<int>(hestara::kUnitOfCode[entry.bytes[1] & 0x0F]),
                         static_cast<unsigned>(entry.bytes[2]), static_cast<unsigned>(entry.bytes[3]));
          break;
        case hestara::kFnHailRequest:
          s_.eventLog.TimeStamp(kEntryFunction, bytes.first(1));
          AnswerHail();
          break;
        case hestara::kFnHailAcknowledge:
          s_.eventLog.TimeStamp(kEntryFunction, bytes.first(1));
          PassHailAcknowledge(h);
          break;
        case hestara::kFnPresetDim0:
        case hestara::kFnPresetDim1:
          s_.eventLog.TimeStamp(kEntryFunction, bytes.first(1));
          // The line is replaced rather than extended: the level is worked out from the function
          // byte itself, so the house letter has to come from the last address byte.
          line = Text(hestara::kUploadLineFormats.presetDim, entry.item, hestara::kLetterOrder[chLastHC_ >> 4], name.c_str(),
                        hestara::PresetDimLevel(b));
          break;
        default:
          s_.eventLog.TimeStamp(kEntryFunction, bytes.first(1));
          break;
      }
    }
    // Reached only by items that started no macro; the others show the macro message instead.
    s_.screen.HandleOutputText(line);
  }
}

void CBrevlinTranslator::AnswerHail() {
  // The bridge's own house: the "Housecode" setting; anything but A..P answers on house M.
  const std::string house = hestara::platform::Get(s_.settings, s_.strings, "Housecode", "A");
  const unsigned k = hestara::FindLetterCode(house.empty() ? '\0' : house[0]);
  // The house code fills the upper four bits and function 9 the lower: k = 6 gives 6 * 16 + 9 =
  // 105, or 0x69. The mask keeps one byte, so a k of 16 would give 265 and be cut to 9, house code
  // 0.
  const std::uint8_t message[] = {hestara::kFunctionHeader, static_cast<std::uint8_t>((k * 16 + 9) & 0xFF)};
  Queue(message, kTypeStandard);
}

void CBrevlinTranslator::PassHailAcknowledge(unsigned houseCode) {
  // The house code is first turned into its letter, so the bits follow the alphabet: A is bit 0, C
  // is bit 2, P is bit 15.
  const std::uint32_t bit = 1U << (hestara::kLetterOrder[houseCode] - 'A');
  const auto window = s_.windows.LookUpWindow(std::nullopt, s_.strings.Get(ids::kHousecodeTest));
  if (window != 0) s_.windows.PostCommand(window, kHailAcknowledgeNotice, bit);
}

// Replays a macro that the interface reports having run from its own memory. The notice's two
// bytes locate it in the image file on disk, so the replay matches the interface only as far as
// that file does.
void CBrevlinTranslator::PlayEEPROM(std::span<const std::uint8_t> buffer) {
  if (buffer.size() < 2) return;
  const auto path = LocalPath(kMemoryImageFileName);
  if (!path) return;
  const auto bytes = s_.files.ReadAll(*path, hestara::kImageSize);
  if (!bytes) return;
  const auto image = hestara::MemoryImage::FromBytes(*bytes);
  // The top bit of the first byte is cleared before the offset is worked out: 0x83 becomes 0x03.
  const std::uint8_t notice[] = {static_cast<std::uint8_t>(buffer[0] & 0x7F), buffer[1]};
  const int offset = hestara::MacroOffsetOfNotice(notice);
  // Checked before any line is replayed, so a bad offset records neither initiators nor macro
  // elements.
  if (!hestara::MacroOffsetValid(offset)) {
    s_.screen.HandleOutput(ids::kIncorrectPointer);
    return;
  }
  // What set the macro off is recorded first, then the macro's own elements, in the order they
  // happened.
  StuffInitiators(image.Bytes(), notice);
  // Traffic the interface has sent already: recorded, never transmitted.
  for (const auto& line : hestara::MacroElementLines(image.Bytes(), offset)) {
    TranslateCommandLine(line, kTypeRecordOnly, true, nullptr);
    // An address left here would become part of the next trigger name that DecodeData builds, and
    // replayed traffic could then start a macro.
    szHistoryBuffer_.clear();
  }
}

int CBrevlinTranslator::StuffInitiators(std::span<const std::uint8_t, 1024> pbEEPROM, const std::uint8_t* lpbE2Addr) {
  if (lpbE2Addr == nullptr) return 0;
  const auto replay = hestara::InitiatorLines(pbEEPROM, lpbE2Addr);
  if (replay.badPointer) return 0;  // no message here, unlike the serial bridge
  for (const auto& line : replay.lines) TranslateCommandLine(line, kTypeRecordOnly, true, nullptr);
  // The result is 1 only when at least one initiator line was replayed; PlayEEPROM ignores it and
  // goes on to the elements either way.
  return replay.lines.empty() ? 0 : 1;
}

// Queues the whole memory image for download and then tells the application how many blocks to
// expect. Returns 1 only if the queue took every block.
int CBrevlinTranslator::LoadEEPROMMacro() {
  const auto path = LocalPath(kMemoryImageFileName);
  if (!path) return 0;
  const auto bytes = s_.files.ReadAll(*path, hestara::kImageSize);
  if (!bytes) return 0;
  if (bytes->size() < static_cast<std::size_t>(hestara::kImageSize)) {
    // A short image (cut off while it was written, or not an image at all)
    // would wipe the interface memory past its end: nothing is sent.
    char line[112];
    std::snprintf(line, sizeof line, "%s is incomplete (%zu of %d bytes); nothing downloaded", kMemoryImageFileName,
                  bytes->size(), hestara::kImageSize);
    s_.screen.HandleOutputText(line);
    return 0;
  }
  const auto image = hestara::MemoryImage::FromBytes(*bytes);
  if (s_.queue.QueueMessage(hestara::EmptyMemoryBlock(), kTypeBlock, 0) == 0) return 0;
  const auto blocks = image.DownloadBlocks();
  for (const auto& block : blocks) {
    // A refusal stops the download without the count being sent; blocks queued before it are not
    // taken back here.
    if (s_.queue.QueueMessage(block, kTypeBlock, 0) == 0) return 0;
  }
  // The count sits in the upper 16 bits: 5 blocks give 0x00050000, sent as the bytes 00 00 05 00.
  // The empty block queued first is not counted.
  const auto data = hestara::PackLittleEndian32(static_cast<std::uint32_t>(blocks.size()) << 16);
  s_.app.SendAppData(kAppDownloadCount, data);
  return 1;
}

int CBrevlinTranslator::LoadInstantMacro() {
  bInstantMacro_.fill(0);
  bInstantMacro_[0] = hestara::kMemoryBlock;
  // For other models the block stays empty except for its header, and 0 is returned. An RV20T gets
  // 1 even when the file cannot be read.
  if (!IsRV20T()) return 0;
  if (const auto path = LocalPath(kInstantMacroFileName)) {
    if (const auto bytes = s_.files.ReadAll(*path, kInstantMacroSize)) {
      // A short file replaces only the start of the block and leaves zeros after it. The file's
      // first byte also overwrites the header set above.
      std::copy(bytes->begin(), bytes->end(), bInstantMacro_.begin());
    }
  }
  return 1;
}

// Sends the macro as saved on disk, not bInstantMacro_, so changes held only in memory are not
// included. Without a readable file, a block with just the header is queued.
void CBrevlinTranslator::DownloadRV20Macro() {
  std::array<std::uint8_t, kInstantMacroSize> block{};
  block[0] = hestara::kMemoryBlock;
  if (const auto path = LocalPath(kInstantMacroFileName)) {
    if (const auto bytes = s_.files.ReadAll(*path, kInstantMacroSize)) {
      std::copy(bytes->begin(), bytes->end(), block.begin());
    }
  }
  s_.queue.QueueMessage(block, kTypeBlock, 0);
}

void CBrevlinTranslator::DownloadNewMacroSet() {
  if (!IsRV20T()) return;
  // Queued before the file is written, so a failed save is reported on the screen but does not
  // hold back the download.
  s_.queue.QueueMessage(bInstantMacro_, kTypeBlock, 0);
  // Replaced as a whole: a reader sees the old block or the new one, and a
  // link planted under the name is replaced, never followed.
  std::string reason;
  const auto path = LocalPath(kInstantMacroFileName);
  // The missing path is tested first, which keeps it from being dereferenced; reason is then still
  // empty, so the message uses the fixed text.
  if (!path || !s_.files.ReplaceOrExplain(*path, bInstantMacro_, reason)) {
    s_.screen.HandleOutputText(std::string("Cannot save ") + kInstantMacroFileName + ": " +
                               (path ? reason : std::string("the path is longer than 255 characters")));
  }
}

// The transmit queue as the translator queues through it.
int CQueueMessages::QueueMessage(std::span<const std::uint8_t> message, std::uint8_t bType, std::uint8_t level) {
  return queue_.QueueMessage(message, bType, level);
}
void CQueueMessages::SetAutoStatus(bool on) { queue_.bAutoStatus = on; }
// The model comes from the driver block held by the queue, so it is meaningful only after the
// queue has read or set that block.
std::uint8_t CQueueMessages::InterfaceModel() const { return queue_.ddData().bInterface; }
void CQueueMessages::NoteReceivedAddress(std::uint8_t addressByte) { queue_.NoteReceivedAddress(addressByte); }
void CQueueMessages::NoteReceivedFunction(unsigned houseCode) { queue_.NoteReceivedFunction(houseCode); }
void CQueueMessages::ClearAddressMask(unsigned houseCode) { queue_.ClearAddressMask(houseCode); }
std::uint16_t CQueueMessages::AddressMask(unsigned houseCode) const { return queue_.AddressMask(houseCode); }

}  // namespace brevlin
