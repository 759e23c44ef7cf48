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
  // Advisory whole-file lock between processes (blocking), and its release.
  virtual bool Lock() = 0;
  virtual void Unlock() = 0;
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
};

}  // namespace hestara::platform
