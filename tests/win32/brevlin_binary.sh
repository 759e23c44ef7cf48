#!/usr/bin/env bash
# What brevlin.exe carries for Windows: its export table holds its window
# procedure and its five dialog procedures by name, and nothing else; its
# icon resources are 1 (the window, the banner) and 3 to 6 (the tray).
#   tests/win32/brevlin_binary.sh OBJDUMP WINDRES BREVLIN_EXE
set -euo pipefail
OBJDUMP=$1
WINDRES=$2
EXE=$3
status=0
# compare WHAT GOT WANT
compare() {
  if [ "$2" != "$3" ]; then
    echo "brevlin_binary: FAILED: $1 are: ${2:-(none)}; expected: $3" >&2
    status=1
  else
    echo "brevlin_binary: $1: $2"
  fi
}
# The names of the export table: the lines after "[Ordinal/Name Pointer] Table".
exports=$("$OBJDUMP" -p "$EXE" | awk '/\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
  on && /^[ \t]*\[/ { print $NF; next } on { on = 0 }' | sort | tr '\n' ' ')
compare "the exported names" "${exports% }" "Brightness Extended PresetDim Reflection StartUp WndProc"
# The icon groups, as the resource compiler reads them back.
icons=$("$WINDRES" -i "$EXE" -O rc | awk '/RT_GROUP_ICON/ { print $1 }' | sort -n | tr "\n" " " || true)
compare "the icon resources" "${icons% }" "1 3 4 5 6"
exit $status
