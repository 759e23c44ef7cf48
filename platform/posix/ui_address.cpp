// The page's address file read back with its checks, and the question to the
// address whether it answers (ui_address.h). The question is one plain
// HTTP request on a socket: the programs link no HTTP library (the page's
// server is a module of its own, loaded only when a page starts).
#include "platform/ui_address.h"

#include "platform/private_file.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace hestara::platform {

namespace {

// The service writes one short line; anything longer is not its file.
constexpr std::size_t kMaxFileSize = 1024;

UiAddressRead Fault(UiAddressRead read, UiAddressFault fault, std::string why) {
  read.fault = fault;
  read.why = std::move(why);
  return read;
}

}  // namespace

// Each outcome carries the path, so a caller can name the file even when there is none. The
// address is returned as the checked text, not as its parsed parts.
UiAddressRead ReadUiAddress(const std::string& directory, std::string_view programName) {
  UiAddressRead read;
  read.path = directory + "/" + UiAddressFileName(programName);
  PrivateFileRead file = ReadPrivateFile(read.path, kMaxFileSize);
  switch (file.fault) {
    case PrivateFileFault::kNone: break;
    case PrivateFileFault::kNoFile: return Fault(read, UiAddressFault::kNoFile, file.why);
    case PrivateFileFault::kTooLong: return Fault(read, UiAddressFault::kNotPrivate, read.path + " is too long for an address");
    case PrivateFileFault::kNotPrivate:
    case PrivateFileFault::kUnreadable: return Fault(read, UiAddressFault::kNotPrivate, file.why + "; its secret is not to be trusted");
  }
  std::string text = std::move(file.text);
  // One trailing newline is tolerated because the service ends its line with one; a second would
  // stay in the text handed to ParseUiAddress.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!ParseUiAddress(text)) {
    return Fault(read, UiAddressFault::kMalformed, read.path + " does not hold a page's address");
  }
  read.address = text;
  return read;
}

// Connects, sends GET /state with the secret and accepts nothing but status 200. Connecting,
// sending and receiving draw on one deadline, so their waits together stay within timeoutMs rather
// than each getting the full time.
bool UiPageAnswers(const UiAddressParts& address, int timeoutMs, std::string* why) {
  const auto say = [why](std::string text) {
    if (why) *why = std::move(text);
    return false;
  };
  const std::string where = address.host + ":" + std::to_string(address.port);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  const auto left = [deadline] {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Clamped at 0 because poll() takes a negative timeout as waiting without end; once the
    // deadline has passed, poll() just looks and returns.
    return static_cast<int>(std::max<std::int64_t>(0, ms.count()));
  };
  std::string host = address.host;
  // getaddrinfo wants an IPv6 address without its brackets: "[::1]" has 5 characters and becomes
  // the 3 of "::1". The bracketed form stays in where, as a Host header needs it.
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(address.port).c_str(), &hints, &found) != 0 || found == nullptr) {
    return say("the address's host " + address.host + " is not known");
  }
  const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, found->ai_protocol);
  if (fd < 0) {
    ::freeaddrinfo(found);
    return say("no socket for " + where);
  }
  // On a non-blocking socket a connect under way reports EINPROGRESS, which is no failure yet; its
  // outcome is fetched below.
  const bool connecting = ::connect(fd, found->ai_addr, found->ai_addrlen) == 0 || errno == EINPROGRESS;
  ::freeaddrinfo(found);
  // Waits until the socket is ready for events, within the time left.
  const auto ready = [fd, &left](short events) {
    // poll() also returns for an error or a hang-up that was not asked for, so true means "try the
    // call now", not that it will succeed.
    pollfd p{fd, events, 0};
    int n = 0;
    do {
      n = ::poll(&p, 1, left());
    } while (n < 0 && errno == EINTR);
    return n > 0;
  };
  int error = 0;
  socklen_t size = sizeof error;
  // A failed connect makes the socket writable too, so SO_ERROR has to be read to tell a refusal
  // from a connection. If the wait runs out, error is still 0 and the message carries no reason.
  if (!connecting || !ready(POLLOUT) || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
    ::close(fd);
    return say("nothing answers at " + where + (error ? std::string(" (") + std::strerror(error) + ")" : ""));
  }
  const std::string request = "GET /state?s=" + address.secret + " HTTP/1.1\r\nHost: " + where +
                              "\r\nConnection: close\r\n\r\n";
  std::size_t sent = 0;
  while (sent < request.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return; without it SIGPIPE would by default
    // end the program.
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!ready(POLLOUT)) break;
    } else {
      break;
    }
  }
  // Only the status line matters: "HTTP/1.x 200 ...".
  std::string reply;
  // Skipped unless the whole request went out. The status line may arrive in pieces, so reading
  // goes on until its line end; the 256-byte bound stops a peer that sends none.
  while (sent == request.size() && reply.find("\r\n") == std::string::npos && reply.size() < 256) {
    char buffer[256];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      reply.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!ready(POLLIN)) break;
    } else {
      break;
    }
  }
  ::close(fd);
  const auto lineEnd = reply.find("\r\n");
  // A send that broke off, a closed connection and a time that ran out all end here, since none of
  // them leaves a whole status line.
  if (lineEnd == std::string::npos) return say("nothing answers at " + where + " within " + std::to_string(timeoutMs) + " ms");
  const std::string line = reply.substr(0, lineEnd);
  // "HTTP/1.1 200" is 12 characters, with the status at offsets 9 to 11; the length test keeps the
  // substr below within the line.
  if (line.rfind("HTTP/1.", 0) != 0 || line.size() < 12) return say(where + " does not answer as the page");
  const std::string status = line.substr(9, 3);
  if (status != "200") {
    return say(where + " refused the secret (HTTP " + status + "): another program holds the port now");
  }
  return true;
}

}  // namespace hestara::platform
