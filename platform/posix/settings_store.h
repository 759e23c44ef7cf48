#pragma once
// The settings store on POSIX: one per-user text file in the registry export
// format (see registry_file.h). Every read reads the file anew; every change
// is made under an exclusive lock of "<file>.lock" (flock) on the file as it
// is then, and written atomically. A file that cannot be parsed is reported
// once on the error stream; what did parse is still read, but nothing is
// written until the file is mended, so nothing it holds is lost.
#include <iosfwd>
#include <memory>
#include <string>

#include "platform/settings.h"

namespace hestara::platform::posix {

// $HESTARA_SETTINGS, else $XDG_CONFIG_HOME/hestara/settings.reg, else
// ~/.config/hestara/settings.reg.
std::string DefaultSettingsPath();

// errors: where an unparseable file is reported (standard error when null).
std::unique_ptr<ISettingsStore> CreateFileSettingsStore(const std::string& path, std::ostream* errors = nullptr);

}  // namespace hestara::platform::posix
