/*
 * Holds the debug window's list, selection and visibility as plain state, and passes list and
 * visibility changes on to the view when one is set.
 */
#include "gantrel/logs/debug_dlg.h"

namespace gantrel {

void DebugDlg::OnInitDialog() {
  if (iShown) Show(false);
}

void DebugDlg::OnCommand(int id) {
  switch (id) {
    case kIdOk:
    case kIdCancel:
      Hide();
      // Hide() leaves iShown alone, so it is cleared here; otherwise the next toggle would hide a
      // window that is already hidden.
      iShown = 0;
      break;
    case kIdClearLogWindow:
      ResetContent();
      lineCount_ = 0;
      break;
    default:
      break;
  }
}

void DebugDlg::Show(bool activate) {
  visible_ = true;
  active_ = activate;
  if (view_) view_->SetDebugWindowShown(true);
}

void DebugDlg::Hide() {
  visible_ = false;
  active_ = false;
  if (view_) view_->SetDebugWindowShown(false);
}

int DebugDlg::AddString(std::string_view text) {
  lines_.emplace_back(text);
  if (view_) view_->DebugWindowLineAdded(text);
  return static_cast<int>(lines_.size()) - 1;
}

void DebugDlg::DeleteFirst() {
  if (lines_.empty()) return;
  lines_.pop_front();
  if (view_) view_->DebugWindowFirstLineRemoved();
  // Positions shift down by one; a selected first line (0) becomes -1, no selection.
  if (selected_ >= 0) --selected_;
}

void DebugDlg::ResetContent() {
  lines_.clear();
  selected_ = -1;
  if (view_) view_->DebugWindowCleared();
}

}  // namespace gantrel
