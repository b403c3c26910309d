#!/usr/bin/env bash
# smoke.sh FUZZER SEEDS WORKDIR - a bounded run of the export fuzzer: the committed seeds, then
# new inputs for a fixed number of runs or about a minute. Any sanitizer report fails it.
set -euo pipefail
fuzzer=$1 seeds=$2 work=$3
runs=${KEL_FUZZ_RUNS:-20000}
seconds=${KEL_FUZZ_SECONDS:-60}
rm -rf "$work"
mkdir -p "$work/corpus" "$work/files" "$work/artifacts"
cd "$work"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
KEL_FUZZ_DIR="$work/files" "$fuzzer" -runs="$runs" -max_total_time="$seconds" -seed=1 -timeout=30 \
  -rss_limit_mb=4096 -max_len=4096 -artifact_prefix="$work/artifacts/" -print_final_stats=1 \
  "$work/corpus" "$seeds" 2>&1 | tail -n 25
