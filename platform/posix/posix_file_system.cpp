#include "platform/posix/posix_file_system.h"

#include <cerrno>
#include <chrono>

#include <algorithm>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/atomic_write.h"
#include "platform/posix/file_lock.h"
#include "platform/trace_line.h"

namespace hestara::platform::posix {
namespace {

class PosixFile final : public IFile {
 public:
  PosixFile(int fd, bool exclusive) : fd_(fd), exclusive_(exclusive) {}
  ~PosixFile() override { ::close(fd_); }

  std::int64_t Read(std::span<std::uint8_t> buffer) override {
    std::size_t done = 0;
    while (done < buffer.size()) {
      const ssize_t n = ::read(fd_, buffer.data() + done, buffer.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return -1;
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
  }

  std::int64_t Write(std::span<const std::uint8_t> data) override {
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return -1;
      done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
  }

  std::int64_t Seek(std::int64_t offset) override {
    if (offset < 0) return -1;
    return ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET);
  }

  std::int64_t Size() override {
    struct stat st {};
    return ::fstat(fd_, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
  }

  bool Flush() override { return ::fsync(fd_) == 0; }

  // An exclusive handle holds the lock already; unlocking would give it up.
  bool Lock() override { return LockWithin(kFileLockWaitMs); }
  void Unlock() override {
    if (!exclusive_) ::flock(fd_, LOCK_UN);
  }
  bool LockWithin(std::uint32_t waitMs) override {
    return exclusive_ || LockFileWithin(fd_, LOCK_EX, std::chrono::milliseconds(waitMs)) == FileLockResult::kHad;
  }

 private:
  const int fd_;
  const bool exclusive_;
};

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string PosixFileSystem::Resolve(const std::string& path) {
  if (path.empty()) return path;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return path;  // the exact name (a link too: it is refused later)
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return path;
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return path;
  std::vector<std::string> matches;
  while (const dirent* entry = ::readdir(d)) {
    const std::string_view candidate(entry->d_name);
    if (candidate != name && SameIgnoringCase(candidate, name)) matches.emplace_back(candidate);
  }
  ::closedir(d);
  if (matches.size() == 1) return slash == std::string::npos ? matches[0] : path.substr(0, slash + 1) + matches[0];
  if (matches.size() > 1) {
    std::sort(matches.begin(), matches.end());
    std::string line = "files: several files in " + dir + " differ from \"" + name + "\" only in case (";
    for (std::size_t i = 0; i < matches.size(); ++i) line += (i ? ", \"" : "\"") + matches[i] + "\"";
    line += "); using \"" + name + "\"";
    bool first;
    {
      std::lock_guard lock(warnedMutex_);
      first = warned_.insert(line).second;
    }
    if (first) TraceLine(warn_, line);
  }
  return path;
}

std::unique_ptr<IFile> PosixFileSystem::Open(const std::string& path, FileMode mode, bool exclusive) {
  std::string reason;
  return OpenOrExplain(path, mode, exclusive, reason);
}

std::unique_ptr<IFile> PosixFileSystem::OpenOrExplain(const std::string& path, FileMode mode, bool exclusive,
                                                      std::string& reason) {
  auto fail = [&reason](int error) -> std::unique_ptr<IFile> {
    reason = ErrorText(error);
    return nullptr;
  };
  if (path.empty()) return fail(ENAMETOOLONG);
  const std::string resolved = Resolve(path);
  int flags = O_CLOEXEC;
  switch (mode) {
    case FileMode::kRead: flags |= O_RDONLY; break;
    case FileMode::kReadWrite: flags |= O_RDWR; break;
    case FileMode::kCreate:  // emptied below, once it is ours
    case FileMode::kReadWriteCreate: flags |= O_RDWR | O_CREAT; break;
  }
  // A file opened for writing is never reached through a symbolic link, nor
  // is it anything but a plain file: in a working directory that others can
  // write, a link planted under a data file's name would otherwise make the
  // bridge overwrite whatever it points to, and a pipe would stall it.
  const bool writing = mode != FileMode::kRead;
  if (writing) flags |= O_NOFOLLOW | O_NONBLOCK;
  const int fd = ::open(resolved.c_str(), flags, 0644);
  if (fd < 0) return fail(errno);
  auto closeAndFail = [&](int error) {
    ::close(fd);
    return fail(error);
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return closeAndFail(errno);
  if (S_ISDIR(st.st_mode)) return closeAndFail(EISDIR);
  if (writing && !S_ISREG(st.st_mode)) return closeAndFail(EINVAL);
  if (writing && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) return closeAndFail(errno);
  if (exclusive && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    return closeAndFail(error == EWOULDBLOCK ? EBUSY : error);
  }
  if (mode == FileMode::kCreate && ::ftruncate(fd, 0) != 0) return closeAndFail(errno);
  return std::make_unique<PosixFile>(fd, exclusive);
}

std::optional<std::vector<std::uint8_t>> PosixFileSystem::ReadAll(const std::string& path, std::size_t maxBytes) {
  auto file = Open(path, FileMode::kRead);
  if (!file) return std::nullopt;
  std::vector<std::uint8_t> out;
  std::uint8_t buf[8192];
  while (out.size() < maxBytes) {
    const std::size_t want = std::min(sizeof buf, maxBytes - out.size());
    const std::int64_t n = file->Read(std::span(buf, want));
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

bool PosixFileSystem::ReplaceAtomically(const std::string& path, std::span<const std::uint8_t> data) {
  std::string reason;
  return ReplaceOrExplain(path, data, reason);
}

bool PosixFileSystem::ReplaceOrExplain(const std::string& path, std::span<const std::uint8_t> data,
                                       std::string& reason) {
  if (path.empty()) {
    reason = ErrorText(ENAMETOOLONG);
    return false;
  }
  int error = 0;
  if (ReplaceFileNamingWriter(Resolve(path), data, 0644, &error)) return true;
  reason = ErrorText(error);
  return false;
}

bool PosixFileSystem::Rename(const std::string& from, const std::string& to, std::string& reason) {
  if (::rename(Resolve(from).c_str(), Resolve(to).c_str()) == 0) return true;
  reason = ErrorText(errno);
  return false;
}

std::string PosixFileSystem::DirectoryProblem(const std::string& filePath) {
  if (filePath.empty()) return ErrorText(ENAMETOOLONG);
  const std::string dir = DirectoryOf(filePath);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return ErrorText(errno);
  if (!S_ISDIR(st.st_mode)) return ErrorText(ENOTDIR);
  if (::access(dir.c_str(), W_OK | X_OK) != 0) return ErrorText(errno);
  return {};
}

int PosixFileSystem::RemoveStaleTemporaries(const std::string& path) {
  return path.empty() ? 0 : RemoveTemporariesOfGoneWriters(Resolve(path));
}

bool PosixFileSystem::Remove(const std::string& path, std::string& reason) {
  if (path.empty()) {
    reason = ErrorText(ENAMETOOLONG);
    return false;
  }
  if (::unlink(Resolve(path).c_str()) == 0) return true;
  reason = ErrorText(errno);
  return false;
}

bool PosixFileSystem::Exists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(Resolve(path).c_str(), &st) == 0;
}

bool PosixFileSystem::MakeDirectories(const std::string& path) { return MakeDirectoryPath(path, 0755); }

}  // namespace hestara::platform::posix
