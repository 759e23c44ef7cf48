#pragma once
// The one in-memory file system of the tests: files by path, the modes and
// exclusive opens of the real one, advisory locks, renames, and what a test
// may make go wrong (a path refused, a file read-only, a full disk). It
// records every open and whole-file read, the replacements and the lock calls. Thread-safe: the
// code under test may call it from another thread.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace hestara::fakes {

class FakeFiles : public platform::IFileSystem {
 public:
  struct OpenCall {
    std::string path;
    platform::FileMode mode;
    bool exclusive;
  };

  std::unique_ptr<platform::IFile> Open(const std::string& path, platform::FileMode mode,
                                        bool exclusive = false) override;
  std::optional<std::vector<std::uint8_t>> ReadAll(const std::string& path, std::size_t maxBytes) override;
  bool ReplaceAtomically(const std::string& path, std::span<const std::uint8_t> data) override;
  bool Exists(const std::string& path) override;
  bool MakeDirectories(const std::string& path) override;
  // Handles open on the file follow it to its new name.
  bool Rename(const std::string& from, const std::string& to, std::string& reason) override;
  bool Remove(const std::string& path, std::string& reason) override;

  // The test's side.
  void Put(const std::string& path, std::string_view content);
  void Put(const std::string& path, std::vector<std::uint8_t> bytes);
  void PutText(const std::string& path, const std::string& text) { Put(path, std::string_view(text)); }
  std::optional<std::string> Content(const std::string& path) const;
  // The file's bytes or text; empty when there is no such file.
  std::vector<std::uint8_t> Bytes(const std::string& path) const;
  std::string Text(const std::string& path) const;
  // Every open, replacement and rename of path fails (as for a file of another user).
  void Refuse(const std::string& path);
  // Opens of path for writing fail.
  void MakeReadOnly(const std::string& path);
  // Writes to the file fail, as on a full disk.
  void FillDisk(const std::string& path, bool full);

  std::vector<OpenCall> opens() const;
  // Every whole-file read: the path and the most bytes asked for.
  std::vector<std::pair<std::string, std::size_t>> reads() const;
  std::set<std::string> directories() const;
  int Replacements() const;
  int LockCalls() const;

 private:
  friend class FakeFile;
  struct Entry {
    std::vector<std::uint8_t> bytes;
    bool exclusivelyOpen = false;
    int locks = 0;
    bool full = false;
  };

  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Entry>> files_;
  std::set<std::string> directories_;
  std::set<std::string> refused_;
  std::set<std::string> readOnly_;
  std::vector<OpenCall> opens_;
  std::vector<std::pair<std::string, std::size_t>> reads_;
  int replacements_ = 0;
  int lockCalls_ = 0;
};

}  // namespace hestara::fakes
