#pragma once
// The data files on POSIX. An exclusive open holds flock(LOCK_EX | LOCK_NB)
// for as long as the handle lives, so a second exclusive open (in this or
// another process) fails; a file created exclusively is emptied only once
// the lock is held. Lock/Unlock are a blocking flock around a write;
// LockWithin retries a non-blocking flock until its bound. A file opened for
// writing is never reached through a symbolic link (O_NOFOLLOW) and must be a
// plain file; ReplaceAtomically renames over a link, which replaces the link,
// never what it points to. Replacements name their writer's pid in the
// temporary name (see atomic_write.h), so that RemoveStaleTemporaries can tell
// the leftovers of writers that are gone.
#include "platform/files.h"

namespace hestara::platform::posix {

class PosixFileSystem final : public IFileSystem {
 public:
  std::unique_ptr<IFile> Open(const std::string& path, FileMode mode, bool exclusive = false) override;
  std::optional<std::vector<std::uint8_t>> ReadAll(const std::string& path, std::size_t maxBytes) override;
  bool ReplaceAtomically(const std::string& path, std::span<const std::uint8_t> data) override;
  bool Exists(const std::string& path) override;
  bool MakeDirectories(const std::string& path) override;
  std::unique_ptr<IFile> OpenOrExplain(const std::string& path, FileMode mode, bool exclusive,
                                       std::string& reason) override;
  bool ReplaceOrExplain(const std::string& path, std::span<const std::uint8_t> data, std::string& reason) override;
  bool Rename(const std::string& from, const std::string& to, std::string& reason) override;
  std::string DirectoryProblem(const std::string& filePath) override;
  int RemoveStaleTemporaries(const std::string& path) override;
};

}  // namespace hestara::platform::posix
