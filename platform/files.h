#pragma once
// The data files of the working directory.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace hestara::platform {

enum class FileMode {
  kRead,             // existing file, read only
  kReadWrite,        // existing file, read and write
  kCreate,           // created or truncated, read and write
  kReadWriteCreate,  // opened, created when missing, read and write
};

// The longest Lock() waits for another program's lock of a file: one that
// holds it longer has hung, and no program waits for it without end.
inline constexpr std::uint32_t kFileLockWaitMs = 5000;

class IFile {
 public:
  virtual ~IFile() = default;
  // Byte counts moved, or -1 on error.
  virtual std::int64_t Read(std::span<std::uint8_t> buffer) = 0;
  virtual std::int64_t Write(std::span<const std::uint8_t> data) = 0;
  // Absolute position; returns the new position or -1.
  virtual std::int64_t Seek(std::int64_t offset) = 0;
  virtual std::int64_t Size() = 0;
  virtual bool Flush() = 0;
  // Advisory whole-file lock between processes, waiting at most
  // kFileLockWaitMs for another holder to let go (false when it did not),
  // and its release.
  virtual bool Lock() = 0;
  virtual void Unlock() = 0;
  // The same lock, waiting at most waitMs for another holder to let go;
  // false when it did not. A storage without a bounded wait just locks.
  virtual bool LockWithin(std::uint32_t waitMs) {
    (void)waitMs;
    return Lock();
  }
};

class IFileSystem {
 public:
  virtual ~IFileSystem() = default;
  // exclusive: no other program may open the file while this handle lives
  // (a second exclusive open fails).
  virtual std::unique_ptr<IFile> Open(const std::string& path, FileMode mode, bool exclusive = false) = 0;
  // At most maxBytes of the file; nullopt when it cannot be read.
  virtual std::optional<std::vector<std::uint8_t>> ReadAll(const std::string& path, std::size_t maxBytes) = 0;
  // Replaces the file as a whole: readers see the old or the new content, never a mix.
  virtual bool ReplaceAtomically(const std::string& path, std::span<const std::uint8_t> data) = 0;
  virtual bool Exists(const std::string& path) = 0;
  // Creates the directory and its parents.
  virtual bool MakeDirectories(const std::string& path) = 0;

  // The forms that say why they failed: reason receives the system's error
  // text. Storages that cannot tell give a generic text.
  virtual std::unique_ptr<IFile> OpenOrExplain(const std::string& path, FileMode mode, bool exclusive,
                                               std::string& reason) {
    auto file = Open(path, mode, exclusive);
    if (!file) reason = "cannot be opened";
    return file;
  }
  virtual bool ReplaceOrExplain(const std::string& path, std::span<const std::uint8_t> data, std::string& reason) {
    const bool ok = ReplaceAtomically(path, data);
    if (!ok) reason = "cannot be replaced";
    return ok;
  }
  // Renames a file, replacing the target. False (with the reason) when it failed.
  virtual bool Rename(const std::string& from, const std::string& to, std::string& reason) {
    (void)from;
    (void)to;
    reason = "renaming is not supported";
    return false;
  }
  // Removes a file; false (with the reason) when it failed or was not there.
  virtual bool Remove(const std::string& path, std::string& reason) {
    (void)path;
    reason = "removing is not supported";
    return false;
  }
  // Whether the directory that would hold filePath can take new files:
  // empty when it can, else why not.
  virtual std::string DirectoryProblem(const std::string& filePath) {
    (void)filePath;
    return {};
  }
  // Removes the temporary files that interrupted ReplaceAtomically calls for
  // path left behind, but only those whose writer no longer runs; returns
  // how many were removed.
  virtual int RemoveStaleTemporaries(const std::string& path) {
    (void)path;
    return 0;
  }
};

}  // namespace hestara::platform
