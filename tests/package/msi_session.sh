#!/usr/bin/env bash
# The steps of tests/package/msi_test.sh, inside its Wine session (a fresh prefix).
#   msi_session.sh BUILD_WIN SIM MSI UPGRADE_MSI VERSION NEXT_VERSION WORK
set -euo pipefail
BUILD=$1 SIM=$2 MSI=$3 UPGRADE=$4 VERSION=$5 NEXT=$6 WORK=$7
fail() {
  echo "msi_test: FAILED: $*" >&2
  [ -f "$WORK/gantrel.out" ] && sed 's/^/  gantrel: /' "$WORK/gantrel.out" >&2
  exit 1
}
. "$(dirname "$0")/../win32/e2e_session.sh"
NAME="Hestara Communications Bridge"
say() { echo "msi_test: $*"; }

programs_dir=$(winepath -u "$(wine cmd /c echo %LOCALAPPDATA% | tr -d '\r')")/Programs/Hestara
menu_dir="$(winepath -u "$(wine cmd /c echo %APPDATA% | tr -d '\r')")/Microsoft/Windows/Start Menu/Programs/Hestara"
entries() { wine uninstaller --list 2>/dev/null | tr -d '\r' | grep -F "$NAME" || true; }
settings() { wine reg query 'HKCU\Software\Zorv\Hestara(TM)' /s 2>/dev/null | tr -d '\r' | grep -v '^$' || true; }
app_id() { wine reg query 'HKCU\Software\Classes\AppID\{BC7D9F75-E0DA-4938-8340-C926D1257F84}' /ve 2>/dev/null | tr -d '\r' | grep -c Gantrel || true; }
msiexec() { wine msiexec "$@" >/dev/null 2>&1; }

# The user's settings, as a user who ran the bridges before has them.
use_settings
wine reg add 'HKCU\Software\Zorv\Hestara(TM)\HouseCode' /ve /d C /f >/dev/null
say "settings before the install:"; settings | sed 's/^/  /'

# 1. The install, per user, quiet.
[ -z "$(entries)" ] || fail "an entry before the install: $(entries)"
msiexec /i "$(winepath -w "$MSI")" /qn || fail "msiexec /i ended with $?"
say "wine uninstaller --list after the install: $(entries)"
[ "$(entries | wc -l)" = 1 ] || fail "the uninstaller lists $(entries | wc -l) entries"
for f in gantrel.exe brevlin.exe ridevadi.exe zorvctl.exe README.txt; do
  [ -f "$programs_dir/$f" ] || fail "$f is not in $programs_dir"
done
for s in "Gantrel (Hestara bridge).lnk" "Brevlin (older Hestara bridge).lnk"; do
  [ -f "$menu_dir/$s" ] || fail "no Start-menu entry $s in $menu_dir: $(ls "$menu_dir" 2>&1)"
done
[ "$(app_id)" = 1 ] || fail "gantrel's application entry is not registered for the user"
got=$(wine "$programs_dir/gantrel.exe" --version 2>/dev/null | tr -d '\r')
[ "$got" = "gantrel $VERSION" ] || fail "the installed gantrel.exe --version: $got"

# The Windows programs refuse --simulate as they read it: status 2, one line,
# and nothing made (no registry tree, no folder).
temp_dir=$(winepath -u "$(wine cmd /c echo %TEMP% | tr -d '\r')")
made() { ls -A "$temp_dir" 2>/dev/null | sort; wine reg query 'HKCU\Software\Zorv' /s 2>/dev/null | tr -d '\r'; }
was=$(made)
for p in gantrel brevlin; do
  status=0
  wine "$programs_dir/$p.exe" --simulate > "$WORK/simulate.out" 2> "$WORK/simulate.err" || status=$?
  [ "$status" = 2 ] || fail "$p.exe --simulate ended with $status: $(cat "$WORK/simulate.err")"
  tr -d '\r' < "$WORK/simulate.err" | grep -v '^$' > "$WORK/simulate.lines" || true
  [ "$(wc -l < "$WORK/simulate.lines")" = 1 ] && grep -q -- '--simulate is not available on Windows' "$WORK/simulate.lines" ||
    fail "$p.exe --simulate said: $(cat "$WORK/simulate.err")"
  [ "$(made)" = "$was" ] || fail "$p.exe --simulate left something behind:"$'\n'"$(diff <(echo "$was") <(made))"
done
say "gantrel.exe and brevlin.exe --simulate: refused, nothing left behind"

# 2. The installed gantrel.exe end to end: A1 On on the line, the plain client's round trip.
start_simulator "$WORK/com1"
start_box_watch
wine "$programs_dir/gantrel.exe" > "$WORK/gantrel.out" 2>&1 &
GANTREL_PID=$!
track "$GANTREL_PID"
wait_for 90 send_a1_on "$programs_dir/zorvctl.exe" || fail "the installed bridge's window did not appear"
wait_for 60 handshake_seen || fail "the line did not carry A1 On"
plain_client_gets_upload
wine "$programs_dir/zorvctl.exe" close > /dev/null 2>&1 || fail "zorvctl.exe close"
status=0
wait "$GANTREL_PID" || status=$?
forget "$GANTREL_PID"
[ "$status" -eq 0 ] || fail "the installed gantrel.exe ended with $status"
# What the user's settings are now: the run created what was missing.
before=$(settings)

# 3. The upgrade: one entry, the newer version; the settings untouched.
msiexec /i "$(winepath -w "$UPGRADE")" /qn || fail "msiexec /i of $NEXT ended with $?"
say "wine uninstaller --list after the upgrade to $NEXT: $(entries)"
[ "$(entries | wc -l)" = 1 ] || fail "after the upgrade the uninstaller lists $(entries | wc -l) entries"
wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | tr -d '\r' > "$WORK/arp" || true
wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | tr -d '\r' >> "$WORK/arp" || true
grep -q "DisplayVersion.*$NEXT" "$WORK/arp" || fail "no entry of version $NEXT"
grep -q "DisplayVersion.*$VERSION\$" "$WORK/arp" && fail "the entry of $VERSION is still there"
[ "$(settings)" = "$before" ] || fail "the upgrade changed the settings:"$'\n'"$(diff <(echo "$before") <(settings))"
say "settings after the upgrade: unchanged"
[ -f "$programs_dir/gantrel.exe" ] || fail "gantrel.exe is gone after the upgrade"

# 4. The uninstall: everything of the package gone, the settings kept.
msiexec /x "$(winepath -w "$UPGRADE")" /qn || fail "msiexec /x ended with $?"
say "wine uninstaller --list after the uninstall: $(entries)"
[ -z "$(entries)" ] || fail "the uninstaller still lists $(entries)"
for f in gantrel.exe brevlin.exe ridevadi.exe zorvctl.exe README.txt; do
  [ ! -e "$programs_dir/$f" ] || fail "$f is still there"
done
[ ! -e "$menu_dir" ] || fail "the Start-menu folder is still there: $(ls "$menu_dir")"
[ "$(app_id)" = 0 ] || fail "gantrel's application entry is still registered"
[ "$(settings)" = "$before" ] || fail "the uninstall changed the settings:"$'\n'"$(diff <(echo "$before") <(settings))"
say "settings after the uninstall: unchanged:"; settings | sed 's/^/  /'
say "all steps passed"
