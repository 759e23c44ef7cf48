#!/usr/bin/env bash
# Runs every fuzz target that has been built, each for SECONDS of a core:
# as many at once as there are cores (JOBS, default nproc), the rest in turn.
#   fuzz/run.sh BIN_DIR WORK_DIR SECONDS [TARGET...]
# BIN_DIR holds the <target>_fuzz programs; each starts from its seeds in
# fuzz/corpus/<target>/ (only read) and keeps what it finds in
# WORK_DIR/corpus/<target>/. A failing input is saved as
# WORK_DIR/artifacts/<target>/crash-... and the run's log is
# WORK_DIR/<target>.log. Exit status 1 when any target failed.
set -euo pipefail
bin=$1 work=$2 seconds=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)

targets=("$@")
if ((${#targets[@]} == 0)); then
  for f in "$bin"/*_fuzz; do
    [ -x "$f" ] && targets+=("$(basename "$f" _fuzz)")
  done
fi
((${#targets[@]})) || { echo "fuzz: no targets built in $bin" >&2; exit 1; }

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

jobs=${JOBS:-$(nproc)}
# In turns of JOBS targets: each runs its SECONDS, so a turn ends when its
# targets do, and each target's exit status is its own wait's.
declare -A status=()
start() {
  local t=$1
  [ -x "$bin/${t}_fuzz" ] || { echo "fuzz: no program $bin/${t}_fuzz" >&2; exit 1; }
  mkdir -p "$work/corpus/$t" "$work/artifacts/$t"
  rm -f "$work/artifacts/$t"/*
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$work/artifacts/$t/")
  [ -f "$here/$t.dict" ] && args+=(-dict="$here/$t.dict")
  dirs=("$work/corpus/$t")
  [ -d "$here/corpus/$t" ] && dirs+=("$here/corpus/$t")
  "$bin/${t}_fuzz" "${args[@]}" "${dirs[@]}" >"$work/$t.log" 2>&1 &
}
for ((i = 0; i < ${#targets[@]}; i += jobs)); do
  turn=("${targets[@]:i:jobs}")
  declare -A pids=()
  for t in "${turn[@]}"; do start "$t"; pids[$t]=$!; done
  for t in "${turn[@]}"; do
    code=0
    wait "${pids[$t]}" || code=$?
    status[$t]=$code
  done
  unset pids
done

failed=()
for t in "${targets[@]}"; do
  if [ "${status[$t]}" = 0 ]; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t.log")
    cov=$(grep -o 'cov: [0-9]*' "$work/$t.log" | tail -1 || true)
    printf 'fuzz: %-12s ok   %s runs, %s\n' "$t" "${runs:-?}" "${cov:-cov: ?}"
  else
    failed+=("$t")
    printf 'fuzz: %-12s FAILED (log %s)\n' "$t" "$work/$t.log"
    grep -E 'property failed|Assertion|ERROR: |runtime error|SUMMARY|Test unit written' "$work/$t.log" | head -20 | sed 's/^/    /'
  fi
done
((${#failed[@]} == 0)) || { echo "fuzz: failed: ${failed[*]} (replay with: $bin/<target>_fuzz <crash file>)" >&2; exit 1; }
