#pragma once
// Registered message numbers, shared by every process of the user through a
// table file in the runtime directory ("messages.tbl", docs/protocol.md):
// one line per name, "<4 hex digits> <name>", appended under an exclusive
// lock of the file, so two processes registering at once agree. A line once
// written never changes and an unfinished last line is not an entry, so a
// name already in the table is read without the lock, and so is every number
// asked for by name: only a new name waits for the lock, and at most
// kMessageTableLockWait (a program that holds it longer has hung).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace hestara::platform::posix {

inline constexpr const char* kMessageTableName = "messages.tbl";

// How long registering a new name waits for another program's lock of the table.
inline constexpr std::chrono::milliseconds kMessageTableLockWait{1000};

// The number of name (0xC000..0xFFFF), registered when new; 0 and *error
// when the name is empty, longer than kMaxMessageName or holds a byte outside
// 0x20..0x7E, when the table is full, the file cannot be used, or the name is
// new and another program held the table's lock for all of lockWait.
// lockBusy, when given, is set when the wait ran out and cleared when the
// lock was had (left as it was when no lock was needed).
std::uint32_t RegisterMessageName(const std::string& dir, std::string_view name, std::string* error,
                                  std::chrono::milliseconds lockWait = kMessageTableLockWait,
                                  bool* lockBusy = nullptr);
// The name registered for the number as it was first registered; empty when none.
std::string RegisteredMessageName(const std::string& dir, std::uint32_t message);

// One program's use of the table, for callers that ask often (a window
// procedure that compares every message with a registered one): once a wait
// for the lock has run out, later new names try the lock once without waiting
// until it is had again, so such a caller waits kMessageTableLockWait once,
// not at every call; and only the first failure of such a run sets *error
// (the others leave it as it was), so it is said once.
class MessageTable {
 public:
  explicit MessageTable(std::string dir, std::chrono::milliseconds lockWait = kMessageTableLockWait)
      : dir_(std::move(dir)), lockWait_(lockWait) {}
  std::uint32_t Register(std::string_view name, std::string* error);
  std::string NameOf(std::uint32_t message) const { return RegisteredMessageName(dir_, message); }

 private:
  const std::string dir_;
  const std::chrono::milliseconds lockWait_;
  std::atomic<bool> lockBusy_{false};
};

}  // namespace hestara::platform::posix
