/*
 * Replaces whole files through a temporary one, and clears away temporaries whose writers have
 * ended. Replace writes a hidden file beside the target, syncs it and renames it over the path,
 * reporting the first errno on failure. Its two public forms differ only in whether the
 * temporary's name carries the process id, which RemoveTemporariesOfGoneWriters needs to tell
 * whose file it was.
 */
#include "platform/posix/atomic_write.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hestara::platform::posix {

namespace {

constexpr std::size_t kRandomPart = 6;  // mkostemp's XXXXXX

std::string BaseOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool Replace(const std::string& path, std::span<const std::uint8_t> data, mode_t newFileMode, bool namingWriter,
             int* error) {
  // The temporary shares the target's directory because rename cannot cross file systems. For
  // "data/a.bin" and process 412 the template is "data/.a.bin.412.XXXXXX".
  const std::string dir = DirectoryOf(path);
  std::string templ = dir + "/." + BaseOf(path) + ".";
  if (namingWriter) templ += std::to_string(::getpid()) + ".";
  templ += "XXXXXX";
  // mkostemp writes the chosen name into its argument, so it needs a writable, zero-terminated
  // buffer.
  std::vector<char> name(templ.begin(), templ.end());
  name.push_back('\0');
  auto fail = [error](int e) {
    if (error != nullptr) *error = e;
    return false;
  };
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return fail(errno);
  const std::string tmp(name.data());
  int failure = 0;
  std::size_t done = 0;
  while (failure == 0 && done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failure = errno;
    else if (n == 0) failure = EIO;
    else done += static_cast<std::size_t>(n);
  }
  struct stat st {};
  // An existing target keeps its permission bits. They must be set explicitly, since mkostemp
  // creates the file for its owner alone.
  const mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : newFileMode;
  if (failure == 0 && ::fchmod(fd, mode) != 0) failure = errno;
  // The data must reach the disk before the rename; otherwise a crash could leave the new name on
  // incomplete content.
  if (failure == 0 && ::fsync(fd) != 0) failure = errno;
  // The descriptor is closed even after a failure, but an earlier error is the one kept.
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) failure = errno;
  if (failure != 0) {
    ::unlink(tmp.c_str());
    return fail(failure);
  }
  // Make the rename itself durable.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new content is already in place, so failing to sync the directory does not fail the call.
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

// The writer's pid of a temporary name "<prefix><pid>.XXXXXX", or 0.
pid_t WriterOf(const std::string& name, const std::string& prefix) {
  // The 2 stands for at least one digit and the dot. With prefix ".a.bin.", the name
  // ".a.bin.412.Qx7Rk2" has 17 characters, its dot is at 10, and the digits between are 412.
  if (name.size() < prefix.size() + 2 + kRandomPart || name.compare(0, prefix.size(), prefix) != 0) return 0;
  const std::size_t dot = name.size() - kRandomPart - 1;
  if (name[dot] != '.') return 0;
  const std::string digits = name.substr(prefix.size(), dot - prefix.size());
  // Nine digits at most keep the number within a 32-bit pid.
  if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  return static_cast<pid_t>(std::strtol(digits.c_str(), nullptr, 10));
}

bool WriterGone(pid_t pid) {
  // 0 means the name held no pid; kill would take 0 or a negative number as a process group.
  if (pid <= 0 || pid == ::getpid()) return false;
  // Signal 0 only tests for existence. Any error but ESRCH, such as EPERM, counts as still
  // running.
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// strerror_r: the GNU form returns the text, the XSI form fills the buffer.
[[maybe_unused]] std::string StrerrorText(const char* result, const char*, int error) {
  return result != nullptr ? std::string(result) : "error " + std::to_string(error);
}
[[maybe_unused]] std::string StrerrorText(int result, const char* buffer, int error) {
  return result == 0 ? std::string(buffer) : "error " + std::to_string(error);
}

}  // namespace

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string ErrorText(int error) {
  char buffer[128] = {};
  // The return type of strerror_r, which depends on the C library, selects the matching
  // StrerrorText overload.
  return StrerrorText(::strerror_r(error, buffer, sizeof buffer), buffer, error);
}

bool MakeDirectoryPath(const std::string& path, mode_t mode) {
  if (path.empty()) return false;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    // Searching from pos + 1 skips a leading slash: "/a/b" makes "/a", then "/a/b".
    pos = path.find('/', pos + 1);
    const std::string part = path.substr(0, pos);
    if (part.empty()) continue;
    // EEXIST is also given for a plain file of that name; the final stat catches that for the
    // whole path.
    if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ReplaceFileAtomically(const std::string& path, std::span<const std::uint8_t> data, mode_t newFileMode,
                           int* error) {
  return Replace(path, data, newFileMode, /*namingWriter=*/false, error);
}

bool ReplaceFileNamingWriter(const std::string& path, std::span<const std::uint8_t> data, mode_t newFileMode,
                             int* error) {
  return Replace(path, data, newFileMode, /*namingWriter=*/true, error);
}

int RemoveTemporariesOfGoneWriters(const std::string& path) {
  const std::string dir = DirectoryOf(path);
  const std::string prefix = "." + BaseOf(path) + ".";
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return 0;
  int removed = 0;
  while (const dirent* entry = ::readdir(d)) {
    const std::string name = entry->d_name;
    // Names that do not fit the pattern yield pid 0, which WriterGone rejects, so unrelated files
    // stay.
    if (!WriterGone(WriterOf(name, prefix))) continue;
    const std::string full = dir + "/" + name;
    struct stat st {};
    // Only plain files: never follow or remove anything else under such a name.
    if (::lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(full.c_str()) == 0) ++removed;
  }
  ::closedir(d);
  return removed;
}

}  // namespace hestara::platform::posix
