#!/usr/bin/env bash
# End to end on Windows for the older bridge: ridevadi.exe (the comms
# driver's stand-in, its device on a named pipe) on COM1, which the session
# maps to the pseudo-terminal of the native simulated interface, and
# brevlin.exe through that device; zorvctl.exe chooses A1 On in its menu;
# the simulator's trace must show the handshake's bytes, the window moved
# and sized by the user must be remembered there ("Com32Position"), and the
# close must end the bridge in order.
#   tests/win32/e2e_brevlin.sh BUILD_WIN SIM_PROGRAM
# Run inside tests/win32/wine_session.sh with HESTARA_WINE_COM1 set to
# BUILD_WIN/e2e/com1 (tests/win32/run_tests.sh does both).
set -euo pipefail
BUILD=$(cd "$1" && pwd)
SIM=$2
WORK=$BUILD/e2e-brevlin
mkdir -p "$WORK"
rm -f "$WORK"/*.out "$WORK"/*.trace "$WORK"/*.log
fail() {
  echo "e2e_brevlin: FAILED: $*" >&2
  for f in brevlin ridevadi; do [ -f "$WORK/$f.out" ] && sed "s/^/  $f: /" "$WORK/$f.out" >&2; done
  exit 1
}
. "$(dirname "$0")/e2e_session.sh"

start_simulator "$BUILD/e2e/com1"
use_settings
start_box_watch
start_driver

wine "$BIN/brevlin.exe" > "$WORK/brevlin.out" 2>&1 &
BREVLIN_PID=$!
track "$BREVLIN_PID"

# The window appears once the driver is open; then the menu: house A (106),
# unit 1 (122), On (134), posted as WM_COMMAND.
window_up() { wine "$BIN/zorvctl.exe" menu 106 > "$WORK/zorvctl.out" 2>&1; }
wait_for 90 window_up || fail "the bridge window did not appear: $(cat "$WORK/zorvctl.out")"
# The banner is up for 2 s while the window starts; what is queued under it
# goes when the start empties the queue. The start is over once the status
# request is queued.
wait_for 60 grep -qis '^Queue: 8b' "$WORK/Comms.log" || fail "the start did not queue the status request"
grep -q '^dialog: banner: Powerline Communications Interface Loaded Successfully' "$WORK/brevlin.out" ||
  fail "no banner at the start"
for id in 106 122 134; do
  wine "$BIN/zorvctl.exe" menu "$id" > "$WORK/zorvctl.out" 2>&1 || fail "menu $id: $(cat "$WORK/zorvctl.out")"
done

wait_for 60 handshake_seen || { sed 's/^/  trace: /' "$WORK/sim.trace" >&2; fail "the line did not carry A1 On"; }

# A client of the plain Win32 API (tests/win32/plain_client.cpp): command
# text with code 3 reaches the line; registered, it gets what the interface
# heard on the power line, byte for byte as the interface uploaded it.
wine "$BIN/plain_client.exe" send "B3 Off" > "$WORK/plain-send.out" 2>&1 || fail "the plain client's command: $(cat "$WORK/plain-send.out")"
b3_seen() { grep -q 'power line: sent B3' "$WORK/sim.trace" && grep -q 'power line: sent B Off' "$WORK/sim.trace"; }
wait_for 60 b3_seen || { sed 's/^/  trace: /' "$WORK/sim.trace" >&2; fail "the line did not carry the plain client's B3 Off"; }
plain_client_gets_upload

# The user moves and sizes the window: the close saves where it was left.
wine "$BIN/screen_capture.exe" move "Hestara(TM) Communications II" 100 80 500 400 > /dev/null 2>&1 ||
  fail "the bridge window could not be moved"

wine "$BIN/zorvctl.exe" close > /dev/null 2>&1 || fail "zorvctl close failed"
status=0
wait_for 120 bash -c "! kill -0 $BREVLIN_PID 2>/dev/null" || fail "the bridge did not end after the close"
wait "$BREVLIN_PID" || status=$?
forget "$BREVLIN_PID"
[ "$status" -eq 0 ] || fail "brevlin.exe ended with $status"
grep -q 'bridge closed (exit code 0)' "$WORK/brevlin.out" || fail "no orderly close"
grep -q '^Queue: 04 66' "$WORK/Comms.log" && grep -q '^Queue: 06 62' "$WORK/Comms.log" ||
  fail "Comms.log lacks the queued command: $(cat "$WORK/Comms.log")"
[ ! -s "$WORK/boxes.log" ] || fail "message boxes came up: $(cat "$WORK/boxes.log")"
position=$(wine "$BIN/zorvctl.exe" settings get Com32Position 2>/dev/null | tr -d '\r')
[ "$position" = "100,80,500,400" ] || fail "the window's place was saved as \"$position\", not where it was left"
echo "e2e_brevlin: brevlin.exe through ridevadi.exe's pipe on COM1 (Wine) carried A1 On from its menu and B3 Off from a plain Win32 client, which got the upload $UPLOAD; closed in order"
