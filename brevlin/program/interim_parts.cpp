/*
 * Gives the bridge's screen text, status store and receive handling a minimal form, next to two
 * working senders. Text lines are appended to a log file while the window is shown, the last
 * interface status is held in memory, and uploads and macro blocks end up as one line of that
 * text. Application data and event log entries are passed on to the communications window and to
 * the shared log writer.
 */
#include "brevlin/program/interim_parts.h"

#include <cstdio>

#include "brevlin/queue/transmit_queue.h"
#include "brevlin/string_ids.h"
#include "platform/settings_helpers.h"

namespace brevlin {

namespace {

constexpr std::string_view kCommsLogFile = "Comms.log";
constexpr std::size_t kInstantMacroSize = 43;
constexpr std::uint8_t kInstantMacroHeader = 0xFB;

}  // namespace

CInterimScreenText::CInterimScreenText(const hestara::platform::Platform& platform,
                                       const hestara::BrevlinStringTable& strings, std::function<bool()> shown)
    : platform_(platform), strings_(strings), shown_(std::move(shown)) {}

void CInterimScreenText::HandleOutput(StringId stringId) {
  if (!strings_.Has(stringId)) return;
  HandleOutputText(strings_.Get(stringId));
}

void CInterimScreenText::HandleOutputText(std::string_view text) {
  if (!shown_()) return;
  auto file = hestara::platform::OpenLocalFile(platform_.settings, strings_, platform_.files, kCommsLogFile,
                                               hestara::platform::FileMode::kReadWriteCreate);
  if (!file) return;
  // The file is opened anew for each line, so the write position has to be moved to the end or the
  // earlier lines would be overwritten.
  file->Seek(file->Size());
  std::string line(text);
  line += "\r\n";
  file->Write(std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
}

void CInterimScreenText::DisplayBinData(StringId headerStringId, std::span<const std::uint8_t> bytes) {
  std::string line(strings_.Get(headerStringId));
  for (std::uint8_t b : bytes) {
    // Two digits, a space and the closing zero: 0x0A becomes "0a ".
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02x ", b);
    line += hex;
  }
  HandleOutputText(line);
}

void CInterimStatus::UpdateDeviceStatus(std::span<const std::uint8_t, kInterfaceStatusSize> reply) {
  std::copy(reply.begin(), reply.end(), bData_.begin());
}

void CInterimReceive::DecodeData(std::span<const std::uint8_t> buffer) {
  // buffer[0] counts the bytes after itself, and the sum is cut to what arrived: a count of 5
  // reports 6 bytes from a buffer of 10, but 4 from a buffer of 4.
  const std::size_t n = buffer.empty() ? 0 : std::min<std::size_t>(buffer.size(), std::size_t{buffer[0]} + 1);
  screen_.HandleOutputText("Upload (not decoded yet): " + std::to_string(n) + " bytes");
}

void CInterimReceive::PlayEEPROM(std::span<const std::uint8_t>) {
  screen_.HandleOutputText("Macro block (not replayed yet)");
}

void CInterimReceive::DownloadRV20Macro() {
  std::array<std::uint8_t, kInstantMacroSize> block{};
  block[0] = kInstantMacroHeader;
  // queue_ is called only here, so the queue may be built after this object.
  queue_().QueueMessage(block, kTypeBlock);
}

std::uint32_t CCommsWindowSender::SendAppData(std::uint32_t id, std::span<const std::uint8_t> data) {
  const auto window = hestara::platform::GetWindowHandle(windows_, strings_, ids::kMainWindowClass, ids::kCommsWindowTitle);
  if (window == 0) return 0;
  std::uint32_t reply = 0;
  // A failed send gives 0, which the caller cannot tell from a window that answered 0.
  if (windows_.SendCopyData(window, mainWindow_, id, data, &reply) != hestara::platform::SendResult::kOk) return 0;
  return reply;
}

CBrevlinEventLog::CBrevlinEventLog(const hestara::platform::Platform& platform, const hestara::BrevlinStringTable& strings,
                                   const std::atomic<std::int32_t>& bMonitor)
    : reader_(platform.settings, strings),
      log_(platform.files, platform.windows, platform.clock, reader_, strings, bMonitor) {}

void CBrevlinEventLog::TimeStamp(std::uint8_t entryType, std::span<const std::uint8_t> bytes) {
  log_.TimeStamp(entryType, bytes.data(), static_cast<std::uint8_t>(bytes.size()));
}

}  // namespace brevlin
