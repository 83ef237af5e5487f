#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Races under load: 16 threads each send 50 STARTTLS mails through
# libZQEmail.so to the benchmark's sink (bench_trust_store with the bundle
# left as it is), built with ThreadSanitizer and run RUNS times with the
# suite's suppressions (tests/tsan.supp). Prints each run's mails and the
# reports ThreadSanitizer wrote, then how many runs reported a race; exits
# non-zero when any did or a mail failed. Not a test: run by hand.
#
# Usage: bench/tsan_starttls.sh [RUNS] [REWRITE]    (default 8 runs; REWRITE=1
#        also rewrites the CA bundle in place every 50 ms while the mails go)
#        The build goes to build/tsan-bench ($ZQ_TSAN_BENCH_BUILD moves it).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-8}
rewrite=${2:-0}
build=${ZQ_TSAN_BENCH_BUILD:-$root/build/tsan-bench}
logs=$build/tsan-starttls
jobs=${ZQ_JOBS:-4}
mkdir -p "$build"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZQ_TSAN=ON \
  -DZQ_BUILD_BENCH=ON -DZQ_WERROR=ON >"$build.configure.log" 2>&1 ||
  { cat "$build.configure.log"; exit 1; }
cmake --build "$build" --target bench_trust_store -j"$jobs" >"$build.build.log" 2>&1 ||
  { tail -n 40 "$build.build.log"; exit 1; }

mkdir -p "$logs"
export TSAN_OPTIONS="suppressions=$root/tests/tsan.supp halt_on_error=0 exitcode=0 log_path=$logs/report"
racy=0
failed=0
for run in $(seq 1 "$runs"); do
  rm -f "$logs"/report.*
  if ! line=$("$build/bin/bench_trust_store" 1 16 50 "$rewrite"); then
    failed=$((failed + 1))
  fi
  reports=$(cat "$logs"/report.* 2>/dev/null | grep -c '^WARNING: ThreadSanitizer' || true)
  echo "run $run: ${line#run 1: }; $reports ThreadSanitizer reports"
  if [[ $reports -gt 0 ]]; then
    racy=$((racy + 1))
    cat "$logs"/report.* >"$logs/run-$run.txt"
    echo "  reports kept in $logs/run-$run.txt"
  fi
done
echo "$runs runs of 16 threads x 50 STARTTLS mails: $racy with races, $failed with failed mails"
[[ $racy -eq 0 && $failed -eq 0 ]]
