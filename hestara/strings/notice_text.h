#pragma once
// The caption and text of a notice, as both bridges show it: the caption
// carries the time of day, the product name, the title word and the number
// of the message ("17:09:07 Hestara(TM): Warning (163)"); the text is the
// message, its "%s" filled with the data when both fit.
#include <string>
#include <string_view>

#include "hestara/strings/string_id.h"
#include "hestara/strings/string_table.h"

namespace hestara {

// The notice's icon (the message-box styles of the suite's peers).
inline constexpr int kMbIconHand = 16;
inline constexpr int kMbIconInformation = 64;

struct NoticeText {
  std::string caption;
  std::string text;
};

// The notice of message iMessage with title iTitle at the given time of day;
// pszData (may be null) fills the message's first "%s", a single space in its
// place when text and data together are longer than 150 characters.
NoticeText BuildNotice(const StringTable& strings, int hour, int minute, int second, CommonStringId iTitle,
                       CommonStringId iMessage, const char* pszData);
// The same for a message of one program's own table, given its number and
// its text.
NoticeText BuildNotice(const StringTable& strings, int hour, int minute, int second, CommonStringId iTitle,
                       int iMessage, std::string_view message, const char* pszData);
// The caption of a notice whose text is made at run time: as above, without
// a message number.
std::string NoticeCaption(const StringTable& strings, int hour, int minute, int second, CommonStringId iTitle);

}  // namespace hestara
