/*
 * Implements the platform interfaces with objects that do no input or output, so that a benchmark
 * times the code above them. Files swallow data and report success, window messages find no
 * receiver, and notices return a fixed number. Almost no state is kept: a file remembers only how
 * many bytes it was given, and the other classes have no fields. Posted jobs are the one path that
 * leads back into the caller's code.
 */
#pragma once
// Stand-ins for the platform in the in-process benchmarks: files that only
// count what is written, no other windows (posted jobs run at once, as an idle
// main loop would run them), a user interface that shows nothing.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/debug_window.h"
#include "platform/message_boxes.h"
#include "platform/window_system.h"

namespace benchplatform {

using hestara::platform::FileMode;
using hestara::platform::WindowHandle;

class NullFile : public hestara::platform::IFile {
 public:
  // Reads as at end of file, even after writes, because the data itself is not kept.
  std::int64_t Read(std::span<std::uint8_t>) override { return 0; }
  // Reports the full length as written, so the caller never meets a short write or has to retry.
  std::int64_t Write(std::span<const std::uint8_t> data) override {
    bytes_ += static_cast<std::int64_t>(data.size());
    return static_cast<std::int64_t>(data.size());
  }
  // Claims success but keeps no position. Writing 10 bytes, seeking to 0 and writing 10 more gives
  // a Size of 20, not 10.
  std::int64_t Seek(std::int64_t offset) override { return offset; }
  std::int64_t Size() override { return bytes_; }
  bool Flush() override { return true; }
  bool Lock() override { return true; }
  void Unlock() override {}

 private:
  std::int64_t bytes_ = 0;
};

class NullFiles : public hestara::platform::IFileSystem {
 public:
  std::unique_ptr<hestara::platform::IFile> Open(const std::string&, FileMode, bool) override {
    // Each call makes a new, empty file owned by the caller. Path and mode are ignored, so opening
    // the same path twice gives two files that share nothing.
    return std::make_unique<NullFile>();
  }
  // Agrees with Exists below: no file can be found, even one just passed to ReplaceAtomically.
  std::optional<std::vector<std::uint8_t>> ReadAll(const std::string&, std::size_t) override { return std::nullopt; }
  bool ReplaceAtomically(const std::string&, std::span<const std::uint8_t>) override { return true; }
  bool Exists(const std::string&) override { return false; }
  bool MakeDirectories(const std::string&) override { return true; }
};

class NullWindows : public hestara::platform::IWindowSystem {
 public:
  WindowHandle OpenWindow(std::string_view, std::string_view, hestara::platform::IWindowHandler&) override {
    // Each window gets the same handle, 1, so handles can't tell two windows apart. The handler is
    // not stored and none of its methods is called.
    return 1;
  }
  void DestroyWindow(WindowHandle) override {}
  WindowHandle LookUpWindow(std::optional<std::string_view>, std::optional<std::string_view>) override { return 0; }
  std::size_t UnansweredWindows() override { return 0; }
  void SendCopyDataToEach(std::span<const WindowHandle> to, WindowHandle, std::uint32_t, std::span<const std::uint8_t>,
                          std::vector<hestara::platform::SendResult>* results,
                          std::vector<std::uint32_t>* replies) override {
    // Both vectors are resized to match the receivers and lose their old contents: three handles
    // give three kNoWindow results and three zero replies. Both pointers must be valid, as neither
    // is checked.
    results->assign(to.size(), hestara::platform::SendResult::kNoWindow);
    replies->assign(to.size(), 0);
  }
  std::uint32_t RegisterMessage(std::string_view) override { return 0; }
  std::string RegisteredMessageName(std::uint32_t) override { return {}; }
  hestara::platform::SendResult PostWindowMessage(WindowHandle, std::uint32_t, std::uint32_t, std::uint32_t) override {
    return hestara::platform::SendResult::kNoWindow;
  }
  hestara::platform::SendResult PostWindowText(WindowHandle, std::uint32_t, std::uint32_t, std::uint32_t,
                                               std::string_view) override {
    return hestara::platform::SendResult::kNoWindow;
  }
  hestara::platform::SendResult RequestScreenText(WindowHandle, std::vector<std::string>*) override {
    return hestara::platform::SendResult::kNoWindow;
  }
  hestara::platform::SendResult SendCopyData(WindowHandle, WindowHandle, std::uint32_t, std::span<const std::uint8_t>,
                                             std::uint32_t*) override {
    // The reply is left unwritten, so a caller has to look at the result before reading it.
    return hestara::platform::SendResult::kNoWindow;
  }
  bool PostCommand(WindowHandle, std::uint32_t, std::uint32_t) override { return true; }
  hestara::platform::SendResult SendCommand(WindowHandle, std::uint32_t, std::uint32_t) override {
    return hestara::platform::SendResult::kNoWindow;
  }
  bool PostClose(WindowHandle) override { return true; }
  hestara::platform::SendResult SendClose(WindowHandle) override { return hestara::platform::SendResult::kNoWindow; }
  bool PostTimeChange(WindowHandle) override { return true; }
  bool PostPrivateMessage(WindowHandle, std::uint32_t, std::uint32_t, std::uint32_t) override { return true; }
  // Accepts the timer, but it never fires; work that hangs on a timer does not show up in the
  // figures.
  bool SetTimer(WindowHandle, std::uint32_t, std::uint32_t) override { return true; }
  void KillTimer(WindowHandle, std::uint32_t) override {}
  // Runs the job on the caller's thread before returning. A job that posts another nests on the
  // same stack, and a caller holding a non-recursive lock that the job also takes would block
  // itself. An empty function throws std::bad_function_call.
  void Post(std::function<void()> fn) override { fn(); }
  // Returns at once instead of looping; this is sound only because Post leaves nothing waiting.
  int Run() override { return 0; }
  void Quit(int) override {}
};

// What the log under measurement uses of the user interface: its boxes and
// the debug window, both drawing nothing.
class NullUi : public hestara::platform::IMessageBoxes, public hestara::platform::IDebugWindow {
 public:
  void ShowMessageBox(std::string_view, std::string_view) override {}
  // Each notice gets the same number, 1, and CloseNotice ignores it, so there is nothing to track
  // or release.
  std::uint32_t ShowNotice(std::string_view, std::string_view) override { return 1; }
  std::uint32_t ShowStyledNotice(std::string_view, std::string_view, int) override { return 1; }
  void CloseNotice(std::uint32_t) override {}
  void SetDebugWindowShown(bool) override {}
  // Stays false even after SetDebugWindowShown(true), so code that asks first takes its path for a
  // hidden window.
  bool DebugWindowShown() const override { return false; }
  void DebugWindowLineAdded(std::string_view) override {}
  void DebugWindowFirstLineRemoved() override {}
  void DebugWindowCleared() override {}
  // The callback is dropped, so no button press ever reaches the log.
  void SetDebugWindowButtons(std::function<void(int)>) override {}
};

}  // namespace benchplatform
