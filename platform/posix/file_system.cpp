#include "platform/posix/file_system.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/atomic_write.h"

namespace hestara::platform::posix {
namespace {

// A signal can interrupt a blocking flock, which is not a failure to lock. On a real failure errno
// is left for the caller to examine.
int FlockRetry(int fd, int op) {
  int rc;
  do {
    rc = ::flock(fd, op);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

class PosixFile final : public IFile {
 public:
  PosixFile(int fd, bool exclusive) : fd_(fd), exclusive_(exclusive) {}
  ~PosixFile() override { ::close(fd_); }

  // Reads on after short reads, so a result smaller than the buffer means the end of the file. An
  // error returns -1 even when some bytes have already been read.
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
      // A write that makes no progress counts as a failure, or the loop could run forever. Part of
      // the data may already be in the file when -1 is returned.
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
  bool Lock() override { return exclusive_ || FlockRetry(fd_, LOCK_EX) == 0; }
  void Unlock() override {
    if (!exclusive_) ::flock(fd_, LOCK_UN);
  }

 private:
  const int fd_;
  const bool exclusive_;
};

}  // namespace

std::unique_ptr<IFile> PosixFileSystem::Open(const std::string& path, FileMode mode, bool exclusive) {
  if (path.empty()) return nullptr;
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
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || (writing && !S_ISREG(st.st_mode)) ||
      (writing && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)) {
    ::close(fd);
    return nullptr;
  }
  if (exclusive && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return nullptr;
  }
  if (mode == FileMode::kCreate && ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<PosixFile>(fd, exclusive);
}

// Stops at maxBytes without reporting that more was there. With a limit of 10000, a longer file is
// read as 8192 and then 1808 bytes.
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
  return !path.empty() && ReplaceFileAtomically(path, data, 0644);
}

bool PosixFileSystem::Exists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool PosixFileSystem::MakeDirectories(const std::string& path) { return MakeDirectoryPath(path, 0755); }

}  // namespace hestara::platform::posix
