#pragma once
// A fresh directory for one test or benchmark, only the user's, removed with
// everything in it when the object goes. Construction throws when no
// directory can be made, so a test never runs on a path that is not there.
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace hestara::test_support {

class TempDir {
 public:
  // A directory named "/tmp/<prefix>-XXXXXX": in /tmp whatever TMPDIR says,
  // so the paths of the sockets made in it stay short.
  explicit TempDir(std::string_view prefix) {
    std::string pattern = "/tmp/" + std::string(prefix) + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot make a temporary directory like " + pattern);
    }
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string string() const { return path_.string(); }
  // The path of a name in the directory.
  std::string operator/(std::string_view name) const { return (path_ / std::string(name)).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace hestara::test_support
