#pragma once
// The settings store on POSIX: one per-user text file in the registry export
// format (see registry_file.h). Every read reads the file anew; every change
// is made under an exclusive lock of "<file>.lock" (flock) on the file as it
// is then, and written atomically; a file that is a symbolic link is written
// where it points. The lock is waited for a bounded time; a change that did
// not get it is not made and is reported on the error stream. A file that
// cannot be parsed is reported once on the error stream; what did parse is
// still read, but nothing is written until the file is mended, so nothing it
// holds is lost, and Unreadable() says why. A file that other users can
// write, or replace, is said once on the error stream (at the first read);
// WritableByOthers() says why, and no program is started or placed by it.
#include <chrono>
#include <iosfwd>
#include <memory>
#include <string>

#include "platform/settings.h"

namespace hestara::platform::posix {

// $HESTARA_SETTINGS, else $XDG_CONFIG_HOME/hestara/settings.reg, else
// ~/.config/hestara/settings.reg.
std::string DefaultSettingsPath();

// How long a change waits for another program's lock of the settings.
inline constexpr std::chrono::milliseconds kSettingsLockWait{5000};

// errors: where an unparseable file and a lock not had are reported (standard
// error when null).
std::unique_ptr<ISettingsStore> CreateFileSettingsStore(const std::string& path, std::ostream* errors = nullptr,
                                                        std::chrono::milliseconds lockWait = kSettingsLockWait);

}  // namespace hestara::platform::posix
