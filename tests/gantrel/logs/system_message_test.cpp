/*
 * Tests how a notice's caption and text are built, and how it is shown. BuildNotice is checked as
 * a plain function of time, ids and data. SystemNotices is called from two threads and must only
 * post work, which RunPosted then carries out in order, closing the open notice before it shows
 * the next.
 */
#include "gantrel/logs/system_message.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "gantrel/string_ids.h"
#include "tests/gantrel/logs/local_fakes.h"

namespace gantrel {
namespace {

using localfakes::FixedClock;
using localfakes::RecordingUi;
using localfakes::RecordingWindows;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const hestara::GantrelStringTable kStrings;

TEST(SystemMessageTest, CaptionAndText) {
  struct Case {
    const char* name;
    hestara::CommonStringId message;
    const char* data;
    std::string caption;
    std::string text;
  };
  // Must outlive the cases, which keep only the pointer from c_str().
  const std::string longData(120, 'x');
  // Data that would take the text past 150 characters is replaced by one space, not cut: 68 for
  // the text with its "%s" and 120 for longData make 188.
  const Case cases[] = {
      {"bulb with its address", ids::kBulbBlown, "C7", "17:09:07 Hestara(TM): Warning (163)",
       "It is possible that the bulb (C7) has blown. Please check your bulb."},
      {"appliance", ids::kNoCurrent, "A2", "17:09:07 Hestara(TM): Warning (164)",
       "Your appliance (A2) is not drawing any current. Please verify its operation."},
      {"data too long for the text", ids::kBulbBlown, longData.c_str(), "17:09:07 Hestara(TM): Warning (163)",
       "It is possible that the bulb ( ) has blown. Please check your bulb."},
      {"no data", ids::kBatteryNotice, nullptr, "17:09:07 Hestara(TM): Warning (116)",
       "Click on Change in Configuration|Battery Life to reset the counter for your battery life.\n"
       "Make sure you have installed new batteries first."},
      {"data is not a format", ids::kBulbBlown, "%s%n", "17:09:07 Hestara(TM): Warning (163)",
       "It is possible that the bulb (%s%n) has blown. Please check your bulb."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto notice = BuildNotice(kStrings, 17, 9, 7, ids::kWarning, c.message, c.data);
    EXPECT_EQ(notice.caption, c.caption);
    EXPECT_EQ(notice.text, c.text);
  }
  // 150 in all still fits: the text (68 characters with "%s") and 82 more.
  const std::string fits(82, 'y');
  EXPECT_NE(BuildNotice(kStrings, 1, 2, 3, ids::kWarning, ids::kBulbBlown, fits.c_str()).text.find(fits), std::string::npos);
  // The hour is not padded, while minutes and seconds have two digits.
  EXPECT_EQ(BuildNotice(kStrings, 1, 2, 3, ids::kWarning, ids::kBulbBlown, nullptr).caption, "1:02:03 Hestara(TM): Warning (163)");
}

TEST(SystemMessageTest, ANewNoticeClosesThePreviousAndTheCallerNeverWaits) {
  RecordingWindows windows;
  RecordingUi ui;
  // The time is 61747 seconds into its day: 17 hours (61200), 9 minutes (540) and 7 seconds.
  FixedClock clock(1797613747, 0);  // 17:09:07 UTC
  SystemNotices notices(windows, ui, clock, kStrings);

  std::thread input([&] { notices.SystemMessage(ids::kWarning, ids::kBulbBlown, "C7", kMbIconHand); });
  // Joining here fixes the order of the two posts, on which the expected events and notice numbers
  // depend.
  input.join();
  notices.SystemMessage(ids::kWarning, ids::kBatteryNotice, nullptr, kMbIconInformation);
  EXPECT_THAT(ui.allNotices(), IsEmpty());  // both handed to the main thread

  EXPECT_EQ(windows.RunPosted(), 2);
  EXPECT_THAT(ui.noticeEvents(), ElementsAre("show 1", "close 1", "show 2"));
  const auto open = ui.openNotices();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open.begin()->first, 2u);
  const auto shown = ui.allNotices();
  // The closed notice stays in allNotices, so both can still be compared.
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].caption, "17:09:07 Hestara(TM): Warning (163)");
  EXPECT_EQ(shown[0].style, kMbIconHand);
  EXPECT_EQ(shown[1].style, kMbIconInformation);
  EXPECT_NE(shown[1].text.find('\n'), std::string::npos);  // its two lines
}

}  // namespace
}  // namespace gantrel
