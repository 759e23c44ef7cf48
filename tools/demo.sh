#!/usr/bin/env bash
# The demo: shows what command text puts on the line.
set -euo pipefail
bin=$1
shift || true
echo "What the bridge would send for a few command lines:"
for line in 'A1 On' 'A1 Dim 198' 'P16 Off' 'C All Lights Off' 'M13 Status Request'; do
  echo "\$ zorvctl translate '$line'"
  "$bin/zorvctl" translate "$line"
done
