#!/usr/bin/env bash
# The demo: the bridge on the simulated interface, driven by zorvctl; then
# the older bridge, brevlin, through its comms driver on another one.
#   tools/demo.sh BIN_DIR
# Runs in a fresh temporary directory of its own (settings, runtime directory,
# working directory) and touches nothing of the user's; ends by itself.
set -euo pipefail
bin=$1
shift || true

demo=$(mktemp -d "${TMPDIR:-/tmp}/hestara-demo-XXXXXX")
bridge_pid=""
cleanup() {
  if [ -n "$bridge_pid" ] && kill -0 "$bridge_pid" 2>/dev/null; then
    kill -TERM "$bridge_pid" 2>/dev/null || true
    wait "$bridge_pid" 2>/dev/null || true
  fi
  rm -rf "$demo"
  [ -z "${workdir:-}" ] || rm -rf "$workdir"
  [ -z "${brevdir:-}" ] || rm -rf "$brevdir"
}
trap cleanup EXIT

# No settings file: "gantrel --simulate" makes a fresh working directory.
export XDG_CONFIG_HOME=$demo/config
unset HESTARA_SETTINGS
export HESTARA_RUNTIME_DIR=$demo/run

say() { printf '\n== %s\n' "$*"; }
# Shows a command as the user would type it (program name without its directory).
run() { printf '$ %s' "$(basename "$1")"; printf ' %q' "${@:2}"; printf '\n'; "$@"; }

say "Start the bridge on the simulated interface"
echo "\$ gantrel --simulate --keep-simulate-dir --simulate-trace line.trace --simulate-control sim.ctl &"
"$bin/gantrel" --simulate --keep-simulate-dir --simulate-trace "$demo/line.trace" --simulate-control "$demo/sim.ctl" \
  2>"$demo/gantrel.err" &
bridge_pid=$!
for _ in $(seq 1 200); do
  grep -q "gantrel: bridge running" "$demo/gantrel.err" 2>/dev/null && break
  kill -0 "$bridge_pid" 2>/dev/null || break
  sleep 0.05
done
sed 's/^/  /' "$demo/gantrel.err"
grep -q "gantrel: bridge running" "$demo/gantrel.err" || { echo "demo: the bridge did not start" >&2; exit 1; }
workdir=$(sed -n 's/.*fresh working directory \([^ ]*\) (settings in \(.*\))$/\1/p' "$demo/gantrel.err")
settings=$(sed -n 's/.*fresh working directory [^ ]* (settings in \(.*\))$/\1/p' "$demo/gantrel.err")
export HESTARA_SETTINGS=$settings

say "Send a few commands, as any client of the suite would"
run "$bin/zorvctl" send 'A1 On'
run "$bin/zorvctl" send 'A1 Dim 50'
run "$bin/zorvctl" send 'C All Lights Off'
run "$bin/zorvctl" request 12          # ask the interface for its status

say "A remote control on the power line: the interface hears B5 On, the bridge uploads and decodes it"
run "$bin/rv22t-sim" ctl --control "$demo/sim.ctl" powerline B5 On

# The interface acknowledges each transmission; wait until the line is quiet.
last=""
for _ in $(seq 1 100); do
  now=$(wc -l <"$demo/line.trace")
  [ "$now" = "$last" ] && [ "$now" -gt 40 ] && break
  last=$now
  sleep 0.1
done

say "Close the bridge (the GUI is told, \"Device.sts\" is written)"
run "$bin/zorvctl" close
wait "$bridge_pid" && status=0 || status=$?
bridge_pid=""
echo "gantrel ended with exit status $status"

say "The serial line as the simulated interface saw it (PC: from the bridge, IF: from the interface)"
cat "$demo/line.trace"

say "What the bridge wrote on standard error"
sed 's/^/  /' "$demo/gantrel.err"

say "The files of the working directory $workdir"
ls -l "$workdir"
say "comms.log (the communications trace), its last lines"
tail -n 25 "$workdir/comms.log" | tr -d '\r'
say "zorv.log (the event log)"
run "$bin/zorvctl" eventlog "${workdir}zorv.log" || true
say "Device.sts (the device status table)"
run "$bin/zorvctl" status "${workdir}Device.sts" || true
[ "$status" = 0 ] || exit "$status"

# The older bridge: no settings file again, so a fresh working directory;
# rv22t-sim and the comms driver ridevadi run as its children.
unset HESTARA_SETTINGS
say "The older bridge: brevlin through its comms driver ridevadi, on a simulated interface of its own"
echo "\$ brevlin --simulate --keep-simulate-dir --simulate-trace brevlin-line.trace --simulate-driver-trace driver.trace &"
"$bin/brevlin" --simulate --keep-simulate-dir --simulate-trace "$demo/brevlin-line.trace" \
  --simulate-driver-trace "$demo/driver.trace" 2>"$demo/brevlin.err" &
bridge_pid=$!
brevdir=""
for _ in $(seq 1 200); do
  [ -n "$brevdir" ] || brevdir=$(sed -n 's/.*fresh working directory \([^ ]*\) (settings in \(.*\))$/\1/p' "$demo/brevlin.err")
  # The window takes messages: a command notice of no menu item, left unhandled.
  "$bin/zorvctl" menu 0 >/dev/null 2>&1 && break
  kill -0 "$bridge_pid" 2>/dev/null || break
  sleep 0.05
done
sed 's/^/  /' "$demo/brevlin.err"
kill -0 "$bridge_pid" 2>/dev/null || { echo "demo: brevlin did not start" >&2; exit 1; }
export HESTARA_SETTINGS=${brevdir}settings.reg

say "Its test menu, as a user picks house C, unit 5 (the address 04 21) and On (06 22)"
run "$bin/zorvctl" menu 102   # &House Code: C
run "$bin/zorvctl" menu 117   # &Device Codes: 5
run "$bin/zorvctl" menu 134   # &Function: &On
say "A client's command to the older bridge, as to gantrel"
run "$bin/zorvctl" send 'A1 On'
last=""
for _ in $(seq 1 100); do
  now=$(wc -l <"$demo/brevlin-line.trace")
  [ "$now" = "$last" ] && [ "$now" -gt 20 ] && break
  last=$now
  sleep 0.1
done

say "Close it (its children end with it)"
run "$bin/zorvctl" close
wait "$bridge_pid" && status=0 || status=$?
bridge_pid=""
echo "brevlin ended with exit status $status"

say "The older bridge's line (the driver wrote the PC bytes, the bridge told it what to expect)"
cat "$demo/brevlin-line.trace"
say "The driver's own account of the first exchanges (flags and notifications, docs/driver.md)"
grep '^#' "$demo/driver.trace" | head -n 16
say "What brevlin wrote on standard error"
sed 's/^/  /' "$demo/brevlin.err"
say "The files of its working directory $brevdir"
ls -l "$brevdir"
if [ -f "${brevdir}Comms.log" ]; then
  say "Comms.log (its screen text)"
  tail -n 20 "${brevdir}Comms.log" | tr -d '\r'
fi
exit "$status"
