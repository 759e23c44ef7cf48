#pragma once
// Starting programs on Windows: CreateProcessA with the program resolved
// first (a path as given, a plain name looked up in the directories of
// PATH only, never in the working directory or the program's own, so a
// program planted there is never run) and every argument quoted by the
// rules the C runtime reads them back with. Help files and folders open
// with the program the shell associates with them (ShellExecuteA).
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "platform/programs.h"

namespace hestara::platform::win32 {

// The command line for the program and its arguments, each quoted where needed.
std::string QuotedCommandLine(const std::string& program, const std::vector<std::string>& arguments);
// The program's full path: as given when it names a directory, else found in PATH (with ".exe" added when
// it has no extension); nullopt when there is none.
std::optional<std::string> ResolveProgram(const std::string& program);

class Win32Programs final : public IPrograms {
 public:
  explicit Win32Programs(std::ostream* errors = nullptr) : errors_(errors) {}
  bool Start(const std::string& program, const std::vector<std::string>& arguments,
             const std::string& workingDirectory, bool hidden) override;
  bool ShowHelp(const std::string& helpFile) override;
  bool ShowFolder(const std::string& directory) override;

 private:
  std::ostream* errors_;
};

}  // namespace hestara::platform::win32
