// The page server's front stage, its pure parts: a request's head read as
// the library would read it, what the stage refuses before any worker sees
// it, and the kernel's socket table that names the user at a connection's
// other end.
#include "platform/posix/web_ui_gate.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/posix/web_ui_peer.h"

namespace hestara::platform::posix {
namespace {

constexpr const char* kSecret = "0123456789abcdef0123456789abcdef";

TEST(WebUiGate, AHeadIsReadAsItsRequestLineAndHeaders) {
  const auto head = ParseRequestHead("GET /state?s=1 HTTP/1.1\r\nHost:  127.0.0.1:8 \r\ncookie: a=b\r\nX-Empty:\r\n\r\n");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->method, "GET");
  EXPECT_EQ(head->target, "/state?s=1");
  // The blanks on both sides of the value are gone, and the name is found in whatever case it is
  // asked for; the Cookie count below rests on the same rule.
  EXPECT_EQ(head->Value("host"), "127.0.0.1:8");
  EXPECT_EQ(head->Count("Cookie"), 1u);
  EXPECT_EQ(head->Value("X-Empty"), "");
  // The parser refuses these outright instead of mending them: a folded line or a bare line feed
  // that one reader joins and another splits would let the stage and the library see different
  // headers.
  const char* malformed[] = {
      "",
      "\r\n\r\n",
      "GET / HTTP/1.1\r\n",                             // not ended
      "GET /HTTP/1.1\r\n\r\n",                          // no target
      "GET  / HTTP/1.1\r\n\r\n",                        // a blank in the target
      "GET / HTTP/2\r\n\r\n",                           // another protocol
      "G(T / HTTP/1.1\r\n\r\n",                         // not a method
      "GET / HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n",       // no colon
      "GET / HTTP/1.1\r\nHo st: 127.0.0.1\r\n\r\n",     // a blank in the name
      "GET / HTTP/1.1\r\nHost: a\r\n folded\r\n\r\n",   // a folded line
      "GET / HTTP/1.1\r\nHost: a\nX: b\r\n\r\n",        // a bare line feed
      "GET / HTTP/1.1\r\nHost: a\rX: b\r\n\r\n",        // a bare carriage return
  };
  for (const char* text : malformed) EXPECT_FALSE(ParseRequestHead(text)) << text;
  // The length is given because the text holds a NUL: made from the bare literal, the string would
  // stop after "Host: a" and be refused merely for not being ended.
  EXPECT_FALSE(ParseRequestHead(std::string("GET / HTTP/1.1\r\nHost: a\0b\r\n\r\n", 30)));
}

TEST(WebUiGate, OnlyAHeadWithOneLocalHostAndTheSecretGoesOn) {
  const std::string s = kSecret;
  struct Case {
    const char* what;
    std::string head;
    // 0 lets the request go on. 403 answers a missing or wrong secret or Host, 400 more than one
    // Host, even when they are equal, and 411 a body in chunks. In the escaped case %73 is s and
    // %30 is 0, so the field decodes to s= and the right secret.
    int status;
  } cases[] = {
      {"the secret in the address", "GET /?s=" + s + " HTTP/1.1\r\nHost: 127.0.0.1:5\r\n\r\n", 0},
      {"the secret among other fields", "GET /events?a=1&s=" + s + "&b HTTP/1.1\r\nHost: localhost\r\n\r\n", 0},
      {"the secret escaped", "GET /?%73=%30123456789abcdef0123456789abcdef HTTP/1.1\r\nHost: [::1]\r\n\r\n", 0},
      {"the secret in the cookie", "POST /menu HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: x=1; gantrel_ui=" + s + "\r\n\r\n", 0},
      {"the cookie in a second Cookie header", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: x=1\r\nCookie: gantrel_ui=" + s + "\r\n\r\n", 0},
      {"no secret", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 403},
      {"a wrong secret", "GET /?s=" + std::string(32, '0') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 403},
      {"the secret under another name", "GET /?t=" + s + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 403},
      {"the secret in another program's cookie", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: brevlin_ui=" + s + "\r\n\r\n", 403},
      {"the secret in the path", "GET /" + s + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 403},
      {"the secret after the fragment", "GET /?x#s=" + s + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 403},
      {"no Host", "GET /?s=" + s + " HTTP/1.1\r\n\r\n", 403},
      {"a foreign Host", "GET /?s=" + s + " HTTP/1.1\r\nHost: evil.example\r\n\r\n", 403},
      {"two Host headers, ours first", "GET /?s=" + s + " HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n\r\n", 400},
      {"two Host headers, ours last", "GET /?s=" + s + " HTTP/1.1\r\nhost: evil.example\r\nHOST: 127.0.0.1\r\n\r\n", 400},
      {"two equal Host headers", "GET /?s=" + s + " HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: 127.0.0.1\r\n\r\n", 400},
      {"a body in chunks", "POST /menu?s=" + s + " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n", 411},
  };
  for (const auto& c : cases) {
    const auto head = ParseRequestHead(c.head);
    ASSERT_TRUE(head) << c.what;
    const Screening verdict = ScreenRequest(*head, kSecret, "gantrel_ui");
    EXPECT_EQ(verdict.status, c.status) << c.what;
    // A reason is given exactly when the request is refused.
    EXPECT_EQ(verdict.why.empty(), c.status == 0) << c.what;
  }
}

sockaddr_storage Address4(const char* ip, std::uint16_t port) {
  sockaddr_storage s{};
  // The rest of the storage stays zero, and the port goes in network order, as bind and connect
  // expect it.
  auto& in = reinterpret_cast<sockaddr_in&>(s);
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  ::inet_pton(AF_INET, ip, &in.sin_addr);
  return s;
}

TEST(WebUiPeer, TheTableNamesTheUserOfThePeersSocket) {
  // As the kernel writes it on this machine (its words in the machine's order).
  const std::string ours = TcpTableAddress(Address4("127.0.0.1", 8080));
  const std::string theirs = TcpTableAddress(Address4("127.0.0.1", 40000));
  // Eight hex digits of address, a colon and four of port: 8080 is 1F90 and 40000 is 9C40. Only
  // the port is compared as text, since the address digits follow the machine's byte order.
  ASSERT_EQ(ours.size(), 13u);
  EXPECT_EQ(ours.substr(8), ":1F90");
  EXPECT_EQ(theirs.substr(8), ":9C40");
  sockaddr_storage six{};
  reinterpret_cast<sockaddr_in6&>(six).sin6_family = AF_INET6;
  reinterpret_cast<sockaddr_in6&>(six).sin6_port = htons(1);
  EXPECT_EQ(TcpTableAddress(six), "00000000000000000000000000000000:0001");
  // Zeroed storage has no internet family, so there is no address to write; UidInTcpTable in turn
  // finds nothing for empty addresses.
  EXPECT_EQ(TcpTableAddress(sockaddr_storage{}), "");

  // Row 0 is the listening socket, row 1 the server's end of the connection and row 2 the peer's;
  // row 3 has the peer's address but another remote one. The uid is the eighth column, counting
  // the row number as the first.
  const std::string table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: " + ours + " 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1 0\n"
      "   1: " + ours + " " + theirs + " 01 00000000:00000000 00:00000000 00000000  1000        0 2 1 0\n"
      "   2: " + theirs + " " + ours + " 01 00000000:00000000 00:00000000 00000000  1001        0 3 1 0\n"
      "   3: " + theirs + " 0100007F:0001 01 00000000:00000000 00:00000000 00000000  1002        0 4 1 0\n";
  // The local address must equal the second argument and the remote one the third, so asking for
  // theirs and ours gives row 2 and its user 1001. Swapped, the call below finds row 1 and user
  // 1000.
  EXPECT_EQ(UidInTcpTable(table, theirs, ours), 1001u);  // the peer's own row
  EXPECT_EQ(UidInTcpTable(table, ours, theirs), 1000u);
  EXPECT_EQ(UidInTcpTable(table, theirs, "0100007F:0002"), std::nullopt);
  EXPECT_EQ(UidInTcpTable(table, "", ""), std::nullopt);
  // These rows match by address, so the uid alone decides: here it does not fit 32 bits, then the
  // column is absent, then it is negative. Each gives no user rather than a number cut to fit.
  EXPECT_EQ(UidInTcpTable("   2: " + theirs + " " + ours + " 01 x y z 99999999999\n", theirs, ours), std::nullopt);
  EXPECT_EQ(UidInTcpTable("   2: " + theirs + " " + ours + " 01 x y z\n", theirs, ours), std::nullopt);
  EXPECT_EQ(UidInTcpTable("   2: " + theirs + " " + ours + " 01 x y z -1\n", theirs, ours), std::nullopt);
}

TEST(WebUiPeer, AConnectionOnThisMachineIsOurOwnUsers) {
  const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(server, 0);
  sockaddr_storage address = Address4("127.0.0.1", 0);
  // Port 0 lets the kernel choose a free one, which getsockname reads back for the connect.
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof(sockaddr_in)), 0);
  ASSERT_EQ(::listen(server, 1), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The kernel completes the connection into the listen queue, so connect returns before accept is
  // called and one thread can play both ends.
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), length), 0);
  const int accepted = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(accepted, 0);
  EXPECT_EQ(PeerUid(accepted), static_cast<std::uint32_t>(::geteuid()));
  EXPECT_EQ(PeerUid(server), std::nullopt);  // no peer
  ::close(client);
  ::close(accepted);
  ::close(server);
}

}  // namespace
}  // namespace hestara::platform::posix
