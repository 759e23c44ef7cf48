#include "platform/posix/headless_ui.h"

#include <iostream>

namespace hestara::platform::posix {
namespace {

void AppendOneLine(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      // Skips the LF of a CR LF pair, so the pair gives one written \n and not two.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out.append("\\n");
    } else if (c == '\n') {
      out.append("\\n");
    } else if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
      // The cast matters where char is signed: without it the UTF-8 bytes from 0x80 up would be
      // negative and come out as '?'.
      out.push_back('?');
    } else {
      out.push_back(c);
    }
  }
}

}  // namespace

std::string HeadlessUserInterface::NoticeLine(std::string_view caption, std::string_view text) {
  std::string line = "notice: ";
  AppendOneLine(line, caption);
  line.append(": ");
  AppendOneLine(line, text);
  line.push_back('\n');
  return line;
}

// Called with mutex_ held; it must not lock it again, as the mutex is not recursive.
void HeadlessUserInterface::Emit(std::string_view caption, std::string_view text) {
  std::ostream& out = errors_ != nullptr ? *errors_ : std::cerr;
  out << NoticeLine(caption, text) << std::flush;
}

void HeadlessUserInterface::ShowMessageBox(std::string_view caption, std::string_view text) {
  std::lock_guard lock(mutex_);
  boxes_.push_back(Box{std::string(caption), std::string(text)});
  Emit(caption, text);
}

std::uint32_t HeadlessUserInterface::ShowNotice(std::string_view caption, std::string_view text) {
  std::lock_guard lock(mutex_);
  std::uint32_t id = nextNotice_++;
  // When the counter wraps, id 0 is skipped: after 4294967295 the next notice gets 1.
  if (id == 0) id = nextNotice_++;
  notices_[id] = Box{std::string(caption), std::string(text)};
  Emit(caption, text);
  return id;
}

void HeadlessUserInterface::CloseNotice(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  notices_.erase(id);
}

void HeadlessUserInterface::SetTrayIcon(int iconId, std::string_view tip) {
  std::lock_guard lock(mutex_);
  trayIcon_ = iconId;
  trayTip_ = std::string(tip);
}

void HeadlessUserInterface::RemoveTrayIcon() {
  std::lock_guard lock(mutex_);
  trayIcon_ = 0;
  trayTip_.clear();
}

int HeadlessUserInterface::TrayIcon() const {
  std::lock_guard lock(mutex_);
  return trayIcon_;
}

void HeadlessUserInterface::SetDebugWindowShown(bool shown) {
  std::lock_guard lock(mutex_);
  debugShown_ = shown;
}

bool HeadlessUserInterface::DebugWindowShown() const {
  std::lock_guard lock(mutex_);
  return debugShown_;
}

std::vector<HeadlessUserInterface::Box> HeadlessUserInterface::MessageBoxes() const {
  std::lock_guard lock(mutex_);
  return boxes_;
}

std::map<std::uint32_t, HeadlessUserInterface::Box> HeadlessUserInterface::OpenNotices() const {
  std::lock_guard lock(mutex_);
  return notices_;
}

std::string HeadlessUserInterface::TrayTip() const {
  std::lock_guard lock(mutex_);
  return trayTip_;
}

void HeadlessModalNotices::ShowModalNotice(std::string_view caption, std::string_view text, int iconStyle) {
  const std::uint32_t id = shownOn_.ShowStyledNotice(caption, text, iconStyle);
  open_[std::string(caption)] = id;
}

void HeadlessModalNotices::CloseModalNotice(std::string_view caption) {
  const auto it = open_.find(caption);
  if (it == open_.end()) return;
  shownOn_.CloseNotice(it->second);
  open_.erase(it);
}

}  // namespace hestara::platform::posix
