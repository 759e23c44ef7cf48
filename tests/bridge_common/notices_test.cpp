/*
 * Checks that SystemNotices hands each notice to the main thread and keeps at most one of them
 * open. The calls only queue work; RunPosted then runs it in order, and showing a notice first
 * closes the one before it. The fake UI records the events, captions and styles, and a fixed clock
 * makes the time in the caption exact.
 */
#include "bridge_common/notices.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "tests/fakes/fake_ui.h"
#include "tests/fakes/fake_windows.h"
#include "tests/fakes/memory_fakes.h"

namespace bridge_common {
namespace {

using hestara::fakes::FixedClock;
using hestara::fakes::RecordingWindows;
using RecordingUi = hestara::fakes::FakeUi;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace ids = hestara::string_ids;

const hestara::GantrelStringTable kStrings;

TEST(SystemNotices, ANewNoticeClosesThePreviousAndTheCallerNeverWaits) {
  RecordingWindows windows;
  RecordingUi ui;
  FixedClock clock(1797613747, 0);  // 17:09:07 UTC
  SystemNotices notices(windows, ui, clock, kStrings);

  std::thread input([&] { notices.SystemMessage(ids::kWarning, ids::kBulbBlown, "C7", kMbIconHand); });
  // Joined before the second call, so that the order of the two notices is certain.
  input.join();
  // A null argument is allowed and still gives a notice.
  notices.SystemMessage(ids::kWarning, ids::kBatteryLife, nullptr, kMbIconInformation);
  EXPECT_THAT(ui.allNotices(), IsEmpty());  // both handed to the main thread

  EXPECT_EQ(windows.RunPosted(), 2);
  EXPECT_THAT(ui.noticeEvents(), ElementsAre("show 1", "close 1", "show 2"));
  const auto open = ui.openNotices();
  ASSERT_EQ(open.size(), 1u);
  // Open notices are keyed by their running number, so the one left is the second.
  EXPECT_EQ(open.begin()->first, 2u);
  const auto shown = ui.allNotices();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].caption, "17:09:07 Hestara(TM): Warning (163)");
  EXPECT_EQ(shown[0].style, kMbIconHand);
  EXPECT_EQ(shown[1].style, kMbIconInformation);
  EXPECT_NE(shown[1].text.find('\n'), std::string::npos);  // its two lines
}

TEST(SystemNotices, ARunTimeTextIsHandedOverAndClosesThePreviousNotice) {
  RecordingWindows windows;
  RecordingUi ui;
  FixedClock clock(1797613747, 0);  // 17:09:07 UTC
  const hestara::BrevlinStringTable brevlin;  // the older bridge's table serves alike
  SystemNotices notices(windows, ui, clock, brevlin);
  notices.SystemMessage(ids::kWarning, ids::kNoCurrent, "A2", kMbIconHand);
  // A ready-made text takes the same path as a numbered message, including the closing of the
  // notice before it, but its caption ends without a number in parentheses.
  notices.SystemText(ids::kWarning, "Cannot save Device.sts", kMbIconHand);
  EXPECT_THAT(ui.allNotices(), IsEmpty());
  EXPECT_EQ(windows.RunPosted(), 2);
  EXPECT_THAT(ui.noticeEvents(), ElementsAre("show 1", "close 1", "show 2"));
  const auto shown = ui.allNotices();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].caption, "17:09:07 Hestara(TM): Warning (164)");
  EXPECT_EQ(shown[1].caption, "17:09:07 Hestara(TM): Warning");
  EXPECT_EQ(shown[1].text, "Cannot save Device.sts");
}

}  // namespace
}  // namespace bridge_common
