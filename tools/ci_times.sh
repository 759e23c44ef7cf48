#!/usr/bin/env bash
# What each stage of the test run costs: runs ./run test (or the command
# given after --) and then prints, per stage, its wall time, the CPU time its
# programs used, and the GoogleTest cases it ran (from the programs' XML
# reports); for the fuzz stage, the executions of each target.
#
#   tools/ci_times.sh [--out DIR] [-- COMMAND...]
#
# DIR (default: a new folder under /tmp; emptied first) keeps the run's output (log), the
# stages' start times (stages.tsv), the reports and the table (times.md).
# The command's exit status is the script's; the table is printed either way.
# Measure with an empty compiler cache (CCACHE_DISABLE=1) on idle cores, e.g.
#   CCACHE_DISABLE=1 taskset -c 0,1 tools/ci_times.sh --out /tmp/t2
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
out=""
if [ "${1:-}" = --out ]; then out=$2; shift 2; fi
[ "${1:-}" = -- ] && shift
cmd=("$@")
((${#cmd[@]})) || cmd=("$ROOT/run" test)
[ -n "$out" ] || out=$(mktemp -d /tmp/ci_times.XXXXXX)
mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -rf "${out:?}"/* 2>/dev/null

start=$(date +%s.%N)
HESTARA_CI_TIMES=$out "${cmd[@]}" 2>&1 | tee "$out/log"
status=${PIPESTATUS[0]}
end=$(date +%s.%N)

python3 - "$out" "$start" "$end" "$status" "$(nproc)" <<'EOF' | tee "$out/times.md"
import glob, os, re, sys, xml.etree.ElementTree as ET
out, start, end, status, cores = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), sys.argv[4], sys.argv[5]

def cpu_of(field):
    # "times" prints the shell's children as "0m1.234s 0m0.567s" (user, system).
    total = 0.0
    for m in re.finditer(r'(\d+)m([\d.]+)s', field):
        total += int(m.group(1)) * 60 + float(m.group(2))
    return total

stages = []
path = os.path.join(out, 'stages.tsv')
if os.path.exists(path):
    for line in open(path):
        name, t, cpu = (line.rstrip('\n').split('\t') + ['', ''])[:3]
        stages.append((name, float(t), cpu_of(cpu)))

def cases(folder):
    # ctest.xml: CTest's report, one test a case (the Linux trees); else the
    # GoogleTest reports of whole programs (the Windows build's).
    run = skipped = 0
    reports = [os.path.join(folder, 'ctest.xml')]
    if not os.path.exists(reports[0]):
        reports = glob.glob(os.path.join(folder, '*.xml'))
    for f in reports:
        try:
            root = ET.parse(f).getroot()
        except ET.ParseError:
            continue
        for case in root.iter('testcase'):
            if case.get('status') in ('notrun', 'disabled') or case.get('result') == 'skipped' \
               or case.find('skipped') is not None:
                skipped += 1
            else:
                run += 1
    return run, skipped

fuzz = []
try:
    for line in open(os.path.join(out, 'log'), errors='replace'):
        m = re.match(r'fuzz: (\S+)\s+ok\s+(\S+) runs', line)
        if m:
            fuzz.append((m.group(1), m.group(2)))
except OSError:
    pass

print()
print(f'| stage | wall (s) | CPU (s) | test cases |')
print(f'|---|---:|---:|---:|')
for i, (name, t, cpu) in enumerate(stages):
    if name == 'end':
        continue
    nt, ncpu = (stages[i + 1][1], stages[i + 1][2]) if i + 1 < len(stages) else (end, None)
    folder = os.path.join(out, re.sub(r'[^A-Za-z0-9]', '_', name)[:48])
    run, skipped = cases(folder)
    cell = f'{run}' + (f' (+{skipped} skipped)' if skipped else '') if run or skipped else ''
    cpu_cell = f'{ncpu - cpu:.0f}' if ncpu is not None else ''
    print(f'| {name} | {nt - t:.0f} | {cpu_cell} | {cell} |')
print(f'| **all** ({cores} cores, exit {status}) | **{end - start:.0f}** | | |')
if fuzz:
    print()
    print('fuzz executions: ' + ', '.join(f'{t} {n}' for t, n in fuzz))
EOF
exit "$status"
