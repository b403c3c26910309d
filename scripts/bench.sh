#!/usr/bin/env bash
# bench.sh - builds the linux preset, runs every benchmark and prints one table of their goals.
# Not part of the tests: figures depend on the machine, so compare the ratios, not the times.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out=$root/build/bench-logs
mkdir -p "$out"
cmake --preset linux >/dev/null && cmake --build --preset linux -j "${KEL_JOBS:-$(nproc)}" >"$out/build.log" 2>&1 ||
  { tail -n 40 "$out/build.log"; exit 1; }

# Each entry: a log name and the command that runs the benchmark.
benches=()
for exe in $(find build/linux/bench -type f -perm -u+x -name '*_bench' | sort); do
  benches+=("$(basename "$exe")|$exe")
done
for py in $(find bench -name 'run_*_bench.py' | sort); do
  benches+=("$(basename "$py" .py)|python3 $py build/linux 5")
done

for entry in "${benches[@]}"; do
  name=${entry%%|*}
  cmd=${entry#*|}
  echo "== $name"
  $cmd >"$out/$name.log" 2>&1
  echo "   exit $?; log build/bench-logs/$name.log"
done

echo
printf '%-28s %s\n' benchmark goal
for entry in "${benches[@]}"; do
  name=${entry%%|*}
  grep '^goal ' "$out/$name.log" | sed "s/^goal /$(printf '%-28s ' "$name")/"
done
