#!/usr/bin/env bash
# The demo: the bridge on the simulated interface, driven by zorvctl.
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
echo "\$ gantrel --simulate --simulate-trace line.trace --simulate-control sim.ctl &"
"$bin/gantrel" --simulate --simulate-trace "$demo/line.trace" --simulate-control "$demo/sim.ctl" \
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
exit "$status"
