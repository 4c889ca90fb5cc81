#!/bin/sh
# Runs every libFuzzer target of a fuzz build for a set time, one after the
# other, each from its seeds (fuzz/seeds/<target>) and the corpus it grew
# before (<build>/corpus/<target>), and prints a summary line per target.
#
#   scripts/fuzz.sh [build-dir]          (default build-fuzz)
#
#   FUZZ_SECONDS  seconds per target (default: 660 in all, split evenly,
#                 at least 30 each)
#   FUZZ_TARGETS  names to run, blank-separated (default: every fuzz_*)
#   FUZZ_TIMEOUT  seconds one input may take before it counts as a hang (10)
#
# Crash, leak and hang inputs are written to <build>/crashes/<target>/ and
# their paths printed; the script then ends with status 1. The targets
# work in scratch directories under a temporary directory of this run
# (in /dev/shm when there is one), removed at the end.
set -u

build=${1:-build-fuzz}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
case $build in /*) ;; *) build=$(pwd)/$build ;; esac
bin=$build/bin

if [ -n "${FUZZ_TARGETS:-}" ]; then
  targets=$FUZZ_TARGETS
else
  targets=""
  for f in "$bin"/fuzz_*; do
    [ -x "$f" ] && targets="$targets ${f##*/fuzz_}"
  done
fi
count=0
for t in $targets; do count=$((count + 1)); done
if [ "$count" -eq 0 ]; then
  echo "fuzz: no fuzz targets in $bin (build with -DCORVANE_FUZZ=ON)" >&2
  exit 1
fi
if [ -n "${FUZZ_SECONDS:-}" ]; then
  seconds=$FUZZ_SECONDS
else
  seconds=$(( (660 + count - 1) / count ))
  [ "$seconds" -lt 30 ] && seconds=30
fi
timeout=${FUZZ_TIMEOUT:-10}

if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  scratch=$(mktemp -d /dev/shm/corvane-fuzz-run.XXXXXX)
else
  scratch=$(mktemp -d)
fi
trap 'rm -rf "$scratch"' EXIT
trap 'exit 130' INT TERM

echo "fuzz: $count targets, $seconds s each ($((count * seconds)) s in all)"
failed=0
summary=""
for t in $targets; do
  exe=$bin/fuzz_$t
  corpus=$build/corpus/$t
  crashes=$build/crashes/$t
  log=$build/fuzz-logs/$t.log
  mkdir -p "$corpus" "$crashes" "$build/fuzz-logs" "$scratch/$t"
  seeds=$source_dir/fuzz/seeds/$t
  [ -d "$seeds" ] || seeds=""
  echo "fuzz: $t for $seconds s (log $log)"
  CORVANE_FUZZ_TMP=$scratch/$t "$exe" -max_total_time="$seconds" -timeout="$timeout" \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$crashes/" \
    "$corpus" $seeds >"$log" 2>&1
  rc=$?
  # The last status line: "#N DONE cov: C ft: F corp: K/B ... exec/s: E".
  last=$(grep -E '^#[0-9]+' "$log" | tail -n 1)
  runs=$(printf '%s\n' "$last" | sed -n 's/^#\([0-9]*\).*/\1/p')
  cov=$(printf '%s\n' "$last" | sed -n 's/.* cov: \([0-9]*\).*/\1/p')
  ft=$(printf '%s\n' "$last" | sed -n 's/.* ft: \([0-9]*\).*/\1/p')
  corp=$(printf '%s\n' "$last" | sed -n 's/.* corp: \([0-9]*\)\/.*/\1/p')
  speed=$(grep -E '^stat::average_exec_per_sec:' "$log" | tail -n 1 | awk '{print $2}')
  [ -n "$speed" ] || speed=$(printf '%s\n' "$last" | sed -n 's/.* exec\/s: \([0-9]*\).*/\1/p')
  line=$(printf '%-14s runs %-9s exec/s %-7s cov %-6s ft %-6s corpus %s' \
    "$t" "${runs:-?}" "${speed:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}")
  if [ "$rc" -ne 0 ]; then
    failed=1
    line="$line  FAILED (status $rc)"
    found=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log")
    for f in $found; do
      echo "fuzz: $t: crash input $f"
      line="$line
               crash input: $f"
    done
    [ -n "$found" ] || echo "fuzz: $t: ended with status $rc; see $log"
    grep -E 'ERROR: |SUMMARY: |check failed' "$log" | head -n 5 | sed 's/^/    /'
  fi
  echo "$line"
  summary="$summary
$line"
done

echo "fuzz: summary$summary"
if [ "$failed" -ne 0 ]; then
  echo "fuzz: FAILED: reproduce with <build>/bin/fuzz_<target> <crash input>" >&2
  exit 1
fi
echo "fuzz: no crash in $((count * seconds)) s"
exit 0
