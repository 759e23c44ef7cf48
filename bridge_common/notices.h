#pragma once
// Notices that need the user (a blown bulb, an appliance drawing no current,
// the battery counter, a file that cannot be saved), in either bridge. The
// caption and text are built by hestara/strings/notice_text.h; a new notice
// first closes the previous one.
//   SystemNotices (the serial bridge's): any thread may call it; it hands
//   the notice to the main thread and returns at once.
//   ModalSystemNotices (the older bridge's): called on the main thread, it
//   shows the notice there, task-modal, and returns when the user dismisses
//   it or a newer notice closes it (at once where nothing is modal).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "hestara/strings/notice_text.h"
#include "hestara/strings/string_id.h"
#include "hestara/strings/string_table.h"
#include "platform/clock.h"
#include "platform/modal_notices.h"
#include "platform/message_boxes.h"
#include "platform/window_system.h"

namespace bridge_common {

using hestara::kMbIconHand;
using hestara::kMbIconInformation;

class INotices {
 public:
  virtual ~INotices() = default;
  // iTitle, iMessage: string ids; pszData fills the message's "%s" (may be
  // null); iStyle: kMbIconHand or kMbIconInformation.
  virtual void SystemMessage(hestara::CommonStringId iTitle, hestara::CommonStringId iMessage, const char* pszData,
                             int iStyle) = 0;
  // A message of the program's own table (one the other bridge has not, as
  // the older bridge's 4180), given its number and text; otherwise the same.
  virtual void SystemMessage(hestara::CommonStringId iTitle, int iMessage, std::string_view message,
                             int iStyle) = 0;
  // A notice whose text is made at run time (a file that cannot be saved,
  // with its name and the reason). The caption is built as for SystemMessage,
  // without a message number.
  virtual void SystemText(hestara::CommonStringId iTitle, std::string_view text, int iStyle) {
    (void)iTitle;
    (void)text;
    (void)iStyle;
  }
};

class SystemNotices : public INotices {
 public:
  // strings: the bridge's own table (the notices use only shared entries).
  SystemNotices(hestara::platform::IWindowSystem& windows, hestara::platform::IMessageBoxes& ui,
                hestara::platform::IClock& clock, const hestara::StringTable& strings);
  void SystemMessage(hestara::CommonStringId iTitle, hestara::CommonStringId iMessage, const char* pszData,
                     int iStyle) override;
  void SystemMessage(hestara::CommonStringId iTitle, int iMessage, std::string_view message, int iStyle) override;
  void SystemText(hestara::CommonStringId iTitle, std::string_view text, int iStyle) override;

 private:
  // The notice on the screen; main thread only. Shared with the posted jobs,
  // which may run after this object is gone.
  struct Shown {
    hestara::platform::IMessageBoxes& ui;
    std::uint32_t id = 0;
    std::string caption;
  };
  void Hand(hestara::NoticeText notice, int iStyle);
  // Main thread: close the previous notice, show this one.
  static void Show(Shown& shown, const hestara::NoticeText& notice, int iStyle);

  hestara::platform::IWindowSystem& windows_;
  hestara::platform::IClock& clock_;
  const hestara::StringTable& strings_;
  std::shared_ptr<Shown> shown_;
};

class ModalSystemNotices final : public INotices {
 public:
  ModalSystemNotices(hestara::platform::IModalNotices& boxes, hestara::platform::IClock& clock,
                     const hestara::StringTable& strings);
  void SystemMessage(hestara::CommonStringId iTitle, hestara::CommonStringId iMessage, const char* pszData,
                     int iStyle) override;
  void SystemMessage(hestara::CommonStringId iTitle, int iMessage, std::string_view message, int iStyle) override;
  void SystemText(hestara::CommonStringId iTitle, std::string_view text, int iStyle) override;

 private:
  void Show(const hestara::NoticeText& notice, int iStyle);

  hestara::platform::IModalNotices& boxes_;
  hestara::platform::IClock& clock_;
  const hestara::StringTable& strings_;
  // The caption of the previous notice (empty before the first), by which
  // the next one closes it; set before the box comes up, since a newer
  // notice may come while it is open.
  std::string caption_;
};

}  // namespace bridge_common
