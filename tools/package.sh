#!/usr/bin/env bash
# The Windows package: a zip with the four programs, a README for Windows
# users and a .reg file with the settings they need.
#   tools/package.sh BUILD_WIN [OUT_DIR [NAME]]
# BUILD_WIN is the Windows build (./run windows: BUILD_WIN/bin/*.exe); the zip
# is OUT_DIR/NAME.zip (default dist/, hestara-windows-<version>, the version
# being $HESTARA_VERSION, else the build's project version, else the latest
# tag of the checkout, else the date and the commit). The programs are copied without their debug information
# (stripped with $HESTARA_STRIP, default x86_64-w64-mingw32-strip; an empty
# HESTARA_STRIP copies them as built). Texts get Windows line ends. Prints
# the zip's path.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
PROGRAMS=(gantrel.exe brevlin.exe ridevadi.exe zorvctl.exe)
README=$ROOT/docs/windows-readme.txt
SETTINGS=$ROOT/docs/windows-settings.reg

[ $# -ge 1 ] || { echo "usage: tools/package.sh BUILD_WIN [OUT_DIR [NAME]]" >&2; exit 2; }
BIN=$1/bin
OUT=${2:-$ROOT/dist}

version() {
  local built
  built=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$1/CMakeCache.txt" 2>/dev/null || true)
  if [ -n "${HESTARA_VERSION:-}" ]; then
    echo "$HESTARA_VERSION"
  elif [ -n "$built" ]; then
    echo "$built"
  elif tag=$(git -C "$ROOT" describe --tags --abbrev=0 2>/dev/null); then
    echo "$tag"
  else
    echo "$(date -u +%Y%m%d)-$(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown)"
  fi
}
NAME=${3:-hestara-windows-$(version "$1")}
case $NAME in
  */* | .* | "") echo "package: the name \"$NAME\" is not a plain file name" >&2; exit 2 ;;
esac

missing=()
for p in "${PROGRAMS[@]}"; do [ -f "$BIN/$p" ] || missing+=("$p"); done
if ((${#missing[@]})); then
  echo "package: not built in $BIN: ${missing[*]} (./run windows builds them)" >&2
  exit 1
fi
for f in "$README" "$SETTINGS"; do
  [ -f "$f" ] || { echo "package: $f is missing" >&2; exit 1; }
done

STAGE=$(mktemp -d)
trap 'rm -rf "$STAGE"' EXIT
DIR=$STAGE/$NAME
mkdir -p "$DIR"
STRIP=${HESTARA_STRIP-x86_64-w64-mingw32-strip}
for p in "${PROGRAMS[@]}"; do
  cp "$BIN/$p" "$DIR/$p"
  if [ -n "$STRIP" ]; then
    "$STRIP" --strip-debug "$DIR/$p" || { echo "package: $STRIP cannot strip $p" >&2; exit 1; }
  fi
done
# Windows line ends for the texts (Notepad and regedit expect them).
sed 's/\r$//; s/$/\r/' "$README" > "$DIR/README.txt"
sed 's/\r$//; s/$/\r/' "$SETTINGS" > "$DIR/hestara-settings.reg"

mkdir -p "$OUT"
ZIP=$(cd "$OUT" && pwd)/$NAME.zip
rm -f "$ZIP"
(cd "$STAGE" && zip -q -r -X "$ZIP" "$NAME")
echo "$ZIP"
