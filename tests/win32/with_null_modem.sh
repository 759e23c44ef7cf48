#!/usr/bin/env bash
# Runs a command with the serial ports' test line up: the null-modem cable
# joins two pseudo-terminals linked in DIR, which COM5 and COM6 of a Wine
# session started by the command are mapped to (HESTARA_WINE_COM5/6, see
# wine_session.sh). The cable is ended when the command ends.
#   tests/win32/with_null_modem.sh NULL_MODEM_PROGRAM DIR COMMAND [ARGS...]
set -euo pipefail
MODEM=$1
DIR=$(cd "$2" && pwd)
shift 2
[ -x "$MODEM" ] || { echo "with_null_modem: $MODEM is missing (it is built with rv22t-sim)" >&2; exit 1; }
READY=$DIR/null-modem.out
rm -f "$READY"
"$MODEM" "$DIR/com5" "$DIR/com6" >"$READY" &
PID=$!
cleanup() {
  kill "$PID" 2>/dev/null || true
  wait "$PID" 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 200); do
  grep -q ready "$READY" 2>/dev/null && break
  kill -0 "$PID" 2>/dev/null || { echo "with_null_modem: the cable did not start" >&2; exit 1; }
  sleep 0.05
done
grep -q ready "$READY" || { echo "with_null_modem: the cable did not come up" >&2; exit 1; }
export HESTARA_WINE_COM5=$DIR/com5 HESTARA_WINE_COM6=$DIR/com6
"$@"
