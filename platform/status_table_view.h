#pragma once
// The device status table as a page draws it: the program hands over a copy
// each time the table is sent to the GUI window. Nothing where no page draws
// it. Main thread only.
#include <cstdint>
#include <span>

namespace hestara::platform {

class IStatusTableView {
 public:
  virtual ~IStatusTableView() = default;
  // The table's 4 rows of 256 bytes, row after row.
  virtual void ShowStatusTable(std::span<const std::uint8_t> rows) = 0;
};

}  // namespace hestara::platform
