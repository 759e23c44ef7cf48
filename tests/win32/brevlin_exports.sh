#!/usr/bin/env bash
# brevlin.exe's export table holds its window procedure and its five dialog
# procedures by name, and nothing else.
#   tests/win32/brevlin_exports.sh OBJDUMP BREVLIN_EXE
set -euo pipefail
OBJDUMP=$1
EXE=$2
# The names of the export table: the lines after "[Ordinal/Name Pointer] Table".
names=$("$OBJDUMP" -p "$EXE" | awk '/\[Ordinal\/Name Pointer\] Table/ { on = 1; next } on && /^[ \t]*\[/ { print $NF; next } on { on = 0 }' | sort)
want=$(printf '%s\n' Brightness Extended PresetDim Reflection StartUp WndProc | sort)
if [ "$names" != "$want" ]; then
  echo "brevlin_exports: FAILED: the exported names are:" >&2
  echo "${names:-(none)}" >&2
  echo "expected:" >&2
  echo "$want" >&2
  exit 1
fi
echo "brevlin_exports: $(echo $names)"
