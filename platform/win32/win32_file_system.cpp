#include "platform/win32/win32_file_system.h"

#include <filesystem>

#include "platform/win32/win32_api.h"

namespace hestara::platform::win32 {
namespace {

class Win32File final : public IFile {
 public:
  explicit Win32File(HANDLE file) : file_(file) {}

  std::int64_t Read(std::span<std::uint8_t> buffer) override {
    DWORD got = 0;
    if (!ReadFile(file_.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) return -1;
    return got;
  }

  std::int64_t Write(std::span<const std::uint8_t> data) override {
    DWORD put = 0;
    if (!WriteFile(file_.Get(), data.data(), static_cast<DWORD>(data.size()), &put, nullptr)) return -1;
    return put;
  }

  std::int64_t Seek(std::int64_t offset) override {
    LARGE_INTEGER to{};
    to.QuadPart = offset;
    LARGE_INTEGER now{};
    if (offset < 0 || !SetFilePointerEx(file_.Get(), to, &now, FILE_BEGIN)) return -1;
    return now.QuadPart;
  }

  std::int64_t Size() override {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file_.Get(), &size)) return -1;
    return size.QuadPart;
  }

  bool Flush() override { return FlushFileBuffers(file_.Get()) != 0; }

  bool Lock() override { return LockWithin(kFileLockWaitMs); }
  void Unlock() override {
    OVERLAPPED whole{};
    UnlockFileEx(file_.Get(), 0, MAXDWORD, MAXDWORD, &whole);
  }
  bool LockWithin(std::uint32_t waitMs) override {
    const ULONGLONG deadline = GetTickCount64() + waitMs;
    for (;;) {
      if (LockWhole(LOCKFILE_FAIL_IMMEDIATELY)) return true;
      if (GetTickCount64() >= deadline) return false;
      Sleep(10);
    }
  }

 private:
  bool LockWhole(DWORD flags) {
    OVERLAPPED whole{};
    return LockFileEx(file_.Get(), LOCKFILE_EXCLUSIVE_LOCK | flags, 0, MAXDWORD, MAXDWORD, &whole) != 0;
  }

  OwnedHandle file_;
};

DWORD DispositionOf(FileMode mode) {
  switch (mode) {
    case FileMode::kRead:
    case FileMode::kReadWrite: return OPEN_EXISTING;
    case FileMode::kCreate: return CREATE_ALWAYS;
    case FileMode::kReadWriteCreate: return OPEN_ALWAYS;
  }
  return OPEN_EXISTING;
}

bool WriteWhole(const std::string& path, std::span<const std::uint8_t> data, std::string& reason) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    reason = ErrorText(GetLastError());
    return false;
  }
  OwnedHandle owned(file);
  DWORD put = 0;
  if (!WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &put, nullptr) || put != data.size() ||
      !FlushFileBuffers(file)) {
    reason = ErrorText(GetLastError());
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<IFile> Win32FileSystem::Open(const std::string& path, FileMode mode, bool exclusive) {
  std::string reason;
  return OpenOrExplain(path, mode, exclusive, reason);
}

std::unique_ptr<IFile> Win32FileSystem::OpenOrExplain(const std::string& path, FileMode mode, bool exclusive,
                                                      std::string& reason) {
  const DWORD access = mode == FileMode::kRead ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  const DWORD share = exclusive ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
  HANDLE file = CreateFileA(path.c_str(), access, share, nullptr, DispositionOf(mode), FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    reason = ErrorText(GetLastError());
    return nullptr;
  }
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    reason = "not a plain file";
    return nullptr;
  }
  return std::make_unique<Win32File>(file);
}

std::optional<std::vector<std::uint8_t>> Win32FileSystem::ReadAll(const std::string& path, std::size_t maxBytes) {
  auto file = Open(path, FileMode::kRead);
  if (!file) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[65536];
  while (bytes.size() < maxBytes) {
    const std::size_t want = std::min(sizeof chunk, maxBytes - bytes.size());
    const std::int64_t got = file->Read(std::span<std::uint8_t>(chunk, want));
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  return bytes;
}

bool Win32FileSystem::ReplaceAtomically(const std::string& path, std::span<const std::uint8_t> data) {
  std::string reason;
  return ReplaceOrExplain(path, data, reason);
}

bool Win32FileSystem::ReplaceOrExplain(const std::string& path, std::span<const std::uint8_t> data,
                                       std::string& reason) {
  const std::string temporary = path + ".tmp-" + std::to_string(GetCurrentProcessId());
  if (!WriteWhole(temporary, data, reason)) {
    DeleteFileA(temporary.c_str());
    return false;
  }
  if (!MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    reason = ErrorText(GetLastError());
    DeleteFileA(temporary.c_str());
    return false;
  }
  return true;
}

bool Win32FileSystem::Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool Win32FileSystem::MakeDirectories(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path), ec);
  return !ec && std::filesystem::is_directory(std::filesystem::path(path), ec);
}

bool Win32FileSystem::Rename(const std::string& from, const std::string& to, std::string& reason) {
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  reason = ErrorText(GetLastError());
  return false;
}

std::string Win32FileSystem::DirectoryProblem(const std::string& filePath) {
  std::filesystem::path directory = std::filesystem::path(filePath).parent_path();
  if (directory.empty()) directory = ".";
  const DWORD attributes = GetFileAttributesA(directory.string().c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return "the directory " + directory.string() + " does not exist";
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return directory.string() + " is not a directory";
  return {};
}

}  // namespace hestara::platform::win32
