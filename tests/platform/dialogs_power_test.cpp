// The headless dialogs, and the power watch where the system may have
// neither logind nor udev (as in CI).
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "platform/posix/headless_dialogs.h"
#include "platform/power_watch.h"

using namespace hestara::platform;

TEST(HeadlessDialogsTest, AFormIsCancelledAndABannerShownWithOneLineEach) {
  std::ostringstream errors;
  posix::HeadlessDialogs dialogs(&errors);
  DialogRequest form;
  form.resource = "BRIGHTNESS";
  form.title = "Brightness Level";
  form.fields = {{102, "%"}};
  const DialogAnswer cancelled = dialogs.ShowDialog(form);
  EXPECT_FALSE(cancelled.accepted);
  EXPECT_TRUE(cancelled.fields.empty());
  DialogRequest banner;
  banner.resource = "1";
  banner.text = "Powerline Communications Interface Loaded Successfully\nsecond line";
  banner.closeAfterMs = 2000;
  EXPECT_TRUE(dialogs.ShowDialog(banner).accepted);
  EXPECT_EQ(errors.str(),
            "dialog: Brightness Level: cancelled (no screen)\n"
            "dialog: banner: Powerline Communications Interface Loaded Successfully\\nsecond line\n");
}

TEST(PowerWatchTest, StartsAndStopsWhateverTheSystemHas) {
  std::vector<std::string> lines;
  PowerWatchCallbacks callbacks;
  callbacks.trace = [&lines](std::string_view line) { lines.emplace_back(line); };  // before the thread starts
  auto watch = StartPowerWatch(std::move(callbacks));
  ASSERT_NE(watch, nullptr);
  watch.reset();  // joins the thread
  for (const auto& line : lines) std::printf("%s\n", line.c_str());
  // A missing source is said once, each on one line of its own.
  EXPECT_LE(lines.size(), 3u);
  for (const auto& line : lines) EXPECT_EQ(line.rfind("power: ", 0), 0u) << line;
}
