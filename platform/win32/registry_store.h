#pragma once
// The settings in the registry of the current user (HKEY_CURRENT_USER), the
// store the suite's other programs share: a key's default value is its text,
// named values are REG_SZ or REG_DWORD, names compare without regard to case
// (the registry's own rule).
//
// The location is "HKEY_CURRENT_USER" (the user's settings) or
// "HKEY_CURRENT_USER\<key>", a private tree under which every key lies
// (tests, and a run that must not touch the user's settings). Any other
// location, a settings file's path as the programs' --settings option takes
// it on POSIX, becomes such a private tree named after it, under
// "Software\Zorv\Settings files".
#include <iosfwd>
#include <memory>
#include <string>

#include "platform/settings.h"

namespace hestara::platform::win32 {

inline constexpr char kUserRegistry[] = "HKEY_CURRENT_USER";

// The key prefix a location stands for ("" for the user's own settings).
std::string RegistryRootOf(const std::string& location);

std::unique_ptr<ISettingsStore> CreateRegistryStore(const std::string& location, std::ostream* errors);

}  // namespace hestara::platform::win32
