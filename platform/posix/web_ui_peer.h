#pragma once
// Who is at the other end of a TCP connection on this machine. A TCP socket
// carries no credentials of its peer, but both ends of a loopback connection
// are sockets of this machine, and the kernel's table of TCP sockets
// (/proc/net/tcp, /proc/net/tcp6) names the user owning each: the peer's is
// the row whose local address is the peer's and whose remote address is ours.
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hestara::platform::posix {

// An address as the kernel's table writes it: "0100007F:1F90" for
// 127.0.0.1 port 8080 (the address's bytes as the machine's 32-bit words,
// four of them for IPv6, and the port, in upper-case hex); empty for
// another family.
std::string TcpTableAddress(const sockaddr_storage& address);

// The uid of the row with these local and remote addresses in a table's
// text; nullopt when there is none or the row is malformed.
std::optional<std::uint32_t> UidInTcpTable(std::string_view table, std::string_view local, std::string_view remote);

// The uid owning the peer's socket of a connected TCP socket on this
// machine; nullopt when it cannot be found (a peer elsewhere, a peer that
// has gone, no /proc). Reads the kernel's table once: call it once per
// connection.
std::optional<std::uint32_t> PeerUid(int fd);

}  // namespace hestara::platform::posix
