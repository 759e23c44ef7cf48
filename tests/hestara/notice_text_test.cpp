/*
 * Checks how a notice is put together from a string table: a caption with the time, title, kind
 * and message number, and a text with the caller's data put in place of "%s". BuildNotice produces
 * both parts and NoticeCaption just a caption without the number. The cases look at data that is
 * absent, too long or full of format signs, and at both programs' tables.
 */
#include "hestara/strings/notice_text.h"

#include <gtest/gtest.h>

#include <string>

namespace hestara {
namespace {

const GantrelStringTable kStrings;

TEST(NoticeText, CaptionAndText) {
  struct Case {
    const char* name;
    CommonStringId message;
    // A borrowed pointer, so longData has to outlive the table of cases.
    const char* data;
    std::string caption;
    std::string text;
  };
  // The message has 68 characters with its "%s", and 120 more make 188, over the limit of 150. The
  // data is then replaced by one blank, not cut short.
  const std::string longData(120, 'x');
  const Case cases[] = {
      {"bulb with its address", string_ids::kBulbBlown, "C7", "17:09:07 Hestara(TM): Warning (163)",
       "It is possible that the bulb (C7) has blown. Please check your bulb."},
      {"appliance", string_ids::kNoCurrent, "A2", "17:09:07 Hestara(TM): Warning (164)",
       "Your appliance (A2) is not drawing any current. Please verify its operation."},
      {"data too long for the text", string_ids::kBulbBlown, longData.c_str(), "17:09:07 Hestara(TM): Warning (163)",
       "It is possible that the bulb ( ) has blown. Please check your bulb."},
      {"no data", string_ids::kBatteryLife, nullptr, "17:09:07 Hestara(TM): Warning (116)",
       "Click on Change in Configuration|Battery Life to reset the counter for your battery life.\n"
       "Make sure you have installed new batteries first."},
      {"data is not a format", string_ids::kBulbBlown, "%s%n", "17:09:07 Hestara(TM): Warning (163)",
       "It is possible that the bulb (%s%n) has blown. Please check your bulb."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto notice = BuildNotice(kStrings, 17, 9, 7, string_ids::kWarning, c.message, c.data);
    EXPECT_EQ(notice.caption, c.caption);
    EXPECT_EQ(notice.text, c.text);
  }
  // 150 in all still fits: the text (68 characters with "%s") and 82 more.
  const std::string fits(82, 'y');
  // The "%s" counts towards the limit although it is replaced, so 68 + 82 reaches 150 while the
  // finished text has 148 characters.
  EXPECT_NE(BuildNotice(kStrings, 1, 2, 3, string_ids::kWarning, string_ids::kBulbBlown, fits.c_str()).text.find(fits), std::string::npos);
  // The hour has no leading zero, but minutes and seconds are padded to two digits.
  EXPECT_EQ(BuildNotice(kStrings, 1, 2, 3, string_ids::kWarning, string_ids::kBulbBlown, nullptr).caption, "1:02:03 Hestara(TM): Warning (163)");
}

TEST(NoticeText, ARunTimeTextHasTheCaptionWithoutANumber) {
  EXPECT_EQ(NoticeCaption(kStrings, 17, 9, 7, string_ids::kWarning), "17:09:07 Hestara(TM): Warning");
  // Both programs' tables give the same notices.
  const BrevlinStringTable brevlin;
  // This message is a shared entry, so the same id works with either table and its number, 164,
  // appears in both captions.
  const auto a = BuildNotice(kStrings, 8, 0, 5, string_ids::kWarning, string_ids::kNoCurrent, "B3");
  const auto b = BuildNotice(brevlin, 8, 0, 5, string_ids::kWarning, string_ids::kNoCurrent, "B3");
  EXPECT_EQ(a.caption, "8:00:05 Hestara(TM): Warning (164)");
  EXPECT_EQ(a.caption, b.caption);
  EXPECT_EQ(a.text, b.text);
}

}  // namespace
}  // namespace hestara
