#include "platform/posix/registered_messages.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/posix/endpoint.h"
#include "platform/posix/file_lock.h"
#include "platform/window_system.h"

namespace hestara::platform::posix {
namespace {

struct Entry {
  std::uint32_t number;
  std::string name;
};

// Folds only A to Z, whatever the locale: "Ping" and "PING" are one name.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool ValidName(std::string_view name) {
  if (name.empty() || name.size() > kMaxMessageName) return false;
  for (char c : name) {
    // Bytes from 0x80 up are refused whether char is signed (negative, so below 0x20) or not. Line
    // breaks are refused too, which keeps an entry on one line.
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// The table's lines; a line that does not parse (a torn or foreign line) is
// skipped, and the numbers after it still count.
std::vector<Entry> Parse(const std::string& text) {
  std::vector<Entry> entries;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) break;  // an unfinished last line is not an entry
    const std::string_view line(text.data() + at, end - at);
    at = end + 1;
    // The shortest entry has six characters, such as "c000 x": four digits, a space and a name of
    // one.
    if (line.size() < 6 || line[4] != ' ') continue;
    std::uint32_t number = 0;
    bool ok = true;
    for (int i = 0; i < 4; ++i) {
      const char c = line[static_cast<std::size_t>(i)];
      // Only lower-case digits count, the form RegisterMessageName writes.
      int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (digit < 0) ok = false;
      number = number * 16 + static_cast<std::uint32_t>(digit < 0 ? 0 : digit);
    }
    const std::string_view name = line.substr(5);
    // No upper bound is needed, since four hex digits cannot exceed 0xFFFF.
    if (!ok || number < kFirstRegisteredMessage || !ValidName(name)) continue;
    entries.push_back({number, std::string(name)});
  }
  return entries;
}

// Opens the table (created 0600 when missing, unless reading); refuses a file
// that is not a regular file of the user. No lock is taken here.
endpoint::Fd OpenTable(const std::string& dir, bool create, std::string* error) {
  std::string prepareError;
  if (create && !endpoint::PrepareRuntimeDir(dir, &prepareError)) {
    if (error) *error = prepareError;
    return {};
  }
  const std::string path = dir + "/" + kMessageTableName;
  const int flags = create ? O_RDWR | O_CREAT : O_RDONLY | O_NONBLOCK;
  endpoint::Fd fd(::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) {
    if (error) *error = path + ": " + std::strerror(errno);
    return {};
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != endpoint::OwnUid()) {
    if (error) *error = path + ": not a regular file of this user";
    return {};
  }
  return fd;
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  ::lseek(fd, 0, SEEK_SET);
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

}  // namespace

std::uint32_t RegisterMessageName(const std::string& dir, std::string_view name, std::string* error,
                                  std::chrono::milliseconds lockWait, bool* lockBusy) {
  if (!ValidName(name)) {
    if (error) *error = "a name is 1 to 255 printable characters";
    return 0;
  }
  endpoint::Fd fd = OpenTable(dir, /*create=*/true, error);
  if (!fd) return 0;
  auto find = [&](const std::vector<Entry>& entries) -> std::uint32_t {
    for (const auto& e : entries) {
      if (SameName(e.name, name)) return e.number;
    }
    return 0;
  };
  // A name already there needs no lock: its line never changes.
  if (const std::uint32_t known = find(Parse(ReadAll(fd.get())))) return known;
  const FileLockResult lock = LockFileWithin(fd.get(), LOCK_EX, lockWait);
  if (lock != FileLockResult::kHad) {
    const int lockError = errno;
    // Another program may have added the name while it held the lock.
    if (const std::uint32_t known = find(Parse(ReadAll(fd.get())))) return known;
    const std::string path = dir + "/" + kMessageTableName;
    if (lockBusy && lock == FileLockResult::kHeldByAnother) *lockBusy = true;
    if (error) {
      *error = lock == FileLockResult::kHeldByAnother
                   ? path + ": another program holds its lock (waited " + std::to_string(lockWait.count()) +
                         " ms); the name is new and is not registered now"
                   : path + ": cannot lock: " + std::strerror(lockError);
    }
    return 0;
  }
  if (lockBusy) *lockBusy = false;
  const std::string text = ReadAll(fd.get());
  const std::vector<Entry> entries = Parse(text);
  if (const std::uint32_t known = find(entries)) return known;
  std::uint32_t next = kFirstRegisteredMessage;
  for (const auto& e : entries) {
    if (e.number >= next) next = e.number + 1;
  }
  if (next > kLastRegisteredMessage) {
    if (error) *error = "every registered message number is taken";
    return 0;
  }
  char number[8];
  std::snprintf(number, sizeof(number), "%04x ", next);
  std::string line = number;
  line.append(name);
  line += '\n';
  // A torn last line (a writer that died) is ended first, so this one parses.
  if (!text.empty() && text.back() != '\n') line.insert(line.begin(), '\n');
  ::lseek(fd.get(), 0, SEEK_END);
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd.get(), line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (error) *error = std::string("cannot write the table: ") + std::strerror(errno);
      return 0;
    }
    done += static_cast<std::size_t>(n);
  }
  return next;  // the lock goes with the descriptor
}

std::string RegisteredMessageName(const std::string& dir, std::uint32_t message) {
  if (message < kFirstRegisteredMessage || message > kLastRegisteredMessage) return {};
  endpoint::Fd fd = OpenTable(dir, /*create=*/false, nullptr);
  if (!fd) return {};
  for (const auto& e : Parse(ReadAll(fd.get()))) {
    if (e.number == message) return e.name;
  }
  return {};
}

std::uint32_t MessageTable::Register(std::string_view name, std::string* error) {
  const bool wasBusy = lockBusy_;
  bool busy = wasBusy;
  std::string why;
  const std::uint32_t number =
      RegisterMessageName(dir_, name, &why, wasBusy ? std::chrono::milliseconds(0) : lockWait_, &busy);
  lockBusy_ = busy;
  // A lock still held is said once, when its wait ran out.
  if (number == 0 && error && !(busy && wasBusy)) *error = why;
  return number;
}

}  // namespace hestara::platform::posix
