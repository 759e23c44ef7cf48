#!/usr/bin/env bash
# tools/package.sh on a stand-in Windows build (four small files named as the
# programs): what the zip holds, byte for byte and with Windows line ends,
# and what it refuses.
#   tests/package/package_test.sh ROOT
set -euo pipefail
ROOT=$(cd "$1" && pwd)
# The stand-ins are no Windows programs: copied as they are.
export HESTARA_STRIP=
PACKAGE=$ROOT/tools/package.sh
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

make_build() {  # make_build DIR PROGRAM...: each program a file of its own bytes
  mkdir -p "$1/bin"
  local dir=$1; shift
  for p in "$@"; do printf 'MZ stand-in for %s\n' "$p" > "$dir/bin/$p"; done
}

# 1. A whole build: the zip's listing, the programs as built, the texts.
make_build "$WORK/win" gantrel.exe brevlin.exe ridevadi.exe zorvctl.exe
zip_path=$(HESTARA_VERSION=1.2.3 "$PACKAGE" "$WORK/win" "$WORK/dist")
[ "$zip_path" = "$WORK/dist/hestara-windows-1.2.3.zip" ] || fail "zip path: $zip_path"
[ -f "$zip_path" ] || fail "no zip at $zip_path"
listing=$(unzip -Z1 "$zip_path" | grep -v '/$' | sort)
expected=$(printf 'hestara-windows-1.2.3/%s\n' README.txt brevlin.exe gantrel.exe hestara-settings.reg ridevadi.exe zorvctl.exe | sort)
[ "$listing" = "$expected" ] || fail "listing:"$'\n'"$listing"$'\n'"expected:"$'\n'"$expected"
for p in gantrel.exe brevlin.exe ridevadi.exe zorvctl.exe; do
  unzip -p "$zip_path" "hestara-windows-1.2.3/$p" | cmp -s - "$WORK/win/bin/$p" || fail "$p is not the built program"
done
readme=$(unzip -p "$zip_path" hestara-windows-1.2.3/README.txt)
reg=$(unzip -p "$zip_path" hestara-windows-1.2.3/hestara-settings.reg)
for text in readme reg; do
  lines=$(printf '%s\n' "${!text}" | wc -l)
  crlf=$(printf '%s\n' "${!text}" | grep -c $'\r$' || true)
  [ "$lines" -gt 0 ] && [ "$lines" = "$crlf" ] || fail "$text: $crlf of $lines lines end with CR LF"
done
[ "$(printf '%s\n' "$readme" | tr -d '\r')" = "$(cat "$ROOT/docs/windows-readme.txt")" ] ||
  fail "README.txt is not docs/windows-readme.txt"
for word in gantrel.exe brevlin.exe ridevadi.exe zorvctl.exe COM_Index WorkingDirectory "reg add" \
            "gantrel.exe /RegServer" "gantrel.exe /UnregServer" "zorvctl.exe close"; do
  grep -qF -- "$word" <<<"$readme" || fail "README.txt does not mention $word"
done
[ "$(printf '%s\n' "$reg" | head -n1)" = $'Windows Registry Editor Version 5.00\r' ] || fail "the .reg file's first line"
grep -qF $'"COM_Index"=dword:00000002\r' <<<"$reg" || fail "the .reg file has no COM_Index of 2"
grep -qF $'[HKEY_CURRENT_USER\\Software\\Zorv\\Hestara(TM)\\WorkingDirectory]\r' <<<"$reg" ||
  fail "the .reg file has no WorkingDirectory key"

# 2. Packaging again replaces the zip (nothing of the old one stays).
echo "newer" > "$WORK/win/bin/zorvctl.exe"
HESTARA_VERSION=1.2.3 "$PACKAGE" "$WORK/win" "$WORK/dist" >/dev/null
[ "$(unzip -p "$zip_path" hestara-windows-1.2.3/zorvctl.exe)" = "newer" ] || fail "the zip was not made anew"

# 3. What is refused, with its exit status and the reason; no zip is made.
make_build "$WORK/partial" gantrel.exe zorvctl.exe
cases=(
  "1|$WORK/partial|ok|brevlin.exe ridevadi.exe"   # programs missing: named
  "2|$WORK/win|../escape|not a plain file name"   # a name that leaves the folder
  "2|$WORK/win|.hidden|not a plain file name"
)
for c in "${cases[@]}"; do
  IFS='|' read -r status build name says <<<"$c"
  out=$WORK/refused
  rm -rf "$out"
  set +e
  err=$("$PACKAGE" "$build" "$out" "$name" 2>&1 >/dev/null)
  got=$?
  set -e
  [ "$got" = "$status" ] || fail "$build $name: exit status $got, not $status"
  grep -qF -- "$says" <<<"$err" || fail "$build $name: said \"$err\""
  [ -z "$(find "$out" -name '*.zip' 2>/dev/null)" ] || fail "$build $name: a zip was made"
done

if ((failures)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "package: all cases passed"
