#!/usr/bin/env bash
# ./run test's package stage: the .deb from the plain (Release) tree and the
# MSI from the Windows tree, both made into DIST and tested as a user meets
# them (tests/package/deb_test.sh, tests/package/msi_test.sh), side by side.
#   tests/package/packages.sh BUILD BUILD_WIN DIST
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "$1" && pwd)
BUILD_WIN=$(cd "$2" && pwd)
DIST=$3
VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$BUILD/CMakeCache.txt")
LOGS=$(mktemp -d)
trap 'rm -rf "$LOGS"' EXIT
deb=$("$ROOT/packaging/deb.sh" "$BUILD" "$DIST")
msi=$("$ROOT/packaging/msi.sh" "$BUILD_WIN" "$DIST")
"$ROOT/tests/package/deb_test.sh" "$deb" "$VERSION" "$ROOT" > "$LOGS/deb" 2>&1 &
deb_pid=$!
status=0
"$ROOT/tests/package/msi_test.sh" "$BUILD_WIN" "$BUILD/bin/rv22t-sim" "$msi" "$VERSION" > "$LOGS/msi" 2>&1 || status=1
wait "$deb_pid" || status=1
cat "$LOGS/deb" "$LOGS/msi"
exit "$status"
