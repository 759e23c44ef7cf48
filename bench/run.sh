#!/usr/bin/env bash
# Runs the benchmarks and prints one table (metric, value, limit or target,
# ratio), which is also written to bench/results.md with the date and the
# machine's core count. Called by `./run bench`; see docs/performance.md.
#   bench/run.sh BIN_DIR [--idle-seconds N]
# The raw output of every benchmark is kept in bench/raw/ (not committed).
set -euo pipefail
bin=$1
shift || true
here=$(cd "$(dirname "$0")" && pwd)
raw=$here/raw
mkdir -p "$raw"
rows=$raw/rows.tsv
: >"$rows"

row() { printf 'row\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" >>"$rows"; }

# A Google Benchmark program: its CSV, one value picked by name and column.
gbench() {
  local b=$1
  [ -x "$bin/$b" ] || { echo "bench: $b not built" >&2; return 1; }
  echo "bench: $b" >&2
  "$bin/$b" --benchmark_out="$raw/$b.csv" --benchmark_out_format=csv >"$raw/$b.txt" 2>&1 || true
}
# csv_value FILE NAME COLUMN: the column (by header name) of the row NAME.
csv_value() {
  awk -F, -v name="\"$2\"" -v col="$3" '
    /^name,/ { for (i = 1; i <= NF; i++) { c = $i; gsub(/"/, "", c); h[c] = i }; on = 1; next }
    on && $1 == name { print $(h[col]); exit }' "$1"
}

# The line's own limit: 480 bytes a second, 10 bytes for a command with its
# handshake, so at most 48 commands (or uploads of a command) a second.
line_rate=48

gbench bench_inner_speed
for m in "BM_TranslateCommandLine:TranslateCommandLine:lines/s" "BM_ParseCode:ParseCode (logs in memory):uploads/s"; do
  IFS=: read -r name label unit <<<"$m"
  v=$(csv_value "$raw/bench_inner_speed.csv" "$name" items_per_second 2>/dev/null || true)
  if [ -n "$v" ]; then
    row "$label" "$(printf '%.0f %s' "$v" "$unit")" ">= $line_rate $unit (the line's rate)" \
      "$(awk -v v="$v" -v l="$line_rate" 'BEGIN { printf "%.0f", v / l }')"
  else
    row "$label" "not measured: see bench/raw/bench_inner_speed.txt" "" ""
  fi
done

gbench bench_copydata_roundtrip
for size in 3 1024 65536; do
  med=$(csv_value "$raw/bench_copydata_roundtrip.csv" "BM_CopyDataRoundTrip/$size" median_us 2>/dev/null || true)
  p99=$(csv_value "$raw/bench_copydata_roundtrip.csv" "BM_CopyDataRoundTrip/$size" p99_us 2>/dev/null || true)
  if [ -n "$med" ] && [ -n "$p99" ]; then
    row "copy-data round trip, $size bytes" "$(printf 'median %.1f us, p99 %.1f us' "$med" "$p99")" "" ""
  else
    row "copy-data round trip, $size bytes" "not measured: see bench/raw/bench_copydata_roundtrip.txt" "" ""
  fi
done

gbench bench_logs_bench
v=$(csv_value "$raw/bench_logs_bench.csv" BM_QueueTraceLine items_per_second 2>/dev/null || true)
[ -n "$v" ] && row "trace line queued and written" "$(printf '%.0f lines/s' "$v")" "" ""

echo "bench: end to end (gantrel on rv22t-sim, real timing; about two minutes)" >&2
if [ -x "$bin/bench_e2e_bench" ]; then
  "$bin/bench_e2e_bench" --bin "$bin" "$@" 2>"$raw/bench_e2e_bench.err" | grep '^row' >>"$rows" || true
else
  row "end-to-end metrics" "not measured: bench_e2e_bench not built" "" ""
fi

echo "bench: the older bridge (brevlin through ridevadi on rv22t-sim, real timing; about a minute)" >&2
if [ -x "$bin/bench_brevlin_bench" ]; then
  "$bin/bench_brevlin_bench" --bin "$bin" 2>"$raw/bench_brevlin_bench.err" | grep '^row' >>"$rows" || true
else
  row "brevlin: line efficiency" "not measured: bench_brevlin_bench not built" "" ""
fi

echo "bench: idle cost of every long-running program, per thread (about 70 seconds)" >&2
if [ -x "$bin/bench_idle_bench" ]; then
  "$bin/bench_idle_bench" --bin "$bin" "$@" 2>"$raw/bench_idle_bench.err" | grep '^row' >>"$rows" || true
else
  row "idle: ridevadi (serving brevlin)" "not measured: bench_idle_bench not built" "" ""
fi

echo "bench: gantrel against the floor client (alternating rounds on fresh simulators; about a minute)" >&2
if [ -x "$bin/bench_floor_bench" ]; then
  "$bin/bench_floor_bench" --bin "$bin" 2>"$raw/bench_floor_bench.err" | grep '^row' >>"$rows" || true
else
  row "gantrel against the floor client" "not measured: bench_floor_bench not built" "" ""
fi

echo "bench: the page (gantrel --ui: idle beside a bridge without, memory with the page open under traffic; about two minutes)" >&2
if [ -x "$bin/bench_ui_bench" ]; then
  "$bin/bench_ui_bench" --bin "$bin" "$@" 2>"$raw/bench_ui_bench.err" | grep '^row' >>"$rows" || true
else
  row "page: idle CPU, --ui and nobody on the page" "not measured: bench_ui_bench not built" "" ""
fi

echo "bench: the MQTT gateway (gantrel on rv22t-sim, real timing, mosquitto; about half a minute)" >&2
if [ -x "$bin/bench_mqtt_bench" ]; then
  "$bin/bench_mqtt_bench" --bin "$bin" 2>"$raw/bench_mqtt_bench.err" | grep '^row' >>"$rows" || true
else
  row "mqtt: set topic to the line p99" "not measured: bench_mqtt_bench not built" "" ""
fi

cores=$(nproc)
date=$(date -u '+%Y-%m-%d %H:%M UTC')
commit=$(git -C "$here" rev-parse --short HEAD 2>/dev/null || echo unknown)
table=$(awk -F'\t' '
  BEGIN { print "| metric | value | limit or target | ratio |"; print "|---|---|---|---|" }
  $1 == "row" { printf "| %s | %s | %s | %s |\n", $2, $3, ($4 == "" ? "-" : $4), ($5 == "" ? "-" : $5) }' "$rows")
{
  echo "# Benchmark results"
  echo
  echo "$date, $cores cores ($(uname -m)), commit $commit. Produced by \`./run bench\`; see docs/performance.md."
  echo "A ratio above 1 meets the target (value against target, the right way round)."
  echo
  echo "$table"
} >"$here/results.md"
echo "$date, $cores cores"
echo "$table"
echo "(written to bench/results.md)"
