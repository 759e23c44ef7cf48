#pragma once
// Starting other programs of the suite: by name with arguments, never through a shell.
#include <string>
#include <vector>

namespace hestara::platform {

class IPrograms {
 public:
  virtual ~IPrograms() = default;
  // Starts program (a path, or a name looked up in PATH) with the arguments,
  // in workingDirectory when not empty. hidden: no window where the platform
  // has windows. False when it could not be started.
  virtual bool Start(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& workingDirectory, bool hidden) = 0;
  // Opens a help file (on this platform: reports where it would be shown).
  virtual bool ShowHelp(const std::string& helpFile) = 0;
  // Opens a directory in the platform's file browser, without waiting for
  // it. False when no browser could be started.
  virtual bool ShowFolder(const std::string& directory) = 0;
};

}  // namespace hestara::platform
