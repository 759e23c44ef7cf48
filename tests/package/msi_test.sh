#!/usr/bin/env bash
# The MSI as a Windows user meets it, in a fresh Wine prefix: installed with
# msiexec /i /qn (present in "wine uninstaller --list", the programs, README
# and Start-menu entries there), its gantrel.exe run end to end on the
# native simulated interface (A1 On on the line, the plain Win32 client's
# round trip), upgraded by a build of itself with a higher version (one
# entry, the newer one), then removed with msiexec /x (programs, shortcuts,
# the application entries and the uninstaller entry gone). The user's
# settings are the same before and after the upgrade and the uninstall.
#   tests/package/msi_test.sh BUILD_WIN SIM_PROGRAM MSI VERSION
# BUILD_WIN is the Windows build the MSI was made from (its box_watch.exe and
# plain_client.exe are the test's helpers).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
BUILD=$(cd "$1" && pwd)
SIM=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
MSI=$(readlink -f "$3")
VERSION=$4
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
[ "$(basename "$MSI")" = "hestara-$VERSION-x64.msi" ] || { echo "msi_test: FAILED: the MSI's name $(basename "$MSI")" >&2; exit 1; }
# Each program the MSI holds carries the build's version in its version
# resource (what the shell's Properties show), as --version prints it.
for program in gantrel brevlin ridevadi zorvctl; do
  strings -el "$BUILD/bin/$program.exe" | awk -v v="$VERSION" '
    $0 == "FileVersion" || $0 == "ProductVersion" { want = $0; next }
    want != "" { if ($0 == v) seen[want] = 1; want = "" }
    END { exit !(seen["FileVersion"] && seen["ProductVersion"]) }' ||
    { echo "msi_test: FAILED: $program.exe has no version resource of $VERSION" >&2; exit 1; }
done
echo "msi_test: the programs' version resources say $VERSION"
# The same programs as a higher version: the upgrade.
NEXT=$(awk -F. '{ print $1 "." $2 "." $3 + 1 }' <<<"$VERSION")
UPGRADE=$("$ROOT/packaging/msi.sh" "$BUILD" "$TMP/next" "$NEXT")
mkdir -p "$TMP/session" "$TMP/e2e"
export HESTARA_WINE_COM1=$TMP/e2e/com1
"$ROOT/tests/win32/wine_session.sh" "$TMP/session" \
  bash "$HERE/msi_session.sh" "$BUILD" "$SIM" "$MSI" "$UPGRADE" "$VERSION" "$NEXT" "$TMP/e2e"
