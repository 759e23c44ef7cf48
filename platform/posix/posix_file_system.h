#pragma once
// The data files on POSIX. An exclusive open holds flock(LOCK_EX | LOCK_NB)
// for as long as the handle lives, so a second exclusive open (in this or
// another process) fails; a file created exclusively is emptied only once
// the lock is held. Lock/Unlock are a flock around a write, waited for at
// most kFileLockWaitMs; LockWithin waits at most its bound (file_lock.h).
// A file opened for writing is never reached through a symbolic link
// (O_NOFOLLOW) and must be a plain file; ReplaceAtomically renames over a link, which replaces the link,
// never what it points to. Replacements name their writer's pid in the
// temporary name (see atomic_write.h), so that RemoveStaleTemporaries can tell
// the leftovers of writers that are gone.
//
// Names differ only in case: the suite comes from a system whose file names
// ignore case, and its programs name one file in several ways ("comms.log"
// and "Comms.log", "Device.sts" and "DEVICE.STS"). Every path is looked up
// by its last part in its directory: the exact name when it is there, else
// the one entry whose name differs from it only in case (ASCII letters),
// else, when several do, the exact name and a warning (once per name and
// set of matches); no match leaves the exact name, so a new file takes it.
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace hestara::platform::posix {

class PosixFileSystem final : public IFileSystem {
 public:
  // warn: where the warning about several matching names goes (one line,
  // without line end); standard error when empty.
  explicit PosixFileSystem(std::function<void(std::string_view)> warn = {}) : warn_(std::move(warn)) {}

  // The path a name stands for, as described above.
  std::string Resolve(const std::string& path);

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
  bool Remove(const std::string& path, std::string& reason) override;

 private:
  std::function<void(std::string_view)> warn_;
  std::mutex warnedMutex_;
  std::set<std::string> warned_;  // the warnings given, so each is given once
};

}  // namespace hestara::platform::posix
