#include "gantrel/logs/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>

#include <algorithm>
#include <utility>

#include "gantrel/string_ids.h"
#include "hestara/protocol/command.h"

namespace gantrel {

namespace {


std::string Cut(std::string_view text, std::size_t max) {
  return std::string(text.substr(0, max));
}

}  // namespace

Log::Log(hestara::platform::IFileSystem& files, hestara::platform::IWindowSystem& windows,
         hestara::platform::IMessageBoxes& boxes, hestara::platform::IDebugWindow& debugWindow,
         const hestara::GantrelStringTable& strings, const std::string& path,
         hestara::platform::WindowHandle parent, std::uint64_t maxBytes)
    : files_(files), windows_(windows), boxes_(boxes), debugWindow_(debugWindow), strings_(strings), path_(path), maxBytes_(maxBytes), parent_(parent) {
  std::string reason;
  file_ = files.OpenOrExplain(path, hestara::platform::FileMode::kCreate, /*exclusive=*/true, reason);
  if (!file_) {
    // The text of the box names the file and the reason.
    std::string text(strings_.Get(ids::kLogFileError));
    text += " \"" + (path.empty() ? std::string("comms.log") : path) + "\": " + reason;
    boxes_.ShowMessageBox(strings_.Get(ids::kError), text);
  }
  dialog_.SetView(&debugWindow_);
  debugWindow_.SetDebugWindowButtons([this](int id) { dialog_.OnCommand(id); });
}

Log::~Log() {
  debugWindow_.SetDebugWindowButtons({});
  std::lock_guard lock(mutex_);
  file_.reset();
  queue_.clear();
}

void Log::Queue(std::string text) {
  // Called with the lock held.
  try {
    queue_.push_back(std::make_unique<LogLine>(LogLine{std::move(text)}));
  } catch (const std::bad_alloc&) {
    return;  // the line is lost
  }
  // One message per stored line, because FlushOutput writes a single line per call; a line without
  // its message would be left behind in the queue.
  windows_.PostPrivateMessage(parent_, kWmQueuedLine, 0, 0);
}

void Log::FormatOutput(const char* format, ...) {
  std::lock_guard lock(mutex_);
  if (!file_ || format == nullptr) return;
  char buffer[512];
  va_list args;
  va_start(args, format);
  // vsnprintf cuts to the buffer but returns the untruncated length, so n serves only to detect a
  // formatting error.
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return;
  Queue(Cut(buffer, kMaxLogLine));
}

void Log::HandleOutput(TextOrId value) {
  std::lock_guard lock(mutex_);
  if (!file_) return;
  if (value.IsId()) {
    if (!strings_.Has(value.id)) return;
    Queue(Cut(strings_.Get(value.id), kMaxLogLine));
  } else {
    Queue(Cut(value.text, kMaxLogLine));
  }
}

// Appends each byte as two hex digits and a space, so 0x5A 0x01 becomes "5a 01 ". HandleOutput
// then cuts at 255 characters: a 15-character header leaves room for 80 bytes. A result of 0
// reports a failed allocation; without a file the result is still 1.
int Log::DisplayBinData(TextOrId header, const std::uint8_t* bytes, int count) {
  static constexpr char kHex[] = "0123456789abcdef";
  try {
    std::string line(header.IsId() ? strings_.Get(header.id) : header.text);
    if (bytes != nullptr) {
      for (int i = 0; i < count; ++i) {
        line += kHex[bytes[i] >> 4];
        line += kHex[bytes[i] & 0x0F];
        line += ' ';
      }
    }
    HandleOutput(std::string_view(line));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}

void Log::RotateBefore(std::size_t bytes) {
  if (!bridge_common::PassesLimit(maxBytes_, written_, bytes)) return;
  auto rotation = bridge_common::RotateLogFile(files_, path_, /*exclusive=*/true);
  // Without a fresh file the old one stays in use. The lock covers the swap because other threads
  // test file_ before queueing.
  if (rotation.fresh) {
    std::lock_guard lock(mutex_);
    file_ = std::move(rotation.fresh);
  }
  // The next attempt after another limit's worth of lines.
  written_ = 0;
  if (!rotation.note.empty()) {
    const std::string note = rotation.note + "\r\n";
    file_->Write(std::span(reinterpret_cast<const std::uint8_t*>(note.data()), note.size()));
    written_ += note.size();
  }
}

void Log::WriteToFile(std::string_view text) {
  std::string out(text);
  out += "\r\n";
  RotateBefore(out.size());
  if (file_->Write(std::span(reinterpret_cast<const std::uint8_t*>(out.data()), out.size())) < 0) {
    // The log cannot say it itself: once as a notice.
    if (!std::exchange(writeFailed_, true)) {
      boxes_.ShowNotice(strings_.Get(ids::kError), "Cannot write the communications log " + path_ +
                                                  " (is the disk full?); its lines are lost");
    }
    return;
  }
  writeFailed_ = false;
  written_ += out.size();
}

void Log::AddToWindow(std::string_view text, bool separator) {
  // Two lines go at a time because one call can add two, text and separator. At 4001 lines the
  // list drops to 3999 and ends at 4000 or 4001; at exactly 4000 nothing is removed, so the peak
  // is 4002.
  if (iLineCount > kMaxListLines) {
    dialog_.DeleteFirst();
    dialog_.DeleteFirst();
    iLineCount -= 2;
  }
  int position = dialog_.AddString(text);
  ++iLineCount;
  if (separator) {
    dialog_.AddString(" ");
    ++iLineCount;
  }
  if (position >= 0) dialog_.SetCurSel(position);
}

void Log::FlushOutput() {
  std::unique_ptr<LogLine> line;
  {
    std::lock_guard lock(mutex_);
    if (!file_ || queue_.empty()) return;
    line = std::move(queue_.front());
    queue_.pop_front();
  }
  // Only the main thread writes the file and the window, so the queue's lock
  // is not held for the disk: a link thread queuing its next line never
  // waits for the previous one to be written.
  WriteToFile(line->szText);
  AddToWindow(line->szText, false);
}

std::size_t Log::QueuedLines() {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void Log::WriteOutputLine(std::string_view text, bool separator) {
  // Held across the file writes, where RotateBefore may lock mutex_ again on this same thread;
  // that is why the mutex is recursive.
  std::lock_guard lock(mutex_);
  if (!file_ || text.empty()) return;
  // Only the file gets the shortened text; the window receives all of it.
  WriteToFile(text.substr(0, kMaxWrittenLine));
  if (separator) WriteToFile(" ");
  AddToWindow(text, separator);
}

void Log::DisplayCommand(const hestara::CCommand& request) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string hex;
  const int size = request.bSize <= hestara::kMaxRequestData ? request.bSize : hestara::kMaxRequestData;
  for (int i = 0; i < size; ++i) {
    hex += kHex[request.bData[i] >> 4];
    hex += kHex[request.bData[i] & 0x0F];
  }
  WriteOutputLine(strings_.Get(ids::kCommandQueued), false);
  if (request.bCommand == hestara::kCmdMemoryBlock) WriteOutputLine(strings_.Get(ids::kMacroCommand), false);
  // A request without data gives empty hex, which WriteOutputLine ignores, separator included.
  WriteOutputLine(hex, true);
}

int Log::ToggleDebugWindow() {
  if (dialog_.iShown) {
    dialog_.Hide();
  } else {
    // Shown without taking the focus from the window that has it.
    dialog_.Show(/*activate=*/false);
  }
  dialog_.iShown = dialog_.iShown ? 0 : 1;
  return dialog_.iShown;
}

void Log::ShowDebugWindow() {
  dialog_.Show(/*activate=*/true);
  dialog_.iShown = 1;
}

void Log::HideDebugWindow() {
  dialog_.Hide();
  dialog_.iShown = 0;
}

}  // namespace gantrel
