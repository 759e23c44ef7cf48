/*
 * Keeps each file as a shared in-memory entry that both the path map and the open handles point
 * to, so a handle goes on working after its path is renamed, removed or replaced. Open applies the
 * test's refusals, finds or creates the entry and wraps it in a handle with its own position. One
 * mutex, owned by the file system, guards the maps and the entries. Handles hold the file system
 * by reference, so it must outlive them.
 */
#include "tests/fakes/fake_files.h"

#include <algorithm>

namespace hestara::fakes {

class FakeFile final : public platform::IFile {
 public:
  FakeFile(FakeFiles& owner, std::shared_ptr<FakeFiles::Entry> entry, bool writable, bool exclusive)
      : owner_(owner), entry_(std::move(entry)), writable_(writable), exclusive_(exclusive) {}
  ~FakeFile() override {
    // An exclusive handle gives up its claim here; a plain handle must leave the flag alone, as
    // another handle may hold it. Never destroy a handle with the file system's mutex held: the
    // lock is not recursive.
    if (exclusive_) {
      std::lock_guard lock(owner_.mutex_);
      entry_->exclusivelyOpen = false;
    }
  }

  std::int64_t Read(std::span<std::uint8_t> buffer) override {
    std::lock_guard lock(owner_.mutex_);
    const auto& bytes = entry_->bytes;
    // At or past the end the count is 0, which also keeps the unsigned subtraction from wrapping.
    // With 10 bytes and the position at 8, a 4-byte buffer gets 2.
    const std::size_t n = pos_ >= bytes.size() ? 0 : std::min(buffer.size(), bytes.size() - pos_);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(pos_), n, buffer.begin());
    pos_ += n;
    return static_cast<std::int64_t>(n);
  }
  std::int64_t Write(std::span<const std::uint8_t> data) override {
    if (!writable_) return -1;
    std::lock_guard lock(owner_.mutex_);
    // The flag sits in the entry, so it also fails writes through handles opened before FillDisk
    // was called. Neither the bytes nor the position change.
    if (entry_->full) return -1;
    auto& bytes = entry_->bytes;
    // Grows the file but never cuts it. In a 4-byte file, 3 bytes written at position 6 give a
    // size of 9 with zeros at 4 and 5, while 2 bytes written at 0 leave the size at 4.
    if (bytes.size() < pos_ + data.size()) bytes.resize(pos_ + data.size());
    std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(pos_));
    pos_ += data.size();
    return static_cast<std::int64_t>(data.size());
  }
  // A position past the end is accepted; the file grows only when something is written there.
  std::int64_t Seek(std::int64_t offset) override {
    if (offset < 0) return -1;
    pos_ = static_cast<std::size_t>(offset);
    return offset;
  }
  std::int64_t Size() override {
    std::lock_guard lock(owner_.mutex_);
    return static_cast<std::int64_t>(entry_->bytes.size());
  }
  bool Flush() override { return true; }
  bool Lock() override {
    std::lock_guard lock(owner_.mutex_);
    ++entry_->locks;
    ++owner_.lockCalls_;
    return true;
  }
  void Unlock() override {
    std::lock_guard lock(owner_.mutex_);
    --entry_->locks;
  }

 private:
  FakeFiles& owner_;
  std::shared_ptr<FakeFiles::Entry> entry_;
  std::size_t pos_ = 0;
  const bool writable_;
  const bool exclusive_;
};

std::unique_ptr<platform::IFile> FakeFiles::Open(const std::string& path, platform::FileMode mode, bool exclusive) {
  using platform::FileMode;
  std::lock_guard lock(mutex_);
  // Recorded ahead of the checks, so opens that fail are listed too.
  opens_.push_back(OpenCall{path, mode, exclusive});
  if (path.empty() || refused_.count(path)) return nullptr;
  if (readOnly_.count(path) && mode != FileMode::kRead) return nullptr;
  auto it = files_.find(path);
  if (it == files_.end()) {
    // These two modes need an existing file; any other mode adds an empty one.
    if (mode == FileMode::kRead || mode == FileMode::kReadWrite) return nullptr;
    it = files_.emplace(path, std::make_shared<Entry>()).first;
  }
  auto entry = it->second;
  if (exclusive) {
    // The claim is tested between exclusive opens only: a plain open of the same entry still
    // succeeds.
    if (entry->exclusivelyOpen) return nullptr;
    entry->exclusivelyOpen = true;
  }
  // Cleared after the exclusive check, so a failed open leaves the content whole. The entry is
  // shared, so handles already open see the size drop to 0.
  if (mode == FileMode::kCreate) entry->bytes.clear();
  return std::make_unique<FakeFile>(*this, entry, mode != FileMode::kRead, exclusive);
}

std::optional<std::vector<std::uint8_t>> FakeFiles::ReadAll(const std::string& path, std::size_t maxBytes) {
  std::lock_guard lock(mutex_);
  reads_.emplace_back(path, maxBytes);
  auto it = files_.find(path);
  if (it == files_.end() || refused_.count(path)) return std::nullopt;
  const auto& bytes = it->second->bytes;
  // A longer file is cut without notice: 10 bytes with a limit of 4 return the first 4.
  return std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(
                                                                    std::min(maxBytes, bytes.size())));
}

bool FakeFiles::ReplaceAtomically(const std::string& path, std::span<const std::uint8_t> data) {
  std::lock_guard lock(mutex_);
  if (path.empty() || refused_.count(path)) return false;
  // A new entry, as a rename gives: handles open on the old file keep it.
  auto entry = std::make_shared<Entry>();
  entry->bytes.assign(data.begin(), data.end());
  // The new entry starts with its flags clear, so a full disk set on the old file no longer
  // applies to this path.
  files_[path] = entry;
  ++replacements_;
  return true;
}

bool FakeFiles::Exists(const std::string& path) {
  std::lock_guard lock(mutex_);
  return files_.count(path) != 0 || directories_.count(path) != 0;
}

bool FakeFiles::MakeDirectories(const std::string& path) {
  std::lock_guard lock(mutex_);
  directories_.insert(path);
  return true;
}

bool FakeFiles::Rename(const std::string& from, const std::string& to, std::string& reason) {
  std::lock_guard lock(mutex_);
  auto it = files_.find(from);
  if (it == files_.end() || refused_.count(from) || refused_.count(to)) {
    reason = "No such file or directory";
    return false;
  }
  // A file already at the target loses its path but lives on for the handles open on it.
  files_[to] = it->second;
  files_.erase(from);
  return true;
}

bool FakeFiles::Remove(const std::string& path, std::string& reason) {
  std::lock_guard lock(mutex_);
  // The refusal is tested first, so a refused path is never erased.
  if (refused_.count(path) || files_.erase(path) == 0) {
    reason = "No such file or directory";
    return false;
  }
  return true;
}

void FakeFiles::Put(const std::string& path, std::string_view content) {
  Put(path, std::vector<std::uint8_t>(content.begin(), content.end()));
}

void FakeFiles::Put(const std::string& path, std::vector<std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  auto entry = std::make_shared<Entry>();
  entry->bytes = std::move(bytes);
  files_[path] = entry;
}

std::optional<std::string> FakeFiles::Content(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = files_.find(path);
  if (it == files_.end()) return std::nullopt;
  return std::string(it->second->bytes.begin(), it->second->bytes.end());
}

std::vector<std::uint8_t> FakeFiles::Bytes(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = files_.find(path);
  return it == files_.end() ? std::vector<std::uint8_t>{} : it->second->bytes;
}

// Takes no lock of its own, because Content locks the same mutex.
std::string FakeFiles::Text(const std::string& path) const { return Content(path).value_or(std::string()); }

void FakeFiles::Refuse(const std::string& path) {
  std::lock_guard lock(mutex_);
  refused_.insert(path);
}

void FakeFiles::MakeReadOnly(const std::string& path) {
  std::lock_guard lock(mutex_);
  readOnly_.insert(path);
}

void FakeFiles::FillDisk(const std::string& path, bool full) {
  std::lock_guard lock(mutex_);
  // The file must exist already; for an unknown path the call does nothing and is not remembered.
  if (auto it = files_.find(path); it != files_.end()) it->second->full = full;
}

std::vector<FakeFiles::OpenCall> FakeFiles::opens() const {
  std::lock_guard lock(mutex_);
  return opens_;
}

std::vector<std::pair<std::string, std::size_t>> FakeFiles::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

std::set<std::string> FakeFiles::directories() const {
  std::lock_guard lock(mutex_);
  return directories_;
}

int FakeFiles::Replacements() const {
  std::lock_guard lock(mutex_);
  return replacements_;
}

int FakeFiles::LockCalls() const {
  std::lock_guard lock(mutex_);
  return lockCalls_;
}

}  // namespace hestara::fakes
