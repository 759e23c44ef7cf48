/*
 * Writes lines of text to the communications log and to the main window. The public output calls
 * do nothing while bShow is 0; otherwise each builds one line and gives it to WriteLine, which
 * appends it to the file and then adds it to the list on the screen. The two halves handle their
 * failures separately, so a line the file refuses is still shown. The list is trimmed to the line
 * count GetScreenSize last worked out, so that has to run again when the window's size changes.
 */
#include "brevlin/status/screen_text.h"

#include <memory>
#include <new>
#include <utility>

#include "bridge_common/comms_log_file.h"
#include "brevlin/string_ids.h"

namespace brevlin {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

std::span<const std::uint8_t> BytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

// The size limit of the log is read once here; a later change of the setting does not reach this
// object.
CScreenText::CScreenText(const ScreenTextServices& services, bool shown)
    : s_(services),
      mainWindow_(services.mainWindow),
      bShow(shown ? 1 : 0),
      limit_(bridge_common::CommsLogLimitBytes(
          services.settings.GetSetting(bridge_common::kCommsLogLimitSetting, bridge_common::kCommsLogLimitDefault))) {}

void CScreenText::HandleOutput(StringId stringId) {
  if (bShow == 0) return;
  if (stringId.number() <= 0 || !s_.strings.Has(stringId)) return;
  WriteLine(s_.strings.Get(stringId).substr(0, kMaxStringLine));
}

void CScreenText::HandleOutputText(std::string_view text) {
  if (bShow == 0) return;
  WriteLine(text);
}

void CScreenText::DisplayBinData(StringId headerStringId, std::span<const std::uint8_t> bytes) {
  // An id without a string gives an empty header.
  DisplayBinDataText(s_.strings.Has(headerStringId) ? s_.strings.Get(headerStringId) : std::string_view(), bytes);
}

// Each byte becomes two hex digits and a space: 0x6B gives "6b ". Returns 0 only when memory runs
// out; hidden output counts as done.
int CScreenText::DisplayBinDataText(std::string_view header, std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  if (bShow == 0) return 1;
  try {
    std::string line(header);
    for (const std::uint8_t b : bytes) {
      line += kHex[b >> 4];
      line += kHex[b & 0x0F];
      line += ' ';
    }
    WriteLine(line);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}

void CScreenText::WriteLine(std::string_view text) {
  AppendToFile(text);
  AddToScreen(text);
}

// The file is opened anew for each line. Without a path the line goes to the screen alone, and no
// notice is shown.
void CScreenText::AppendToFile(std::string_view text) {
  const std::string path = s_.settings.LocalFilePath(kCommsLogName);
  if (path.empty()) return;
  std::string out;
  try {
    out.reserve(text.size() + kLineEnd.size());
    out.append(text).append(kLineEnd);
  } catch (const std::bad_alloc&) {
    return;
  }
  std::string reason;
  auto file = s_.files.OpenOrExplain(path, hestara::platform::FileMode::kReadWriteCreate, false, reason);
  std::int64_t size = file ? file->Size() : -1;
  // Tested with the new line and its line end counted in, before writing, so the old file is put
  // aside before it would pass the limit.
  if (file && size >= 0 && bridge_common::PassesLimit(limit_, static_cast<std::uint64_t>(size), out.size())) {
    // Closed first, since the rotation works on the same path.
    file.reset();
    auto rotation = bridge_common::RotateLogFile(s_.files, path, /*exclusive=*/false);
    file = std::move(rotation.fresh);
    if (!file) {
      // The log goes on where it can, and says why it did not start anew.
      file = s_.files.OpenOrExplain(path, hestara::platform::FileMode::kReadWriteCreate, false, reason);
      if (file) out = rotation.note + std::string(kLineEnd) + out;
    }
    // Read again because the file is now another one, or the old one reopened; the seek below
    // needs its true end.
    size = file ? file->Size() : -1;
  }
  bool written = false;
  // A short write counts as a failure, just like a failed seek.
  if (file && size >= 0 && file->Seek(size) == size) written = file->Write(BytesOf(out)) == static_cast<std::int64_t>(out.size());
  if (written) {
    // Ends the run of failures: fail, fail, success, fail shows two notices.
    writeFailed_ = false;
    return;
  }
  // The file is skipped, the line still reaches the screen; said once for a
  // run of failures.
  if (!std::exchange(writeFailed_, true)) {
    s_.notices.SystemText(ids::kWarning,
                          "Cannot write the communications log " + path +
                              (reason.empty() ? std::string() : ": " + reason) + "; its lines are lost",
                          hestara::kMbIconHand);
  }
}

void CScreenText::AddToScreen(std::string_view text) {
  try {
    lines_.emplace_back(text);
  } catch (const std::bad_alloc&) {
    return;  // missing from the screen; the file has it
  }
  // With room for 25 lines, the 26th pushes out the oldest. A negative count is taken as 0, since
  // the cast would turn it into a huge limit.
  if (lines_.size() > 1) {
    while (lines_.size() > static_cast<std::size_t>(cMaxLines_ < 0 ? 0 : cMaxLines_)) lines_.pop_front();
  }
  ++cTotalLines;
  // Painted before the call returns.
  s_.text.Repaint(mainWindow_, [this](hestara::platform::ITextCanvas& canvas) { DisplayData(canvas); });
}

void CScreenText::DisplayData(hestara::platform::ITextCanvas& canvas) {
  // Measured at the first painting and kept for later ones.
  if (cyChar_ == kUnmeasured) cyChar_ = static_cast<std::int16_t>(canvas.LineHeight());
  canvas.SetTextBackground(kTextBackground, kTextBackground, kTextBackground);
  int y = 0;
  for (const auto& line : lines_) {
    canvas.PaintText(kTextLeft, y, line);
    y += cyChar_;
  }
}

// Counts whole lines only: a height of 410 with lines of 16 gives 25. An unusable measurement
// gives 0, which also avoids dividing by zero, and the cap keeps the result within 16 bits.
void CScreenText::GetScreenSize() {
  const hestara::platform::TextWindowSize size = s_.text.Measure(mainWindow_);
  if (size.lineHeight <= 0 || size.clientHeight < 0) {
    cMaxLines_ = 0;
    return;
  }
  const int lines = size.clientHeight / size.lineHeight;
  cMaxLines_ = static_cast<std::int16_t>(lines > 0x7FFF ? 0x7FFF : lines);
}

// Empties the list without repainting; the log file keeps its lines.
void CScreenText::ClearScreenText() {
  lines_.clear();
  cTotalLines = 0;
}

void CScreenText::DeleteOldLog() {
  const std::string path = s_.settings.LocalFilePath(kOldCommsLogName);
  if (path.empty()) return;
  std::string reason;
  s_.files.Remove(path, reason);  // none there is fine
}

}  // namespace brevlin
