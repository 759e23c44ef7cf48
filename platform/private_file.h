#pragma once
// A small file that holds a secret (a password, a page's address with its
// key): believed only when it is a regular file of this user's own that
// nobody else may read or write. The file is opened first and then looked
// at, so the check and the read are of one file; a link in its place is
// refused, not followed.
#include <cstddef>
#include <string>

namespace hestara::platform {

enum class PrivateFileFault {
  kNone,
  kNoFile,      // there is no such file
  kNotPrivate,  // a link, not a regular file, another user's, or others may read or write it
  kTooLong,     // longer than the caller allows
  kUnreadable,  // it could not be opened or read for another reason
};

struct PrivateFileRead {
  PrivateFileFault fault = PrivateFileFault::kNone;
  std::string text;  // the whole file when fault is kNone
  std::string why;   // for people (names the file, never its text) when fault is not kNone
};

PrivateFileRead ReadPrivateFile(const std::string& path, std::size_t maxBytes);

}  // namespace hestara::platform
