#!/usr/bin/env bash
# A Wine session for the Windows tests: a virtual X display (Xvfb) and a
# persistent wineserver in the build directory's private prefix, both
# started here and ended when the command ends.
#   tests/win32/wine_session.sh BUILD_DIR COMMAND [ARGS...]
# The prefix BUILD_DIR/wine-prefix is created on the first run (Wine's first
# start is slow) and kept. Its COM ports never reach the machine's serial
# devices: COM1 to COM8 are mapped to the files named by HESTARA_WINE_COMn
# (a test's pseudo-terminal) or to nothing, before the server starts.
set -euo pipefail
BUILD=$(cd "$1" && pwd)
shift
for tool in wine wineserver Xvfb; do
  command -v "$tool" >/dev/null || { echo "wine_session: $tool is missing (./run setup installs it)" >&2; exit 1; }
done
export WINEPREFIX=$BUILD/wine-prefix
export WINEDEBUG=-all
# No Mono or Gecko installer dialogs in a prefix that only runs our programs.
export WINEDLLOVERRIDES="mscoree,mshtml="

# The display: Xvfb picks a free number itself.
DISPLAY_FILE=$(mktemp)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$DISPLAY_FILE" 2>/dev/null &
XVFB_PID=$!
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  kill "$XVFB_PID" 2>/dev/null || true
  wait "$XVFB_PID" 2>/dev/null || true
  rm -f "$DISPLAY_FILE"
}
trap cleanup EXIT
for _ in $(seq 100); do [ -s "$DISPLAY_FILE" ] && break; sleep 0.1; done
[ -s "$DISPLAY_FILE" ] || { echo "wine_session: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$DISPLAY_FILE")"

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "wine_session: creating the Wine prefix $WINEPREFIX (once per build directory)" >&2
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi
# COM1..COM8: the tests' lines or nothing; the host's serial devices never.
ports=$(mktemp)
{
  echo "REGEDIT4"
  echo
  echo "[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]"
  for n in 1 2 3 4 5 6 7 8; do
    var=HESTARA_WINE_COM$n
    target=${!var:-}
    echo "\"COM$n\"=\"${target//\\/\\\\}\""
  done
} > "$ports"
for n in 1 2 3 4 5 6 7 8; do rm -f "$WINEPREFIX/dosdevices/com$n"; done
for n in 1 2 3 4 5 6 7 8; do
  var=HESTARA_WINE_COM$n
  [ -n "${!var:-}" ] && ln -s "${!var}" "$WINEPREFIX/dosdevices/com$n"
done
wine regedit /S "$(winepath -w "$ports" 2>/dev/null)" >/dev/null 2>&1 || true
rm -f "$ports"
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
wineserver -p >/dev/null 2>&1
# The session's own processes (services, the desktop) start with the first
# program: started here, they hold none of the test runner's pipes open.
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
"$@"
