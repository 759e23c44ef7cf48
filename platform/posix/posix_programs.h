#pragma once
// Starting programs on POSIX: posix_spawn with an argument vector (never a
// shell), standard input from /dev/null, in the working directory when one is
// given; a plain name is looked up in PATH. A program that lies in a directory
// other users can write (or that they can write itself) is never run: it is
// reported on the error stream and Start fails. Children that have ended are
// reaped at the next start and when the object goes; ones still running are
// left to run.
#include <iosfwd>
#include <mutex>
#include <string>
#include <vector>

#include "platform/programs.h"

namespace hestara::platform::posix {

// The file a program name runs (a name with a slash is a path; a plain name
// is looked up in PATH as the shell does); empty when there is none.
std::string LookUpProgram(const std::string& program);

class PosixPrograms final : public IPrograms {
 public:
  // errors: where ShowHelp reports (standard error when null).
  explicit PosixPrograms(std::ostream* errors = nullptr) : errors_(errors) {}
  ~PosixPrograms() override;

  bool Start(const std::string& program, const std::vector<std::string>& arguments,
             const std::string& workingDirectory, bool hidden) override;
  // Reports which help file would be shown (there is no help viewer here);
  // true only when the file exists.
  bool ShowHelp(const std::string& helpFile) override;
  // The desktop's opener (xdg-open, found in PATH) on the directory.
  bool ShowFolder(const std::string& directory) override;

  // Process id of the last program started (0 before the first); the caller
  // may wait for it.
  int LastStarted() const;

 private:
  void ReapEnded();

  std::ostream* errors_;
  mutable std::mutex mutex_;
  std::vector<int> children_;
  int last_ = 0;
};

}  // namespace hestara::platform::posix
