// The page's address file read back with its checks, and the question to the
// address whether it answers (ui_address.h). The question is one plain
// HTTP request on a socket: the programs link no HTTP library (the page's
// server is a module of its own, loaded only when a page starts).
#include "platform/ui_address.h"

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

UiAddressRead ReadUiAddress(const std::string& directory, std::string_view programName) {
  UiAddressRead read;
  read.path = directory + "/" + UiAddressFileName(programName);
  // O_NOFOLLOW: a link put in the file's place is refused, not followed;
  // O_NONBLOCK: a pipe put there does not hold the reader up.
  const int fd = ::open(read.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return Fault(read, UiAddressFault::kNoFile, "there is no " + read.path);
    if (error == ELOOP) return Fault(read, UiAddressFault::kNotPrivate, read.path + " is a symbolic link");
    return Fault(read, UiAddressFault::kNotPrivate, "cannot open " + read.path + ": " + std::strerror(error));
  }
  struct stat st {};
  std::string why;
  if (::fstat(fd, &st) != 0) {
    why = "cannot inspect " + read.path;
  } else if (!S_ISREG(st.st_mode)) {
    why = read.path + " is not a regular file";
  } else if (st.st_uid != ::geteuid()) {
    why = read.path + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  } else if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    why = read.path + " may be read or written by others (mode " + mode + "); its secret is not to be trusted";
  } else if (st.st_size > static_cast<off_t>(kMaxFileSize)) {
    why = read.path + " is too long for an address";
  }
  if (!why.empty()) {
    ::close(fd);
    return Fault(read, UiAddressFault::kNotPrivate, why);
  }
  std::string text(kMaxFileSize + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text.resize(got);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!ParseUiAddress(text)) {
    return Fault(read, UiAddressFault::kMalformed, read.path + " does not hold a page's address");
  }
  read.address = text;
  return read;
}

bool UiPageAnswers(const UiAddressParts& address, int timeoutMs, std::string* why) {
  const auto say = [why](std::string text) {
    if (why) *why = std::move(text);
    return false;
  };
  const std::string where = address.host + ":" + std::to_string(address.port);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  const auto left = [deadline] {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::int64_t>(0, ms.count()));
  };
  std::string host = address.host;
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
  const bool connecting = ::connect(fd, found->ai_addr, found->ai_addrlen) == 0 || errno == EINPROGRESS;
  ::freeaddrinfo(found);
  // Waits until the socket is ready for events, within the time left.
  const auto ready = [fd, &left](short events) {
    pollfd p{fd, events, 0};
    int n = 0;
    do {
      n = ::poll(&p, 1, left());
    } while (n < 0 && errno == EINTR);
    return n > 0;
  };
  int error = 0;
  socklen_t size = sizeof error;
  if (!connecting || !ready(POLLOUT) || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
    ::close(fd);
    return say("nothing answers at " + where + (error ? std::string(" (") + std::strerror(error) + ")" : ""));
  }
  const std::string request = "GET /state?s=" + address.secret + " HTTP/1.1\r\nHost: " + where +
                              "\r\nConnection: close\r\n\r\n";
  std::size_t sent = 0;
  while (sent < request.size()) {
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
  if (lineEnd == std::string::npos) return say("nothing answers at " + where + " within " + std::to_string(timeoutMs) + " ms");
  const std::string line = reply.substr(0, lineEnd);
  if (line.rfind("HTTP/1.", 0) != 0 || line.size() < 12) return say(where + " does not answer as the page");
  const std::string status = line.substr(9, 3);
  if (status != "200") {
    return say(where + " refused the secret (HTTP " + status + "): another program holds the port now");
  }
  return true;
}

}  // namespace hestara::platform
