#!/usr/bin/env bash
# The Windows tests: every test of the Windows build (CTest, each .exe under
# Wine), then the end-to-end run of gantrel.exe against the native simulated
# interface, in one Wine session. The serial ports' tests get a line of their
# own: COM5 joined to COM6 by the native null-modem cable
# (hestara-null-modem, beside the simulator), for the session's length.
#   tests/win32/run_tests.sh BUILD_WIN SIM_PROGRAM [JOBS]
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "$1" && pwd)
SIM=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
JOBS=${3:-4}
mkdir -p "$BUILD/e2e" "$BUILD/contract"
export HESTARA_WINE_COM1=$BUILD/e2e/com1
exec "$HERE/with_null_modem.sh" "$(dirname "$SIM")/hestara-null-modem" "$BUILD/contract" \
  "$HERE/wine_session.sh" "$BUILD" bash -c '
  set -e
  ctest --test-dir "$1" --output-on-failure -j "$3"
  "$4/e2e_gantrel.sh" "$1" "$2"
  "$4/e2e_brevlin.sh" "$1" "$2"
' windows-tests "$BUILD" "$SIM" "$JOBS" "$HERE"
