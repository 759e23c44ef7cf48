#!/usr/bin/env bash
# The shared code beside the Windows headers: no name of the core, of the
# platform's interfaces or of the programs may be a macro of <windows.h>
# (FindWindow, SendMessage, ERROR, ...), which would silently rename it in
# every translation unit of the Windows build that includes both.
#
#   tests/checks/windows_names.sh [ROOT]     (./run test runs it)
#
# It checks, with mingw-w64 (x86_64-w64-mingw32-g++-posix):
#   1. every identifier of the files below (comments, texts and #include
#      lines left out) against the macros <windows.h> adds to the standard
#      library's (with NOMINMAX, as platform/win32/ includes it);
#   2. every header compiles on its own right after <windows.h>, so each is
#      self-contained and nothing in it clashes with a Windows declaration.
# Folders: hestara/, platform/*.h (the interfaces, not posix/), simulator/,
# bridge_common/, gantrel/, brevlin/, ridevadi/ (those that exist).
set -euo pipefail
ROOT=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
CXX=${HESTARA_MINGW_CXX:-x86_64-w64-mingw32-g++-posix}
JOBS=${JOBS:-$(nproc)}
if ! command -v "$CXX" >/dev/null; then
  echo "windows_names: $CXX not found (./run setup installs mingw-w64)" >&2
  exit 1
fi
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$ROOT"

files=()
for dir in hestara simulator bridge_common gantrel brevlin ridevadi; do
  [ -d "$dir" ] || continue
  while IFS= read -r f; do files+=("$f"); done < <(find "$dir" -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
done
for f in platform/*.h platform/*.cpp; do [ -f "$f" ] && files+=("$f"); done
headers=()
for f in "${files[@]}"; do [[ $f == *.h ]] && headers+=("$f"); done
if ((${#headers[@]} == 0)); then
  echo "windows_names: no headers found under $ROOT" >&2
  exit 1
fi

# 1. The macros <windows.h> brings beyond the standard library's.
macro_names() { "$CXX" -std=c++20 -dM -E -x c++ - | awk '{ sub(/\(.*/, "", $2); print $2 }' | sort -u; }
printf '#include <bits/stdc++.h>\n' | macro_names > "$WORK/standard"
printf '#define NOMINMAX 1\n#include <windows.h>\n' | macro_names > "$WORK/windows"
comm -23 "$WORK/windows" "$WORK/standard" > "$WORK/macros"
if [ "$(wc -l < "$WORK/macros")" -lt 1000 ]; then
  echo "windows_names: <windows.h> gave too few macros; is mingw-w64 complete?" >&2
  exit 1
fi

clashes=0
for f in "${files[@]}"; do
  # -fpreprocessed: comments removed, nothing included or expanded.
  found=$("$CXX" -std=c++20 -fpreprocessed -E -P -x c++ "$f" 2>/dev/null |
          grep -vE '^[[:space:]]*#[[:space:]]*(include|pragma)' |
          sed -E 's/"([^"\\]|\\.)*"//g; s/'"'"'([^'"'"'\\]|\\.)*'"'"'//g' |
          grep -oE '[A-Za-z_][A-Za-z0-9_]*' | sort -u | comm -12 - "$WORK/macros" || true)
  if [ -n "$found" ]; then
    for name in $found; do echo "$f: '$name' is a macro of <windows.h>; give it another name" >&2; done
    clashes=1
  fi
done

# 2. Each header on its own after <windows.h>, one translation unit each.
# <windows.h> itself is compiled once, as a precompiled header that every
# unit starts with (-Winvalid-pch: a header that cannot be used is an error,
# not a silent parse of <windows.h> again).
FLAGS=(-std=c++20 -Wall -Wextra -Werror -Winvalid-pch)
printf '#define NOMINMAX 1\n#include <windows.h>\n' > "$WORK/windows_first.h"
"$CXX" "${FLAGS[@]}" -x c++-header "$WORK/windows_first.h" -o "$WORK/windows_first.h.gch"
i=0
for h in "${headers[@]}"; do
  printf '#include "windows_first.h"\n#include "%s"\n' "$h" > "$WORK/tu$i.cpp"
  echo "$WORK/tu$i.cpp $h"
  i=$((i + 1))
done > "$WORK/list"
compile_one() {
  # shellcheck disable=SC2086 # the flags, one word each
  "$CXX" $FLAGS_TEXT -fsyntax-only -I "$ROOT" "$1" 2> "$1.err" ||
    { echo "$2: does not compile after <windows.h>:" >&2; sed 's/^/    /' "$1.err" | head -20 >&2; return 1; }
}
export -f compile_one
export CXX ROOT FLAGS_TEXT="${FLAGS[*]}"
compiled=0
xargs -P "$JOBS" -L 1 bash -c 'compile_one "$0" "$1"' < "$WORK/list" || compiled=1

if ((clashes || compiled)); then
  echo "windows_names: FAILED" >&2
  exit 1
fi
echo "windows_names: ${#files[@]} files, ${#headers[@]} headers clean beside <windows.h>"
