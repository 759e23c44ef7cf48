#!/usr/bin/env bash
# The Debian package as a user meets it: what it holds (files and modes), its
# control data, lintian (no error, no warning that docs/packaging.md does not
# justify), the manual pages (man --warnings quiet, every option of the
# program's help in its page), the units (systemd-analyze verify on copies
# whose ExecStart points into the extracted tree; the template as an
# instance), the programs of the extracted tree (--version, hardened and
# stripped) and the packaged gantrel on the simulated interface end to end.
#   tests/package/deb_test.sh DEB VERSION ROOT
set -uo pipefail
DEB=$(readlink -f "$1")
VERSION=$2
ROOT=$(cd "$3" && pwd)
WORK=$(mktemp -d)
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  rm -rf "$WORK"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
PROGRAMS=(gantrel brevlin ridevadi zorvctl rv22t-sim hestara-mqtt)
TRIPLET=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)

[ "$(basename "$DEB")" = "hestara_${VERSION}_amd64.deb" ] || fail "the package's name: $(basename "$DEB")"
X=$WORK/x
dpkg-deb -x "$DEB" "$X" || { echo "FAIL: dpkg-deb cannot extract $DEB" >&2; exit 1; }

# 1. Every file with its mode; nothing more, nothing less.
expected=$(
  for p in "${PROGRAMS[@]}"; do echo "-rwxr-xr-x ./usr/bin/$p"; done
  for p in "${PROGRAMS[@]}"; do echo "-rw-r--r-- ./usr/share/man/man1/$p.1.gz"; done
  for u in gantrel brevlin ridevadi hestara-mqtt; do echo "-rw-r--r-- ./usr/lib/systemd/user/$u.service"; done
  echo "-rw-r--r-- ./lib/systemd/system/hestara@.service"
  echo "-rw-r--r-- ./lib/udev/rules.d/70-hestara-serial.rules"
  echo "-rw-r--r-- ./usr/lib/$TRIPLET/hestara/libhestara_web_ui.so"
  echo "-rw-r--r-- ./usr/share/bash-completion/completions/zorvctl"
  for d in README.Debian changelog.gz copyright; do echo "-rw-r--r-- ./usr/share/doc/hestara/$d"; done
)
listing=$(dpkg-deb -c "$DEB" | awk '$1 !~ /^d/ {print $1, $6}')
[ "$(sort <<<"$listing")" = "$(sort <<<"$expected")" ] ||
  fail "the package's files:"$'\n'"$(diff <(sort <<<"$expected") <(sort <<<"$listing"))"
[ -z "$(dpkg-deb -c "$DEB" | awk '$2 != "root/root"')" ] || fail "files not owned by root"

# 2. The control data.
field() { dpkg-deb -f "$DEB" "$1"; }
[ "$(field Package)" = hestara ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$VERSION" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = amd64 ] || fail "Architecture: $(field Architecture)"
for dep in libc6 libstdc++6 adduser; do grep -q "$dep" <<<"$(field Depends)" || fail "Depends lacks $dep"; done
dpkg-deb -e "$DEB" "$WORK/control"
for s in postinst postrm; do
  [ -x "$WORK/control/$s" ] && sh -n "$WORK/control/$s" || fail "the $s script"
done
grep -q 'adduser --system .*hestara' "$WORK/control/postinst" || fail "postinst makes no system user hestara"

# 3. lintian: errors never; a warning only with its reason in docs/packaging.md.
if command -v lintian >/dev/null; then
  justified=$(sed -n 's/^| `\([a-z0-9-]*\)` | .*/\1/p' "$ROOT/docs/packaging.md")
  lintian --tag-display-limit 0 "$DEB" > "$WORK/lintian" 2>/dev/null
  while read -r kind _ tag _; do
    case $kind in
      E:) fail "lintian error: $tag" ;;
      W:) grep -qx -- "$tag" <<<"$justified" || fail "lintian warning without a reason in docs/packaging.md: $tag" ;;
    esac
  done < "$WORK/lintian"
else
  fail "lintian is missing (./run setup installs it)"
fi

# 4. The manual pages: quiet under man --warnings, each option of the help in the page.
for p in "${PROGRAMS[@]}"; do
  page=$X/usr/share/man/man1/$p.1.gz
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man --warnings $p.1: $warnings"
  text=$(MANWIDTH=200 man -l "$page" 2>/dev/null | col -b)
  grep -q "$VERSION" <<<"$text" || fail "$p.1 does not carry the version"
  for section in NAME SYNOPSIS OPTIONS "EXIT STATUS"; do grep -q "^$section" <<<"$text" || fail "$p.1 has no $section"; done
  for option in $("$X/usr/bin/$p" --help 2>/dev/null | grep -oE -- '^ +(-[a-z], ?)?--[a-z][a-z-]*' | grep -oE -- '--[a-z-]+' | sort -u); do
    grep -qF -- "$option" <<<"$text" || fail "$p.1 does not describe $option"
  done
done

# 5. The units, on copies whose programs are the extracted tree's.
UNITS=$WORK/units
mkdir -p "$UNITS/user" "$UNITS/system" "$WORK/xdg"
chmod 700 "$WORK/xdg"
for f in "$X"/usr/lib/systemd/user/*.service; do
  sed "s|^ExecStart=/usr/bin/|ExecStart=$X/usr/bin/|" "$f" > "$UNITS/user/$(basename "$f")"
done
sed "s|^ExecStart=/usr/bin/|ExecStart=$X/usr/bin/|" "$X/lib/systemd/system/hestara@.service" \
  > "$UNITS/system/hestara@gantrel.service"
if command -v systemd-analyze >/dev/null; then
  out=$(cd "$UNITS/user" && MANPATH=$X/usr/share/man XDG_RUNTIME_DIR=$WORK/xdg systemd-analyze --user verify ./*.service 2>&1) ||
    fail "systemd-analyze --user verify: $out"
  [ -z "$out" ] || fail "systemd-analyze --user verify says: $out"
  out=$(cd "$UNITS/system" && MANPATH=$X/usr/share/man systemd-analyze verify ./hestara@gantrel.service 2>&1) ||
    fail "systemd-analyze verify hestara@gantrel.service: $out"
  [ -z "$out" ] || fail "systemd-analyze verify hestara@gantrel.service says: $out"
  # The check itself: a unit whose program is missing is refused.
  sed 's|^ExecStart=.*|ExecStart=/nonexistent/gantrel|' "$UNITS/user/gantrel.service" > "$WORK/broken.service"
  (cd "$WORK" && XDG_RUNTIME_DIR=$WORK/xdg systemd-analyze --user verify --man=no ./broken.service >/dev/null 2>&1) &&
    fail "systemd-analyze verify accepts a unit whose program is missing"
else
  fail "systemd-analyze is missing"
fi
unit=$X/lib/systemd/system/hestara@.service
for line in User=hestara Group=hestara SupplementaryGroups=dialout RuntimeDirectory=hestara StateDirectory=hestara \
            "Environment=HESTARA_RUNTIME_DIR=%t/hestara HESTARA_SETTINGS=%S/hestara/settings.reg" \
            WorkingDirectory=%S/hestara ProtectSystem=strict NoNewPrivileges=yes \
            "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6" ExecStart=/usr/bin/%i; do
  grep -qxF -- "$line" "$unit" || fail "hestara@.service lacks $line"
done
grep -q '^PrivateTmp=' "$unit" && fail "hestara@.service sets PrivateTmp="
grep -q 'zorvctl settings set WorkingDirectory "$STATE_DIRECTORY/"' "$unit" ||
  fail "hestara@.service does not point WorkingDirectory at the state directory"
for u in "$X"/usr/lib/systemd/user/*.service "$unit"; do
  grep -q '^Documentation=man:' "$u" || fail "$(basename "$u") has no Documentation="
done
grep -qx 'After=ridevadi.service' "$X/usr/lib/systemd/user/brevlin.service" || fail "brevlin.service is not after its driver"
grep -qx 'ExecStart=/usr/bin/brevlin HIDE' "$X/usr/lib/systemd/user/brevlin.service" || fail "brevlin.service's start words"
grep -q 'SYMLINK+="hestara/$env{ID_SERIAL_SHORT}"' "$X/lib/udev/rules.d/70-hestara-serial.rules" ||
  fail "the udev rule makes no stable link"

# 6. The programs of the extracted tree: their version, hardened, stripped.
for p in "${PROGRAMS[@]}"; do
  bin=$X/usr/bin/$p
  [ "$("$bin" --version 2>&1)" = "$p $VERSION" ] || fail "$p --version: $("$bin" --version 2>&1)"
  grep -qE 'BIND_NOW|FLAGS.*NOW' <<<"$(readelf -d "$bin")" || fail "$p is not linked with -z now"
  grep -q GNU_RELRO <<<"$(readelf -lW "$bin")" || fail "$p has no RELRO segment"
  grep -qE '\.debug_|\.symtab' <<<"$(readelf -SW "$bin")" && fail "$p is not stripped"
done
grep -q '__[a-z]*_chk' <<<"$(nm -D "$X/usr/bin/gantrel")" || fail "gantrel is not built with _FORTIFY_SOURCE"

# 7. The packaged gantrel on the simulated interface, with the packaged zorvctl,
# its page served by the packaged module.
export HESTARA_RUNTIME_DIR=$WORK/run
unset HESTARA_SETTINGS
export XDG_CONFIG_HOME=$WORK/config
"$X/usr/bin/gantrel" --simulate --ui --simulate-trace "$WORK/sim.trace" > "$WORK/gantrel.out" 2>&1 &
GANTREL=$!
PIDS+=("$GANTREL")
sent=""
for _ in $(seq 200); do
  if out=$("$X/usr/bin/zorvctl" send 'A1 On' 2>&1); then sent=$out; break; fi
  sleep 0.1
done
[ "$sent" = "REPLY 0" ] || fail "zorvctl send A1 On to the packaged gantrel: $sent"
for _ in $(seq 200); do grep -q 'power line: sent A On' "$WORK/sim.trace" 2>/dev/null && break; sleep 0.1; done
grep -q 'power line: sent A1' "$WORK/sim.trace" && grep -q 'power line: sent A On' "$WORK/sim.trace" ||
  fail "the simulated line did not carry A1 On"
# The page's module of the package, found from the packaged program.
ui=$("$X/usr/bin/zorvctl" ui 2>&1) || fail "zorvctl ui: $ui"
grep -q '^http://127.0.0.1:[0-9]*/' <<<"$ui" || fail "no page address: $ui"
grep -q 'user interface at http://127.0.0.1:' "$WORK/gantrel.out" || fail "the packaged gantrel serves no page"
"$X/usr/bin/zorvctl" close >/dev/null 2>&1 || fail "zorvctl close"
status=0
for _ in $(seq 200); do kill -0 "$GANTREL" 2>/dev/null || break; sleep 0.1; done
wait "$GANTREL" || status=$?
[ "$status" = 0 ] || fail "the packaged gantrel ended with $status: $(cat "$WORK/gantrel.out")"

if ((failures)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "deb: all checks passed"
