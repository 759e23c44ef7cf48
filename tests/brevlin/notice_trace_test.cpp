// The older bridge's notices as the headless platform shows them: the
// caption with the time, the title word and the number, the text with its
// "%s" filled, one trace line each, and each newer notice closing the one
// before (the modal notices of the platform factory, over the headless user
// interface, as brevlin composes them).
#include <gtest/gtest.h>

#include <sstream>

#include "bridge_common/notices.h"
#include "brevlin/string_ids.h"
#include "platform/platform_factory.h"
#include "platform/posix/headless_ui.h"
#include "tests/fakes/fake_clock.h"

namespace brevlin {
namespace {

TEST(NoticeTraceTest, EachNoticeIsCaptionedWithItsNumberAndClosesThePrevious) {
  std::ostringstream trace;
  hestara::platform::posix::HeadlessUserInterface ui(&trace);
  const auto boxes = hestara::platform::MakeModalNotices(ui, &trace);
  hestara::fakes::FakeClock clock;
  clock.SetLocal(hestara::fakes::LocalTm(17, 9, 7, 0, 0));
  const hestara::BrevlinStringTable strings;
  bridge_common::ModalSystemNotices notices(*boxes, clock, strings);

  notices.SystemMessage(ids::kWarning, ids::kBulbBlown, "C7", hestara::kMbIconHand);
  EXPECT_EQ(trace.str(),
            "notice: 17:09:07 Hestara(TM): Warning (163): It is possible that the bulb (C7) has blown. "
            "Please check your bulb.\n");
  const struct {
    const char* name;
    std::function<void()> show;
    std::string caption;
  } cases[] = {
      {"no current, with the address",
       [&] { notices.SystemMessage(ids::kWarning, ids::kNoCurrent, "A2", hestara::kMbIconHand); },
       "17:09:07 Hestara(TM): Warning (164)"},
      {"the battery", [&] { notices.SystemMessage(ids::kWarning, ids::kBatteryLife, nullptr, hestara::kMbIconInformation); },
       "17:09:07 Hestara(TM): Warning (116)"},
      {"busy", [&] { notices.SystemMessage(ids::kWarning, ids::kInterfaceBusy, nullptr, hestara::kMbIconHand); },
       "17:09:07 Hestara(TM): Warning (73)"},
      {"the driver failed",
       [&] {
         notices.SystemMessage(ids::kWarning, ids::kDriverFailed.number(), strings.Get(ids::kDriverFailed),
                               hestara::kMbIconHand);
       },
       "17:09:07 Hestara(TM): Warning (4180)"},
      {"a file not saved, without a number",
       [&] { notices.SystemText(ids::kWarning, "Cannot save Device.sts", hestara::kMbIconHand); },
       "17:09:07 Hestara(TM): Warning"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    trace.str("");
    c.show();
    EXPECT_EQ(trace.str().rfind("notice: " + c.caption + ": ", 0), 0u) << trace.str();
    const auto open = ui.OpenNotices();
    ASSERT_EQ(open.size(), 1u);  // the newer notice closed the one before
    EXPECT_EQ(open.begin()->second.caption, c.caption);
  }
}

}  // namespace
}  // namespace brevlin
