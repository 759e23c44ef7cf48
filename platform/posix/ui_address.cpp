// The page's address file read back with its checks, and the question to the
// address whether it answers (ui_address.h).
#include "platform/ui_address.h"

#include <fcntl.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
  std::string host = address.host;
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  httplib::Client client(host, address.port);
  const time_t seconds = timeoutMs / 1000;
  const time_t micros = (timeoutMs % 1000) * 1000;
  client.set_connection_timeout(seconds, micros);
  client.set_read_timeout(seconds, micros);
  client.set_write_timeout(seconds, micros);
  client.set_keep_alive(false);
  const auto result = client.Get("/state?s=" + address.secret);
  if (!result) {
    if (why) *why = "nothing answers at " + address.host + ":" + std::to_string(address.port) + " (" +
                    httplib::to_string(result.error()) + ")";
    return false;
  }
  if (result->status != 200) {
    if (why) *why = address.host + ":" + std::to_string(address.port) + " refused the secret (HTTP " +
                    std::to_string(result->status) + "): another program holds the port now";
    return false;
  }
  return true;
}

}  // namespace hestara::platform
