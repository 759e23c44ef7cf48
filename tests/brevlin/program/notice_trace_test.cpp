// The older bridge's notices as the headless platform shows them: the
// caption with the time, the title word and the number, the text with its
// "%s" filled, one trace line each, and each newer notice closing the one
// before (the modal notices of the platform factory, over the platform's
// headless user interface, as brevlin composes them).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "bridge_common/notices.h"
#include "brevlin/string_ids.h"
#include "platform/platform_factory.h"
#include "tests/fakes/fake_clock.h"

namespace brevlin {
namespace {

// The platform's message boxes, with the notices it holds open counted.
class OpenNotices final : public hestara::platform::IMessageBoxes {
 public:
  explicit OpenNotices(hestara::platform::IMessageBoxes& inner) : inner_(inner) {}
  void ShowMessageBox(std::string_view caption, std::string_view text) override { inner_.ShowMessageBox(caption, text); }
  std::uint32_t ShowNotice(std::string_view caption, std::string_view text) override {
    return ShowStyledNotice(caption, text, 0);
  }
  std::uint32_t ShowStyledNotice(std::string_view caption, std::string_view text, int style) override {
    const std::uint32_t id = inner_.ShowStyledNotice(caption, text, style);
    open[id] = std::string(caption);
    return id;
  }
  void CloseNotice(std::uint32_t id) override {
    inner_.CloseNotice(id);
    open.erase(id);
  }
  std::map<std::uint32_t, std::string> open;

 private:
  hestara::platform::IMessageBoxes& inner_;
};

TEST(NoticeTraceTest, EachNoticeIsCaptionedWithItsNumberAndClosesThePrevious) {
  std::ostringstream trace;
  char dir[] = "/tmp/brevlin-notices-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  auto services = hestara::platform::MakePlatformServices(std::string(dir) + "/settings.reg", &trace);
  OpenNotices ui(*services.ui);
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
    ASSERT_EQ(ui.open.size(), 1u);  // the newer notice closed the one before
    EXPECT_EQ(ui.open.begin()->second, c.caption);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace brevlin
