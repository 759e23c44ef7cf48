#!/usr/bin/env bash
# The Windows installer from the Windows build (./run windows):
#   packaging/msi.sh BUILD_WIN OUT_DIR [VERSION]
# makes OUT_DIR/hestara-<version>-x64.msi with wixl from
# packaging/windows/hestara.wxs and prints its path. The version is the
# build's (CMakeCache.txt) unless given (a test's upgrade). The programs are
# copied without their debug information; README.txt is
# docs/windows-readme.txt with Windows line ends.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 2 ] || { echo "usage: packaging/msi.sh BUILD_WIN OUT_DIR [VERSION]" >&2; exit 2; }
BUILD=$(cd "$1" && pwd)
OUT=$2
VERSION=${3:-$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$BUILD/CMakeCache.txt")}
# The MSI's ProductVersion: major.minor.build, major and minor at most 255, build at most 65535.
[[ $VERSION =~ ^([0-9]+)\.([0-9]+)\.([0-9]+)$ ]] && ((BASH_REMATCH[1] <= 255 && BASH_REMATCH[2] <= 255 &&
  BASH_REMATCH[3] <= 65535)) || { echo "msi: \"$VERSION\" is no ProductVersion (x.y.z, x and y <= 255)" >&2; exit 1; }
command -v wixl >/dev/null || { echo "msi: wixl is missing (./run setup installs it)" >&2; exit 1; }
STAGE=$(mktemp -d)
trap 'rm -rf "$STAGE"' EXIT
for p in gantrel.exe brevlin.exe ridevadi.exe zorvctl.exe; do
  [ -f "$BUILD/bin/$p" ] || { echo "msi: $BUILD/bin/$p is not built (./run windows)" >&2; exit 1; }
  x86_64-w64-mingw32-strip --strip-debug -o "$STAGE/$p" "$BUILD/bin/$p"
done
sed 's/\r$//; s/$/\r/' "$HERE/../docs/windows-readme.txt" > "$STAGE/README.txt"
mkdir -p "$OUT"
MSI=$(cd "$OUT" && pwd)/hestara-$VERSION-x64.msi
(cd "$STAGE" && wixl -a x64 -D Version="$VERSION" -D SourceDir=. -o "$MSI" "$HERE/windows/hestara.wxs")
echo "$MSI"
