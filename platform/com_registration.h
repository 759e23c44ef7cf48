#pragma once
// The program's registration with the system as a local server: its
// application identifier under HKEY_CLASSES_ROOT\AppID and its type library.
// Where the system has no such registration (POSIX) both calls do nothing and
// say so. Each call's result is returned: the code is the program's exit code.
#include <cstdint>
#include <string>
#include <string_view>

namespace hestara::platform {

// Who registers: the program's fixed identifiers and names.
struct ComServerIdentity {
  std::string_view appId;        // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"
  std::string_view appName;      // the default value of the identifier's key
  std::string_view programFile;  // the key naming the program's file, whose "AppID" value holds appId
  std::string_view typeLibId;    // the type library's identifier, as built into the program
  std::uint16_t typeLibMajor = 1;
  std::uint16_t typeLibMinor = 0;
  // The file that holds the type library as its resource; empty: the running program's own.
  std::string typeLibFile;
};

struct RegistrationResult {
  // 0 when done (or when there is nothing to do on this platform); otherwise
  // the system's result code, never 0.
  std::uint32_t code = 0;
  // One line for the user: what was done, or why it failed.
  std::string text;
  bool Ok() const { return code == 0; }
};

// Writes the application's entries and registers its type library. Nothing
// is written when the type library cannot be loaded or is not the identity's.
// Registering again rewrites the same entries.
RegistrationResult RegisterComServer(const ComServerIdentity& identity);

// Removes the application's entries and unregisters its type library; the
// AppID key itself stays. What is not there is not an error, so removing
// twice succeeds.
RegistrationResult UnregisterComServer(const ComServerIdentity& identity);

}  // namespace hestara::platform
