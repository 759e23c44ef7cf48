#!/usr/bin/env bash
# The programs' command lines, all alike: --version prints the one version,
# --help (and -h) names the program itself (whatever path or link it was
# started by) and lists -h/--help, --version and the exit statuses, and a
# usage error exits 2 with one line on standard error that names the option
# and points to --help. A table of programs, a table of refused lines.
#   tests/package/cli_test.sh BIN_DIR VERSION
set -uo pipefail
BIN=$(cd "$1" && pwd)
VERSION=$2
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
# Nothing a program might read or make reaches the user's own places.
export HESTARA_SETTINGS=$WORK/settings.reg HESTARA_RUNTIME_DIR=$WORK/run XDG_RUNTIME_DIR=$WORK/xdg
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

PROGRAMS=(gantrel brevlin ridevadi zorvctl rv22t-sim hestara-mqtt)
for p in "${PROGRAMS[@]}"; do
  [ -x "$BIN/$p" ] || { fail "$p is not built in $BIN"; continue; }
  # Started through a link of another name: the texts still name the program.
  ln -sf "$BIN/$p" "$WORK/renamed"
  out=$("$WORK/renamed" --version 2>"$WORK/err"); status=$?
  [ "$status" = 0 ] && [ "$out" = "$p $VERSION" ] && [ ! -s "$WORK/err" ] ||
    fail "$p --version: status $status, \"$out\" $(cat "$WORK/err")"
  for flag in --help -h; do
    help=$("$WORK/renamed" "$flag" 2>"$WORK/err"); status=$?
    [ "$status" = 0 ] || fail "$p $flag: status $status"
    grep -qE "^[Uu]sage: $p( |$)" <<<"$help" || fail "$p $flag: no usage line naming $p: $(grep -i usage: <<<"$help")"
    ! grep -qE "renamed|$BIN" <<<"$help" || fail "$p $flag names the path it was started by"
    for part in -h --help --version "Exit status"; do
      grep -qF -- "$part" <<<"$help" || fail "$p $flag does not list $part"
    done
  done
done

# Refused lines: status 2, nothing on standard output, one line on standard
# error naming what was wrong and the help that lists the options.
cases=(
  "gantrel|--no-such-option|--no-such-option|gantrel --help"
  "gantrel|--ui-port 0|--ui-port|gantrel --help"
  "gantrel|--simulate-trace /tmp/x|--simulate-trace|gantrel --help"
  "gantrel|--settings|--settings|gantrel --help"
  "brevlin|--no-such-option|--no-such-option|brevlin --help"
  "brevlin|--ui-port 70000|--ui-port|brevlin --help"
  "ridevadi|--no-such-option|--no-such-option|ridevadi --help"
  "ridevadi|--line|--line|ridevadi --help"
  "zorvctl|--no-such-option|--no-such-option|zorvctl --help"
  "zorvctl|frob|frob|zorvctl --help"
  "zorvctl|send --no-such-option A1|--no-such-option|zorvctl send --help"
  "rv22t-sim|--no-such-option|--no-such-option|rv22t-sim --help"
  "rv22t-sim|--model XYZ|--model|rv22t-sim --help"
  "rv22t-sim|ctl --control /nowhere --no-such-option battery|--no-such-option|rv22t-sim ctl --help"
  "rv22t-sim|ctl battery|--control|rv22t-sim ctl --help"
  "hestara-mqtt|--no-such-option|--no-such-option|hestara-mqtt --help"
  "hestara-mqtt|--broker host:0|host:0|hestara-mqtt --help"
)
for c in "${cases[@]}"; do
  IFS='|' read -r p args names points <<<"$c"
  [ -x "$BIN/$p" ] || continue
  # shellcheck disable=SC2086  # the table's words are the arguments
  out=$(cd "$WORK" && timeout 20 "$BIN/$p" $args 2>"$WORK/err" </dev/null); status=$?
  err=$(cat "$WORK/err")
  [ "$status" = 2 ] || fail "$p $args: status $status, not 2 ($err)"
  [ -z "$out" ] || fail "$p $args: printed \"$out\""
  [ "$(wc -l <"$WORK/err")" = 1 ] || fail "$p $args: not one line: $err"
  grep -qF -- "$names" <<<"$err" || fail "$p $args: does not name $names: $err"
  grep -qF -- "$points" <<<"$err" || fail "$p $args: does not point to $points: $err"
done

if ((failures)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "command lines: all cases passed"
