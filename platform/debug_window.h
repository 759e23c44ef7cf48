#pragma once
// The debug window: the communications log's list of lines, shown or
// hidden as the program decides. The program tells every change of the
// list; a platform that draws a real window draws it, one without a screen
// keeps the shown state for a page. Main thread only.
#include <functional>
#include <string_view>

namespace hestara::platform {

class IDebugWindow {
 public:
  virtual ~IDebugWindow() = default;
  virtual void SetDebugWindowShown(bool shown) = 0;
  virtual bool DebugWindowShown() const = 0;
  // The list: a line added at the end, the first line removed, the list emptied.
  virtual void DebugWindowLineAdded(std::string_view text) = 0;
  virtual void DebugWindowFirstLineRemoved() = 0;
  virtual void DebugWindowCleared() = 0;
  // Where the window's buttons go (1 OK, 2 Cancel, 3 "Clear Log Window"),
  // called on the main thread; empty: nowhere.
  virtual void SetDebugWindowButtons(std::function<void(int id)> onButton) = 0;
};

}  // namespace hestara::platform
