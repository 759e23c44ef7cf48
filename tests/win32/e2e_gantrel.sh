#!/usr/bin/env bash
# End to end on Windows: gantrel.exe under Wine on COM1, which the session
# maps to the pseudo-terminal of the native simulated interface; zorvctl.exe
# sends "A1 On" by WM_COPYDATA; the simulator's trace must show the exact
# bytes of the handshake, and the close must end the bridge in order.
#   tests/win32/e2e_gantrel.sh BUILD_WIN SIM_PROGRAM
# Run inside tests/win32/wine_session.sh with HESTARA_WINE_COM1 set to
# BUILD_WIN/e2e/com1 (tests/win32/run_tests.sh does both).
set -euo pipefail
BUILD=$(cd "$1" && pwd)
SIM=$2
WORK=$BUILD/e2e
rm -f "$WORK"/plain.out "$WORK"/sim.trace "$WORK"/gantrel.out "$WORK"/comms.log "$WORK"/Device.sts
fail() { echo "e2e_gantrel: FAILED: $*" >&2; [ -f "$WORK/gantrel.out" ] && sed 's/^/  gantrel: /' "$WORK/gantrel.out" >&2; exit 1; }
. "$(dirname "$0")/e2e_session.sh"

# The interface on a pseudo-terminal reached through $WORK/com1 (the session's COM1).
start_simulator "$WORK/com1"
use_settings
start_box_watch

wine "$BIN/gantrel.exe" > "$WORK/gantrel.out" 2>&1 &
GANTREL_PID=$!
track "$GANTREL_PID"

wait_for 90 send_a1_on "$BIN/zorvctl.exe" || fail "the bridge window did not appear"
grep -q '^REPLY ' "$WORK/zorvctl.out" || fail "no reply: $(cat "$WORK/zorvctl.out")"

# The handshake of A1 On on the line.
wait_for 60 handshake_seen || { sed 's/^/  trace: /' "$WORK/sim.trace" >&2; fail "the line did not carry A1 On"; }

# A client of the plain Win32 API registers and receives the upload of
# what the interface heard on the power line, byte for byte as it was sent.
plain_client_gets_upload

# A port change to a port that is not valid: its box stays open (held), and
# a client command that arrives meanwhile is served all the same.
touch "$WORK/hold-boxes"
wine "$BIN/zorvctl.exe" request 4112 --text "9 COM9" > "$WORK/change.out" 2>&1 &
CHANGE_PID=$!
track "$CHANGE_PID"
wait_for 60 grep -q 'COM9 is not a valid com port' "$WORK/boxes.log" 2>/dev/null || fail "no box for COM9"
wine "$BIN/zorvctl.exe" send "B2 Off" > "$WORK/zorvctl.out" 2>&1 || fail "B2 Off not served while the box is open"
b2_seen() { grep -q 'power line: sent B2' "$WORK/sim.trace" && grep -q 'power line: sent B Off' "$WORK/sim.trace"; }
wait_for 60 b2_seen || fail "the line did not carry B2 Off while the box was open"
rm -f "$WORK/hold-boxes"
status=0
wait "$CHANGE_PID" || status=$?
# The request's sender waited at most its send time-out; either way the bridge carried on.
[ "$status" -eq 0 ] || [ "$status" -eq 4 ] || fail "the port change request ended with $status"

# WM_TIMECHANGE, posted as the system posts it: the bridge sets the interface's clock.
clocks_before=$(grep -c 'clock set to' "$WORK/sim.trace" || true)
wine "$BIN/zorvctl.exe" timechange > /dev/null 2>&1 || fail "zorvctl timechange failed"
clock_set() { [ "$(grep -c 'clock set to' "$WORK/sim.trace" || true)" -gt "$clocks_before" ]; }
wait_for 60 clock_set || fail "the time change did not set the interface's clock"

# The close: the bridge saves the status file and ends with 0.
wine "$BIN/zorvctl.exe" close > /dev/null 2>&1 || fail "zorvctl close failed"
status=0
if ! wait_for 120 bash -c "! kill -0 $GANTREL_PID 2>/dev/null"; then
  # Where it hangs: the threads of every process of the session.
  wine winedbg --command "backtrace all" 2>&1 | sed 's/^/  winedbg: /' | head -200 >&2 || true
  fail "the bridge did not end after the close"
fi
wait "$GANTREL_PID" || status=$?
forget "$GANTREL_PID"
[ "$status" -eq 0 ] || fail "gantrel.exe ended with $status"
grep -q 'bridge closed' "$WORK/gantrel.out" || fail "no orderly close"
# The one box of the run is the port change's.
[ "$(cat "$WORK/boxes.log")" = "box: ERROR: COM9 is not a valid com port." ] ||
  fail "other message boxes came up: $(cat "$WORK/boxes.log")"
[ -s "$WORK/Device.sts" ] || fail "Device.sts was not written"
grep -q 'New command issued:' "$WORK/comms.log" || fail "comms.log lacks the command"
echo "e2e_gantrel: gantrel.exe on COM1 (Wine) carried A1 On from zorvctl.exe; a plain Win32 client got the upload $UPLOAD; B2 Off served while a box was open; the time change set the clock; closed in order"
