#pragma once
// An in-memory file system: files by path, the modes and exclusive opens of
// the real one, and a record of every open.
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"

namespace hestara::fakes {

class FakeFiles final : public platform::IFileSystem {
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

  void Put(const std::string& path, std::string_view content);
  std::optional<std::string> Content(const std::string& path) const;
  std::vector<OpenCall> opens() const;
  std::set<std::string> directories() const;

 private:
  friend class FakeFile;
  struct Entry {
    std::vector<std::uint8_t> bytes;
    bool exclusivelyOpen = false;
  };

  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Entry>> files_;
  std::set<std::string> directories_;
  std::vector<OpenCall> opens_;
};

}  // namespace hestara::fakes
