/*
 * Reads a whole small file into memory, but only when it is a regular file owned by the effective
 * user with no permission bits for group or others. The checks run on the opened descriptor, not
 * on the path, so the file that is judged is the one that is read even if the name is replaced
 * meanwhile. A refusal comes back as a fault with a sentence naming the path; success leaves the
 * fault at kNone and fills the text.
 */
#include "platform/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace hestara::platform {

namespace {

PrivateFileRead Fault(PrivateFileFault fault, std::string why) {
  PrivateFileRead read;
  read.fault = fault;
  read.why = std::move(why);
  return read;
}

}  // namespace

PrivateFileRead ReadPrivateFile(const std::string& path, std::size_t maxBytes) {
  // O_NOFOLLOW: a link put in the file's place is refused, not followed;
  // O_NONBLOCK: a pipe put there does not hold the reader up.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    // Saved at once, since building the strings below may change errno.
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return Fault(PrivateFileFault::kNoFile, "there is no " + path);
    if (error == ELOOP) return Fault(PrivateFileFault::kNotPrivate, path + " is a symbolic link");
    return Fault(PrivateFileFault::kUnreadable, "cannot open " + path + ": " + std::strerror(error));
  }
  struct stat st {};
  PrivateFileRead read;
  if (::fstat(fd, &st) != 0) {
    read = Fault(PrivateFileFault::kUnreadable, "cannot inspect " + path);
  } else if (!S_ISREG(st.st_mode)) {
    read = Fault(PrivateFileFault::kNotPrivate, path + " is not a regular file");
  } else if (st.st_uid != ::geteuid()) {
    read = Fault(PrivateFileFault::kNotPrivate,
                 path + " belongs to another user (uid " + std::to_string(st.st_uid) + ")");
  } else if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    char mode[8];
    // The mask drops the file type bits: a mode of 0100644 is shown as 0644.
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    read = Fault(PrivateFileFault::kNotPrivate,
                 path + " may be read or written by others (mode " + mode + "; chmod 600 it)");
  } else if (st.st_size > static_cast<off_t>(maxBytes)) {
    read = Fault(PrivateFileFault::kTooLong, path + " is longer than " + std::to_string(maxBytes) + " bytes");
  }
  if (read.fault != PrivateFileFault::kNone) {
    ::close(fd);
    return read;
  }
  // One spare byte shows a file that grew after fstat: with maxBytes 100 the buffer holds 101, so
  // 100 bytes read are accepted and 101 are too long.
  std::string text(maxBytes + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == text.size()) break;
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return Fault(PrivateFileFault::kUnreadable, "cannot read " + path);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got > maxBytes) return Fault(PrivateFileFault::kTooLong, path + " is longer than " + std::to_string(maxBytes) + " bytes");
  text.resize(got);
  read.text = std::move(text);
  return read;
}

}  // namespace hestara::platform
