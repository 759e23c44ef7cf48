#include "platform/posix/settings_store.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/atomic_write.h"
#include "platform/posix/file_lock.h"
#include "platform/posix/registry_file.h"

namespace hestara::platform::posix {
namespace {

// Larger files are not settings files; they are read in part and never written.
constexpr std::size_t kMaxFileSize = 1 << 20;

std::string HomeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return home;
  struct passwd pw {};
  struct passwd* result = nullptr;
  char buf[4096];
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &result) == 0 && result != nullptr) return pw.pw_dir;
  return ".";
}

struct Loaded {
  RegistryFile file;
  bool writable = false;  // parsed whole (or missing): a rewrite loses nothing
};

// The file a path names, following symbolic links of its last part (their
// directories are followed by the system anyway): a settings file that is a
// link is written where the link points, and the link stays. A dangling link
// names the file it would create.
std::string FollowLinks(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return current;
    target.resize(static_cast<std::size_t>(n));
    if (target.front() != '/') {
      const std::string dir = DirectoryOf(current);
      target = (dir == "/" ? "" : dir) + "/" + target;
    }
    current = std::move(target);
  }
  return current;
}

// Why what the file holds may be another user's: the file (where a link
// leads) belongs to another user, other users may write it, or a directory
// that holds it (or the link) lets them put another file in its place (one
// they may write without the sticky bit). nullopt when there is no file.
std::optional<std::string> OthersCanWrite(const std::string& path) {
  const std::string file = FollowLinks(path);
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;  // nothing is read from it
  auto mode = [](const struct stat& s) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(s.st_mode & 07777));
    return std::string(text);
  };
  if (st.st_uid != ::geteuid() && st.st_uid != 0) {
    return "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "other users can write it (mode " + mode(st) + ")";
  for (const std::string& dir : {DirectoryOf(path), DirectoryOf(file)}) {
    struct stat ds {};
    if (::stat(dir.c_str(), &ds) == 0 && (ds.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (ds.st_mode & S_ISVTX) == 0) {
      return "other users can put another file in its place in " + dir + " (mode " + mode(ds) + ")";
    }
  }
  return std::nullopt;
}

class FileSettingsStore final : public ISettingsStore {
 public:
  FileSettingsStore(std::string path, std::ostream* errors, std::chrono::milliseconds lockWait)
      : path_(std::move(path)), errors_(errors), lockWait_(lockWait) {}

  std::optional<std::string> GetDefault(std::string_view key) override { return GetString(key, ""); }

  bool SetDefault(std::string_view key, std::string_view text) override { return SetString(key, "", text); }

  std::optional<std::string> GetString(std::string_view key, std::string_view name) override {
    if (!IsValidKeyPath(key)) return std::nullopt;
    const Loaded loaded = Load();
    const RegistryKey* k = loaded.file.FindKey(key);
    if (k == nullptr) return std::nullopt;
    const RegistryValue* v = k->Find(name);
    if (v == nullptr || v->isDword) return std::nullopt;
    return v->text;
  }

  bool SetString(std::string_view key, std::string_view name, std::string_view text) override {
    if (!IsValidKeyPath(key) || !IsValidText(name) || !IsValidText(text)) return false;
    return Modify(Describe(key, name), [&](RegistryFile& file) {
      RegistryValue& v = file.GetOrCreateKey(key).Set(name);
      v.isDword = false;
      v.dword = 0;
      v.text = std::string(text);
      return true;
    });
  }

  std::optional<std::uint32_t> GetDword(std::string_view key, std::string_view name) override {
    if (!IsValidKeyPath(key)) return std::nullopt;
    const Loaded loaded = Load();
    const RegistryKey* k = loaded.file.FindKey(key);
    if (k == nullptr) return std::nullopt;
    const RegistryValue* v = k->Find(name);
    if (v == nullptr || !v->isDword) return std::nullopt;
    return v->dword;
  }

  bool SetDword(std::string_view key, std::string_view name, std::uint32_t value) override {
    if (!IsValidKeyPath(key) || !IsValidText(name)) return false;
    return Modify(Describe(key, name), [&](RegistryFile& file) {
      RegistryValue& v = file.GetOrCreateKey(key).Set(name);
      v.isDword = true;
      v.dword = value;
      v.text.clear();
      return true;
    });
  }

  bool CreateKey(std::string_view key) override {
    if (!IsValidKeyPath(key)) return false;
    if (Load().file.FindKey(key) != nullptr) return true;
    bool existed = false;
    const bool ok = Modify("the key " + std::string(key), [&](RegistryFile& file) {
      existed = file.FindKey(key) != nullptr;
      file.GetOrCreateKey(key);
      return true;
    });
    return ok || existed;
  }

  bool KeyExists(std::string_view key) override {
    return IsValidKeyPath(key) && Load().file.FindKey(key) != nullptr;
  }

  std::optional<std::string> Unreadable() override {
    std::string why;
    Load(&why);
    if (why.empty()) return std::nullopt;
    return path_ + ": " + why;
  }

  std::optional<std::string> WritableByOthers() override {
    auto why = OthersCanWrite(path_);
    if (!why) {
      othersReported_ = false;  // mended: a later fault is reported again
    } else if (!othersReported_.exchange(true)) {
      Say("settings: " + path_ + ": " + *why +
          "; the settings that name or place a program to start are not taken from it, their defaults are used\n");
    }
    return why;
  }

  std::string Location() const override { return path_; }

 private:
  static std::string Describe(std::string_view key, std::string_view name) {
    return name.empty() ? "the default value of " + std::string(key)
                        : "the value \"" + std::string(name) + "\" of " + std::string(key);
  }

  std::ostream& Errors() const { return errors_ != nullptr ? *errors_ : std::cerr; }

  void Report(const std::string& message) {
    if (reported_.exchange(true)) return;
    std::ostringstream line;
    line << "settings: " << path_ << ": " << message
         << "; the file is kept as it is, and until it is mended no setting is written and no serial port is "
            "opened\n";
    Say(line.str());
  }

  void Say(const std::string& line) {
    std::lock_guard lock(errorsMutex_);
    Errors() << line << std::flush;
  }

  // why: set to what makes the file untrustworthy (empty when it reads whole).
  Loaded Load(std::string* why = nullptr) {
    std::string ignored;
    std::string& fault = why != nullptr ? *why : ignored;
    fault.clear();
    Loaded out;
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) {
        out.writable = true;  // no file yet: an empty store
        reported_ = false;
      } else {
        fault = std::string("cannot be read (") + std::strerror(errno) + ")";
        Report(fault);
      }
      return out;
    }
    WritableByOthers();  // said once, at the first read
    std::string text;
    char buf[8192];
    bool readError = false;
    while (text.size() <= kMaxFileSize) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) readError = true;
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const bool tooLarge = text.size() > kMaxFileSize;
    if (tooLarge) text.resize(kMaxFileSize);
    std::optional<RegistryFile::ParseError> error;
    out.file = RegistryFile::Parse(text, &error);
    if (readError) {
      fault = "cannot be read whole";
    } else if (tooLarge) {
      fault = "is larger than a settings file can be (1 MiB)";
    } else if (error) {
      fault = "line " + std::to_string(error->line) + ": " + error->what;
    }
    if (!fault.empty()) {
      Report(fault);
    } else {
      out.writable = true;
      reported_ = false;  // mended: a later fault is reported again
    }
    return out;
  }

  // Runs change on the file as it is under the writers' lock (so no other
  // writer's change is lost) and writes the result atomically. change runs
  // even when the file then cannot be written. what: the change, for the
  // message when the lock is not had in time.
  bool Modify(const std::string& what, const std::function<bool(RegistryFile&)>& change) {
    const std::string file = FollowLinks(path_);
    const std::string dir = DirectoryOf(file);
    if (!MakeDirectoryPath(dir, 0700)) return false;
    const std::string lockPath = file + ".lock";
    const int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd < 0) return false;
    bool ok = false;
    if (TakeLock(lockFd, lockPath, what)) {
      RemoveStaleTemporaries(file);
      Loaded loaded = Load();
      const bool changed = change(loaded.file);
      if (changed && loaded.writable) {
        const std::string text = loaded.file.Serialize();
        ok = ReplaceFileAtomically(
            file, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 0600);
      }
    }
    ::close(lockFd);  // releases the lock
    return ok;
  }

  // The writers' lock, waited for at most lockWait_: a program that holds it
  // longer has hung or forgotten it, and a wait without end would hang this
  // program's start or a tool with it. Once a wait has run out, later changes
  // try only once until the lock is had again, so a start that writes many
  // settings waits once, not once for each.
  bool TakeLock(int fd, const std::string& lockPath, const std::string& what) {
    const FileLockResult lock = LockFileWithin(fd, LOCK_EX, lockBusy_ ? std::chrono::milliseconds(0) : lockWait_);
    if (lock == FileLockResult::kHad) {
      lockBusy_ = false;
      return true;
    }
    if (lock == FileLockResult::kFailed) {
      Say("settings: " + path_ + ": the lock " + lockPath + " cannot be taken (" + std::strerror(errno) + "); " +
          what + " is not written\n");
      return false;
    }
    const bool first = !lockBusy_.exchange(true);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(lockWait_).count();
    Say("settings: " + path_ + ": another program holds the lock " + lockPath +
        (first ? " (waited " + std::to_string(waited) + " ms)" : std::string(" still")) + "; " + what +
        " is not written\n");
    return false;
  }

  // Temporary files of writers that were killed before their rename; under
  // the writers' lock no other writer has one open.
  void RemoveStaleTemporaries(const std::string& path) {
    const std::filesystem::path file(path);
    const std::string prefix = "." + file.filename().string() + ".";
    std::error_code ec;
    std::filesystem::directory_iterator it(file.parent_path().empty() ? "." : file.parent_path(), ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      std::error_code ignored;
      if (name.size() == prefix.size() + 6 && name.starts_with(prefix)) std::filesystem::remove(it->path(), ignored);
    }
  }

  const std::string path_;
  std::ostream* errors_;
  const std::chrono::milliseconds lockWait_;
  std::atomic<bool> reported_{false};
  std::atomic<bool> lockBusy_{false};
  std::atomic<bool> othersReported_{false};
  std::mutex errorsMutex_;
};

}  // namespace

std::string DefaultSettingsPath() {
  if (const char* p = std::getenv("HESTARA_SETTINGS"); p != nullptr && p[0] != '\0') return p;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x != nullptr && x[0] == '/') {
    return std::string(x) + "/hestara/settings.reg";
  }
  return HomeDirectory() + "/.config/hestara/settings.reg";
}

std::unique_ptr<ISettingsStore> CreateFileSettingsStore(const std::string& path, std::ostream* errors,
                                                        std::chrono::milliseconds lockWait) {
  return std::make_unique<FileSettingsStore>(path, errors, lockWait);
}

}  // namespace hestara::platform::posix
