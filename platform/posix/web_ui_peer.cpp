#include "platform/posix/web_ui_peer.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace hestara::platform::posix {

namespace {

constexpr std::size_t kMaxTableBytes = 64u * 1024 * 1024;  // a machine with a million sockets

std::string ReadTable(const char* path) {
  std::string text;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0 || text.size() + static_cast<std::size_t>(n) > kMaxTableBytes) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// The next field of a row (blanks between), or empty at its end.
std::string_view NextField(std::string_view& row) {
  const auto start = row.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    row = {};
    return {};
  }
  row.remove_prefix(start);
  const auto end = std::min(row.find(' '), row.size());
  const std::string_view field = row.substr(0, end);
  row.remove_prefix(end);
  return field;
}

}  // namespace

std::string TcpTableAddress(const sockaddr_storage& address) {
  char text[64];
  if (address.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    std::uint32_t word = 0;
    std::memcpy(&word, &in.sin_addr, sizeof word);
    std::snprintf(text, sizeof text, "%08X:%04X", word, static_cast<unsigned>(ntohs(in.sin_port)));
    return text;
  }
  if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    std::uint32_t words[4] = {};
    std::memcpy(words, &in6.sin6_addr, sizeof words);
    std::snprintf(text, sizeof text, "%08X%08X%08X%08X:%04X", words[0], words[1], words[2], words[3],
                  static_cast<unsigned>(ntohs(in6.sin6_port)));
    return text;
  }
  return {};
}

std::optional<std::uint32_t> UidInTcpTable(std::string_view table, std::string_view local, std::string_view remote) {
  if (local.empty() || remote.empty()) return std::nullopt;
  while (!table.empty()) {
    const auto end = std::min(table.find('\n'), table.size());
    std::string_view row = table.substr(0, end);
    table.remove_prefix(std::min(end + 1, table.size()));
    // sl, local_address, rem_address, st, tx_queue:rx_queue, tr:tm->when, retrnsmt, uid, ...
    NextField(row);
    if (NextField(row) != local || NextField(row) != remote) continue;
    for (int i = 0; i < 4; ++i) NextField(row);
    const std::string_view uid = NextField(row);
    if (uid.empty() || uid.size() > 10 || uid.find_first_not_of("0123456789") != std::string_view::npos) {
      return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : uid) value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<std::uint32_t>(value);
  }
  return std::nullopt;
}

std::optional<std::uint32_t> PeerUid(int fd) {
  sockaddr_storage peer{}, self{};
  socklen_t peerLength = sizeof peer, selfLength = sizeof self;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &selfLength) != 0 || peer.ss_family != self.ss_family) {
    return std::nullopt;
  }
  const char* path = peer.ss_family == AF_INET ? "/proc/net/tcp" : peer.ss_family == AF_INET6 ? "/proc/net/tcp6" : nullptr;
  if (!path) return std::nullopt;
  return UidInTcpTable(ReadTable(path), TcpTableAddress(peer), TcpTableAddress(self));
}

}  // namespace hestara::platform::posix
