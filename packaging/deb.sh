#!/usr/bin/env bash
# The Debian package from the Release build (./run build, the plain tree
# configured with CMAKE_INSTALL_PREFIX=/usr and the hardening flags):
#   packaging/deb.sh BUILD OUT_DIR
# makes OUT_DIR/hestara_<version>_amd64.deb and prints its path. The version
# and the library directory are the build's (CMakeCache.txt). The programs
# and the page's module are stripped; the manual pages come from
# packaging/man, the units from packaging/systemd, the udev rule from
# packaging/udev, the completion from packaging/completion.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 2 ] || { echo "usage: packaging/deb.sh BUILD OUT_DIR" >&2; exit 2; }
BUILD=$(cd "$1" && pwd)
OUT=$2
PROGRAMS=(gantrel brevlin ridevadi zorvctl rv22t-sim hestara-mqtt)
MODULE=libhestara_web_ui.so

cache() { sed -n "s/^$1:[A-Z]*=//p" "$BUILD/CMakeCache.txt"; }
VERSION=$(cache CMAKE_PROJECT_VERSION)
PREFIX=$(cache CMAKE_INSTALL_PREFIX)
LIBDIR=$(cache CMAKE_INSTALL_LIBDIR)
[ -n "$VERSION" ] || { echo "deb: $BUILD has no project version" >&2; exit 1; }
# The loader looks for the page's module where the build says it is installed.
[ "$PREFIX" = /usr ] || { echo "deb: $BUILD installs under $PREFIX, not /usr (./run build configures it)" >&2; exit 1; }
for f in "${PROGRAMS[@]}" "$MODULE"; do
  [ -f "$BUILD/bin/$f" ] || { echo "deb: $BUILD/bin/$f is not built" >&2; exit 1; }
done

STAGE=$(mktemp -d)
trap 'rm -rf "$STAGE"' EXIT
ROOT=$STAGE/root
DOC=$ROOT/usr/share/doc/hestara
install -d "$ROOT/DEBIAN" "$ROOT/usr/bin" "$ROOT/usr/$LIBDIR/hestara" "$ROOT/usr/share/man/man1" "$DOC" \
  "$ROOT/usr/lib/systemd/user" "$ROOT/lib/systemd/system" "$ROOT/lib/udev/rules.d" \
  "$ROOT/usr/share/bash-completion/completions"
STRIP=(strip --remove-section=.comment --remove-section=.note --strip-unneeded)
for p in "${PROGRAMS[@]}"; do
  install -m 0755 "$BUILD/bin/$p" "$ROOT/usr/bin/$p"
  "${STRIP[@]}" "$ROOT/usr/bin/$p"
done
install -m 0644 "$BUILD/bin/$MODULE" "$ROOT/usr/$LIBDIR/hestara/$MODULE"
"${STRIP[@]}" "$ROOT/usr/$LIBDIR/hestara/$MODULE"
for p in "${PROGRAMS[@]}"; do
  sed "s/@VERSION@/$VERSION/g" "$HERE/man/$p.1" | gzip -9n > "$ROOT/usr/share/man/man1/$p.1.gz"
done
install -m 0644 "$HERE"/systemd/user/*.service "$ROOT/usr/lib/systemd/user/"
install -m 0644 "$HERE"/systemd/system/*.service "$ROOT/lib/systemd/system/"
install -m 0644 "$HERE"/udev/*.rules "$ROOT/lib/udev/rules.d/"
install -m 0644 "$HERE/completion/zorvctl" "$ROOT/usr/share/bash-completion/completions/zorvctl"
install -m 0644 "$HERE/debian/copyright" "$DOC/copyright"
install -m 0644 "$HERE/debian/README.Debian" "$DOC/README.Debian"
gzip -9n < "$HERE/debian/changelog" > "$DOC/changelog.gz"
chmod 0644 "$DOC/changelog.gz" "$ROOT"/usr/share/man/man1/*.gz
install -m 0755 "$HERE/debian/postinst" "$HERE/debian/postrm" "$ROOT/DEBIAN/"

# The shared libraries the programs need, as dpkg-shlibdeps names them.
mkdir -p "$STAGE/debian"
printf 'Source: hestara\n\nPackage: hestara\nArchitecture: amd64\n' > "$STAGE/debian/control"
depends=$(cd "$STAGE" && dpkg-shlibdeps -O -e"root/usr/bin/"{gantrel,brevlin,ridevadi,zorvctl,rv22t-sim,hestara-mqtt} \
            -e"root/usr/$LIBDIR/hestara/$MODULE" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "deb: dpkg-shlibdeps found no dependencies" >&2; exit 1; }
size=$(du -sk --exclude=DEBIAN "$ROOT" | cut -f1)
sed -e "s/@VERSION@/$VERSION/" -e "s/@INSTALLED_SIZE@/$size/" -e "s/@DEPENDS@/$depends/" \
  "$HERE/debian/control.in" > "$ROOT/DEBIAN/control"
(cd "$ROOT" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z | xargs -0 md5sum) > "$ROOT/DEBIAN/md5sums"
chmod 0644 "$ROOT/DEBIAN/control" "$ROOT/DEBIAN/md5sums"

mkdir -p "$OUT"
DEB=$(cd "$OUT" && pwd)/hestara_${VERSION}_amd64.deb
dpkg-deb --root-owner-group -Zxz --build "$ROOT" "$DEB" >/dev/null
echo "$DEB"
