// The headless dialogs, and the power watch where the system may have
// neither logind nor udev (as in CI).
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "brevlin/program/system_watches.h"
#include "brevlin/program/window_messages.h"
#include "platform/posix/headless_dialogs.h"
#include "platform/posix/posix_window_system.h"
#include "platform/power_watch.h"

using namespace hestara::platform;

TEST(HeadlessDialogsTest, AFormIsCancelledAndABannerShownWithOneLineEach) {
  std::ostringstream errors;
  posix::HeadlessDialogs dialogs(&errors);
  DialogRequest form;
  form.resource = "BRIGHTNESS";
  form.title = "Brightness Level";
  form.fields = {{102, "%"}};
  // Starts as the opposite of the expected answer, so the checks below pass only if the callback
  // really overwrote it.
  DialogAnswer cancelled{true, {"x"}, true};
  int answers = 0;
  dialogs.OpenDialog(0, form, [&](const DialogAnswer& a) { cancelled = a, ++answers; });
  // Checked right after the call: with no loop running, the answer has to come from within
  // OpenDialog.
  EXPECT_EQ(answers, 1);
  EXPECT_FALSE(cancelled.accepted);
  EXPECT_TRUE(cancelled.fields.empty());
  DialogRequest banner;
  banner.resource = "1";
  banner.text = "Powerline Communications Interface Loaded Successfully\nsecond line";
  banner.closeAfterMs = 2000;
  DialogAnswer shown;
  dialogs.OpenDialog(0, banner, [&](const DialogAnswer& a) { shown = a, ++answers; });
  EXPECT_EQ(answers, 2);
  EXPECT_TRUE(shown.accepted);
  // The form is named by its title. The banner's line break is written as a backslash and an n,
  // which keeps it on one line.
  EXPECT_EQ(errors.str(),
            "dialog: Brightness Level: cancelled (no screen)\n"
            "dialog: banner: Powerline Communications Interface Loaded Successfully\\nsecond line\n");
}

// The window that takes the suspend request, on the real loop.
class SuspendWindow : public IWindowHandler {
 public:
  std::uint32_t OnCopyData(WindowHandle, std::uint32_t, std::span<const std::uint8_t>) override { return 0; }
  // Only this pair of message and first parameter counts; other posted messages leave handled as
  // it was.
  void OnPostedMessage(std::uint32_t m, std::uint32_t w, std::uint32_t) override {
    if (m == brevlin::kMsgPower && w == brevlin::kPowerSuspendRequest) handled = true;
  }
  std::atomic<bool> handled{false};
};

TEST(PowerWatchTest, TheSuspendWaitsUntilTheWindowHandledIt) {
  std::random_device rd;
  const auto dir = std::filesystem::temp_directory_path() / ("hestara-power-" + std::to_string(rd()));
  PosixWindowOptions options;
  options.runtimeDir = dir.string();
  options.trace = [](std::string_view) {};
  {
    // The inner scope ends the window system before its runtime directory is removed.
    auto windows = CreatePosixWindowSystem(options);
    SuspendWindow handler;
    const WindowHandle w = windows->OpenWindow("C", "T", handler);
    ASSERT_NE(w, 0u);
    std::atomic<bool> handledWhenReturned{false};
    // The wait needs a thread of its own, because this one must run the loop that delivers the
    // message.
    std::thread watch([&] {
      EXPECT_TRUE(brevlin::PostSuspendAndWait(*windows, w, 30000));
      // Read at once after the wait returns and before Quit, so it shows whether the window had
      // handled the request by then.
      handledWhenReturned = handler.handled.load();
      // Ends Run below; without it the test would never reach the join.
      windows->Quit(0);
    });
    windows->Run();
    watch.join();
    EXPECT_TRUE(handledWhenReturned);
    // A loop that does not run: the wait ends at its bound.
    EXPECT_FALSE(brevlin::PostSuspendAndWait(*windows, w, 50));
  }
  std::filesystem::remove_all(dir);
}

TEST(PowerWatchTest, StartsAndStopsWhateverTheSystemHas) {
  std::vector<std::string> lines;
  PowerWatchCallbacks callbacks;
  // lines needs no lock: the watch's thread may add to it until reset has joined that thread, and
  // the test reads it only afterwards.
  callbacks.trace = [&lines](std::string_view line) { lines.emplace_back(line); };  // before the thread starts
  auto watch = StartPowerWatch(std::move(callbacks));
  ASSERT_NE(watch, nullptr);
  watch.reset();  // joins the thread
  for (const auto& line : lines) std::printf("%s\n", line.c_str());
  // A missing source is said once, each on one line of its own.
  EXPECT_LE(lines.size(), 3u);
  // rfind with position 0 can match only at the start, so this checks the prefix.
  for (const auto& line : lines) EXPECT_EQ(line.rfind("power: ", 0), 0u) << line;
}
