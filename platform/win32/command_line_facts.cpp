#include "platform/command_line_facts.h"

namespace hestara::platform {

const CommandLineFacts& ProgramCommandLineFacts() {
  static const CommandLineFacts facts{
      false,
      "--simulate is not available on Windows: it needs a pseudo-terminal; run rv22t-sim on a Linux or Wine "
      "host whose line is this bridge's COM port",
      false,
      "the registry, HKEY_CURRENT_USER\\Software\\Zorv\\Hestara(TM); a FILE is kept as a private tree under "
      "HKEY_CURRENT_USER\\Software\\Zorv\\Settings files",
      "the desktop of this session; DIR is not used on Windows",
      "the named pipe \\\\.\\pipe\\<device>; a DIR L names \\\\.\\pipe\\L.<device>",
      "Ctrl+C, Ctrl+Break, closing the console or the end of the session",
  };
  return facts;
}

}  // namespace hestara::platform
