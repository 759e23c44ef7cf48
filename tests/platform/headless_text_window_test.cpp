#include "platform/posix/headless_text_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace hestara::platform::posix {
namespace {

using ::testing::ElementsAre;

// Every window measures the same, so the older bridge's screen text holds
// 25 lines everywhere; a repaint keeps what it drew until the next one.
TEST(HeadlessTextWindows, AFixedSizeAndTheLastPaintKept) {
  HeadlessTextWindows text;
  const TextWindowSize size = text.Measure(0x1234);
  EXPECT_EQ(size.clientHeight / size.lineHeight, 25);
  EXPECT_TRUE(text.LastPaint(0x1234).empty());

  text.Repaint(0x1234, [](ITextCanvas& canvas) {
    canvas.PaintText(5, 0, "one");
    canvas.PaintText(5, canvas.LineHeight(), "two");
  });
  text.Repaint(0x9999, [](ITextCanvas& canvas) { canvas.PaintText(5, 0, "other window"); });
  EXPECT_THAT(text.LastPaint(0x1234), ElementsAre(PaintedLine{5, 0, "one"}, PaintedLine{5, 16, "two"}));

  text.Repaint(0x1234, [](ITextCanvas&) {});  // erased, nothing drawn
  EXPECT_TRUE(text.LastPaint(0x1234).empty());
  EXPECT_EQ(text.LastPaint(0x9999).size(), 1U);
}

}  // namespace
}  // namespace hestara::platform::posix
