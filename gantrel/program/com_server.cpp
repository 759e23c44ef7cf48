/*
 * Carries out a registration switch by gathering the fixed identifiers into one record and handing
 * it to the platform layer. Both directions use the same record, so removal addresses exactly what
 * registration wrote.
 */
#include "gantrel/program/com_server.h"

namespace gantrel {

hestara::platform::ComServerIdentity ServerIdentity() {
  hestara::platform::ComServerIdentity identity;
  identity.appId = kServerAppId;
  identity.appName = kServerAppName;
  identity.programFile = kServerProgramFile;
  identity.typeLibId = kTypeLibId;
  identity.typeLibMajor = kTypeLibMajor;
  identity.typeLibMinor = kTypeLibMinor;
  return identity;
}

int RunRegistrationSwitch(RegistrationSwitch which, std::FILE* out, std::FILE* err) {
  // Every value other than kRegServer leads to the unregister branch, kNone included, so the
  // caller has to rule out kNone first.
  const bool bRegister = which == RegistrationSwitch::kRegServer;
  const char* name = bRegister ? "RegServer" : "UnregServer";
  const hestara::platform::RegistrationResult result =
      bRegister ? hestara::platform::RegisterComServer(ServerIdentity())
                : hestara::platform::UnregisterComServer(ServerIdentity());
  if (result.Ok()) {
    std::fprintf(out, "gantrel: %s: %s\n", name, result.text.c_str());
  } else {
    std::fprintf(err, "gantrel: %s failed: %s\n", name, result.text.c_str());
  }
  return static_cast<int>(result.code);
}

}  // namespace gantrel
