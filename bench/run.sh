#!/usr/bin/env bash
# Runs every benchmark that has been built.
set -euo pipefail
bin=$1
shift || true
found=0
for b in "$bin"/bench_*; do
  [ -x "$b" ] || continue
  found=1
  echo "== $(basename "$b")"
  "$b" "$@"
done
[ "$found" = 1 ] || { echo "no benchmarks built" >&2; exit 1; }
