# The set-up that the end-to-end runs and the screenshots share, sourced by
# them inside tests/win32/wine_session.sh (bash, set -euo pipefail):
#   BUILD=... SIM=... WORK=...; fail() { ...; }; . tests/win32/e2e_session.sh
# BUILD is the Windows build, SIM the native simulator, WORK the run's own
# folder; BIN becomes BUILD/bin. The caller's fail() reports and exits.
BIN=$BUILD/bin
mkdir -p "$WORK"

# wait_for SECONDS COMMAND...: until the command succeeds, at most SECONDS.
wait_for() {
  local until=$((SECONDS + $1)); shift
  until "$@"; do
    ((SECONDS < until)) || return 1
    sleep 0.2
  done
}

# What the run started, ended when the script ends (a process already
# waited for is left alone by `forget`).
E2E_PIDS=()
track() { E2E_PIDS+=("$1"); }
forget() {
  local kept=() pid
  for pid in "${E2E_PIDS[@]}"; do [ "$pid" = "$1" ] || kept+=("$pid"); done
  E2E_PIDS=("${kept[@]}")
}
e2e_cleanup() {
  local pid
  for pid in "${E2E_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap e2e_cleanup EXIT

# start_simulator LINK: the native simulated interface on a pseudo-terminal
# reached through LINK (the session's COM1), its trace in WORK/sim.trace and
# its control socket WORK/sim.ctl; SIM_PID.
start_simulator() {
  [ "${HESTARA_WINE_COM1:-}" = "$1" ] || fail "COM1 of the session is not $1"
  rm -f "$WORK/sim.ctl"
  "$SIM" --link "$1" --trace "$WORK/sim.trace" --control "$WORK/sim.ctl" > "$WORK/sim.out" 2>&1 &
  SIM_PID=$!
  track "$SIM_PID"
  wait_for 30 test -L "$1" || fail "the simulator made no line"
}

# use_settings: the bridges' settings in the prefix's own registry: COM1,
# the working directory WORK.
use_settings() {
  wine reg delete 'HKCU\Software\Zorv' /f >/dev/null 2>&1 || true
  wine reg add 'HKCU\Software\Zorv\Hestara(TM)' /v COM_Index /t REG_DWORD /d 1 /f >/dev/null
  wine reg add 'HKCU\Software\Zorv\Hestara(TM)\WorkingDirectory' /ve /d "$(winepath -w "$WORK")\\" /f >/dev/null
}

# start_box_watch: every message box of the run recorded in WORK/boxes.log
# and closed (held while WORK/hold-boxes exists); WATCH_PID.
start_box_watch() {
  rm -f "$WORK/boxes.log" "$WORK/hold-boxes"
  wine "$BIN/box_watch.exe" "$(winepath -w "$WORK/boxes.log")" "$(winepath -w "$WORK/hold-boxes")" \
    > "$WORK/box_watch.out" 2>&1 &
  WATCH_PID=$!
  track "$WATCH_PID"
  wait_for 60 grep -qs watching "$WORK/box_watch.out" || fail "the box watch did not start"
}

# start_driver: ridevadi.exe serving its device (the older bridge's line),
# its trace in WORK/driver.trace; DRIVER_PID.
start_driver() {
  wine "$BIN/ridevadi.exe" --trace "$(winepath -w "$WORK/driver.trace")" > "$WORK/ridevadi.out" 2>&1 &
  DRIVER_PID=$!
  track "$DRIVER_PID"
  wait_for 60 grep -qs '^ridevadi: serving' "$WORK/ridevadi.out" || fail "the driver did not serve its device"
}

# handshake_seen: the handshake of A1 On on the simulator's line, in order:
# address, checksum, 00, 55; function, checksum, 00, 55.
# send_a1_on ZORVCTL_EXE: zorvctl.exe finds the bridge's window by class and
# title and sends "A1 On" (copy-data code 3); fails while there is no window
# yet (zorvctl's status 3), and ends the run with fail() on any other error.
send_a1_on() {
  local status=0
  wine "$1" send "A1 On" > "$WORK/zorvctl.out" 2>&1 || status=$?
  [ "$status" -eq 3 ] && return 1
  [ "$status" -eq 0 ] || fail "zorvctl.exe send ended with $status: $(cat "$WORK/zorvctl.out")"
}

handshake_seen() {
  awk 'BEGIN { split("PC 04|PC 66|IF 6A|PC 00|power line: sent A1|IF 55|PC 06|PC 62|IF 68|PC 00|power line: sent A On|IF 55", want, "|"); n = 1 }
       n <= length(want) && index($0, want[n]) { n++ }
       END { exit n <= length(want) }' "$WORK/sim.trace"
}

# plain_client_gets_upload: a client of the plain Win32 API
# (plain_client.exe) registers and receives the upload of a power-line
# A1 On that the interface heard, byte for byte as the simulator sent it;
# UPLOAD is that upload.
plain_client_gets_upload() {
  wine "$BIN/plain_client.exe" > "$WORK/plain.out" 2>&1 &
  local pid=$! status=0
  track "$pid"
  wait_for 60 grep -qs '^registered' "$WORK/plain.out" || fail "the plain client did not register"
  "$SIM" ctl --control "$WORK/sim.ctl" powerline A1 On > /dev/null || fail "the simulator took no power-line event"
  wait "$pid" || status=$?
  forget "$pid"
  [ "$status" -eq 0 ] || fail "the plain client got no upload (exit $status): $(cat "$WORK/plain.out")"
  UPLOAD=$(sed -n 's/.*upload sent: //p' "$WORK/sim.trace" | tail -n1)
  [ -n "$UPLOAD" ] || fail "the simulator sent no upload"
  grep -q "^upload .*$UPLOAD" "$WORK/plain.out" || fail "the upload $UPLOAD did not reach the client: $(cat "$WORK/plain.out")"
}
