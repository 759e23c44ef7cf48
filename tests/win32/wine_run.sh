#!/usr/bin/env bash
# Runs one Windows program under Wine in the tests' private prefix: CTest's
# emulator for the Windows build (CMAKE_CROSSCOMPILING_EMULATOR).
#   tests/win32/wine_run.sh PROGRAM.exe [ARGS...]
# WINEPREFIX must name the prefix (tests/win32/wine_session.sh sets it up);
# without one the program does not run, so no test ever uses the user's own.
set -euo pipefail
if [ -z "${WINEPREFIX:-}" ] || [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "wine_run: no test prefix (run the tests through tests/win32/wine_session.sh)" >&2
  exit 1
fi
export WINEDEBUG=${WINEDEBUG:--all}
exec wine "$@"
