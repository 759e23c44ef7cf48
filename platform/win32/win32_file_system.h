#pragma once
// The data files on Windows: CreateFileA with the sharing the mode asks for
// (an exclusive open shares nothing, so a second open of the file fails
// while the handle lives; other opens share reading and writing, as the
// suite's programs open the files); Lock/Unlock lock the whole file
// (LockFileEx); ReplaceAtomically writes a temporary file beside the target
// and moves it over the target (MoveFileExA, replacing, written through).
#include "platform/files.h"

namespace hestara::platform::win32 {

class Win32FileSystem final : public IFileSystem {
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
};

}  // namespace hestara::platform::win32
