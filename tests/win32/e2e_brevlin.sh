#!/usr/bin/env bash
# End to end on Windows for the older bridge: ridevadi.exe (the comms
# driver's stand-in, its device on a named pipe) on COM1, which the session
# maps to the pseudo-terminal of the native simulated interface, and
# brevlin.exe through that device; zorvctl.exe chooses A1 On in its menu;
# the simulator's trace must show the handshake's bytes, and the close must
# end the bridge in order.
#   tests/win32/e2e_brevlin.sh BUILD_WIN SIM_PROGRAM
# Run inside tests/win32/wine_session.sh with HESTARA_WINE_COM1 set to
# BUILD_WIN/e2e/com1 (tests/win32/run_tests.sh does both).
set -euo pipefail
BUILD=$(cd "$1" && pwd)
SIM=$2
WORK=$BUILD/e2e-brevlin
BIN=$BUILD/bin
mkdir -p "$WORK"
rm -f "$WORK"/*.out "$WORK"/*.trace "$WORK"/*.log
fail() {
  echo "e2e_brevlin: FAILED: $*" >&2
  for f in brevlin ridevadi; do [ -f "$WORK/$f.out" ] && sed "s/^/  $f: /" "$WORK/$f.out" >&2; done
  exit 1
}

# wait_for SECONDS COMMAND...: until the command succeeds, at most SECONDS.
wait_for() {
  local until=$((SECONDS + $1)); shift
  until "$@"; do
    ((SECONDS < until)) || return 1
    sleep 0.2
  done
}

COM1=$BUILD/e2e/com1
[ "${HESTARA_WINE_COM1:-}" = "$COM1" ] || fail "COM1 of the session is not $COM1"
rm -f "$WORK/sim.ctl"
"$SIM" --link "$COM1" --trace "$WORK/sim.trace" --control "$WORK/sim.ctl" > "$WORK/sim.out" 2>&1 &
SIM_PID=$!
BREVLIN_PID=
DRIVER_PID=
WATCH_PID=
cleanup() {
  [ -n "$BREVLIN_PID" ] && kill "$BREVLIN_PID" 2>/dev/null || true
  [ -n "$DRIVER_PID" ] && kill "$DRIVER_PID" 2>/dev/null || true
  [ -n "$WATCH_PID" ] && kill "$WATCH_PID" 2>/dev/null || true
  kill "$SIM_PID" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT
wait_for 30 test -L "$COM1" || fail "the simulator made no line"

# The settings in the prefix's own registry: COM1, the working directory.
wine reg delete 'HKCU\Software\Zorv' /f >/dev/null 2>&1 || true
wine reg add 'HKCU\Software\Zorv\Hestara(TM)' /v COM_Index /t REG_DWORD /d 1 /f >/dev/null
wine reg add 'HKCU\Software\Zorv\Hestara(TM)\WorkingDirectory' /ve /d "$(winepath -w "$WORK")\\" /f >/dev/null

# Every message box of the run is recorded and closed.
wine "$BIN/box_watch.exe" "$(winepath -w "$WORK/boxes.log")" "$(winepath -w "$WORK/hold-boxes")" > "$WORK/box_watch.out" 2>&1 &
WATCH_PID=$!
wait_for 60 grep -qs watching "$WORK/box_watch.out" || fail "the box watch did not start"

wine "$BIN/ridevadi.exe" --trace "$(winepath -w "$WORK/driver.trace")" > "$WORK/ridevadi.out" 2>&1 &
DRIVER_PID=$!
wait_for 60 grep -qs '^ridevadi: serving' "$WORK/ridevadi.out" || fail "the driver did not serve its device"

wine "$BIN/brevlin.exe" > "$WORK/brevlin.out" 2>&1 &
BREVLIN_PID=$!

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

handshake_seen() {
  awk 'BEGIN { split("PC 04|PC 66|IF 6A|PC 00|power line: sent A1|IF 55|PC 06|PC 62|IF 68|PC 00|power line: sent A On|IF 55", want, "|"); n = 1 }
       n <= length(want) && index($0, want[n]) { n++ }
       END { exit n <= length(want) }' "$WORK/sim.trace"
}
wait_for 60 handshake_seen || { sed 's/^/  trace: /' "$WORK/sim.trace" >&2; fail "the line did not carry A1 On"; }

wine "$BIN/zorvctl.exe" close > /dev/null 2>&1 || fail "zorvctl close failed"
status=0
wait_for 120 bash -c "! kill -0 $BREVLIN_PID 2>/dev/null" || fail "the bridge did not end after the close"
wait "$BREVLIN_PID" || status=$?
BREVLIN_PID=
[ "$status" -eq 0 ] || fail "brevlin.exe ended with $status"
grep -q 'bridge closed (exit code 0)' "$WORK/brevlin.out" || fail "no orderly close"
grep -q '^Queue: 04 66' "$WORK/Comms.log" && grep -q '^Queue: 06 62' "$WORK/Comms.log" ||
  fail "Comms.log lacks the queued command: $(cat "$WORK/Comms.log")"
[ ! -s "$WORK/boxes.log" ] || fail "message boxes came up: $(cat "$WORK/boxes.log")"
echo "e2e_brevlin: brevlin.exe through ridevadi.exe's pipe on COM1 (Wine) carried A1 On from its menu; closed in order"
