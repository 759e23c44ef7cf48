/*
 * Gives each message name a number by way of a text table that several processes share.
 * Registering reads the table under an exclusive lock and returns the number already there, or
 * appends a line with the next one; looking up a number reads under a shared lock. The exclusive
 * lock has to last from the read to the end of the append, or two processes could pick the same
 * next number. It lasts while the descriptor stays open, as nothing here unlocks it. Existing
 * lines are not rewritten.
 */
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
#include "platform/windows.h"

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

// Opens the table (created 0600 when missing) and takes its lock; refuses a
// file that is not a regular file of the user.
endpoint::Fd OpenLocked(const std::string& dir, int lockKind, std::string* error) {
  std::string prepareError;
  if (!endpoint::PrepareRuntimeDir(dir, &prepareError)) {
    if (error) *error = prepareError;
    return {};
  }
  const std::string path = dir + "/" + kMessageTableName;
  // Opened for writing and created even for a lookup, so looking up a number may leave an empty
  // table behind.
  endpoint::Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) {
    if (error) *error = path + ": " + std::strerror(errno);
    return {};
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != endpoint::OwnUid()) {
    if (error) *error = path + ": not a regular file of this user";
    return {};
  }
  // Blocks until other holders let go; a signal during the wait only starts it again.
  while (::flock(fd.get(), lockKind) != 0) {
    if (errno != EINTR) {
      if (error) *error = path + ": cannot lock: " + std::strerror(errno);
      return {};
    }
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

std::uint32_t RegisterMessageName(const std::string& dir, std::string_view name, std::string* error) {
  if (!ValidName(name)) {
    if (error) *error = "a name is 1 to 255 printable characters";
    return 0;
  }
  endpoint::Fd fd = OpenLocked(dir, LOCK_EX, error);
  if (!fd) return 0;
  const std::string text = ReadAll(fd.get());
  std::uint32_t next = kFirstRegisteredMessage;
  for (const auto& e : Parse(text)) {
    if (SameName(e.name, name)) return e.number;
    // One past the highest number, not the first gap: with c000 and c005 in the table the next is
    // c006.
    if (e.number >= next) next = e.number + 1;
  }
  // Once ffff is in the table, next is 0x10000 and new names fail, while known names were already
  // answered in the loop.
  if (next > kLastRegisteredMessage) {
    if (error) *error = "every registered message number is taken";
    return 0;
  }
  // Room for "c000 " and its closing zero, six bytes.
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
    // write may take only part of the line, so the rest is offered again from done on.
    const ssize_t n = ::write(fd.get(), line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (error) *error = std::string("cannot write the table: ") + std::strerror(errno);
      return 0;
    }
    done += static_cast<std::size_t>(n);
  }
  return next;
}

std::string RegisteredMessageName(const std::string& dir, std::uint32_t message) {
  // Out-of-range numbers are answered before the table is opened, and so without creating it.
  if (message < kFirstRegisteredMessage || message > kLastRegisteredMessage) return {};
  endpoint::Fd fd = OpenLocked(dir, LOCK_SH, nullptr);
  if (!fd) return {};
  for (const auto& e : Parse(ReadAll(fd.get()))) {
    if (e.number == message) return e.name;
  }
  return {};
}

}  // namespace hestara::platform::posix
