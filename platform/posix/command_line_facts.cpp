/*
 * Hands out one fixed set of POSIX flags and texts, built on the first call and shared by
 * reference afterwards.
 */
#include "platform/command_line_facts.h"

namespace hestara::platform {

const CommandLineFacts& ProgramCommandLineFacts() {
  // The values are positional, so their order must follow the fields of CommandLineFacts.
  static const CommandLineFacts facts{
      true,
      "--simulate is not available on this system: it needs a pseudo-terminal",
      true,
      "$HESTARA_SETTINGS, else $XDG_CONFIG_HOME/hestara/settings.reg, else ~/.config/hestara/settings.reg",
      "$HESTARA_RUNTIME_DIR, else $XDG_RUNTIME_DIR/hestara, else /tmp/hestara-<uid>",
      "$HESTARA_DEVICE_DIR, else the runtime directory",
      "SIGTERM, SIGINT or SIGHUP",
  };
  return facts;
}

}  // namespace hestara::platform
