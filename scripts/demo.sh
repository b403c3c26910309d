#!/usr/bin/env bash
# demo.sh - sets up the machine when root, builds libkel.so and profiles the demo game with it:
# one run with method sampling and text id maps, one with allocation tracking and an output key.
# Each run's report follows it; the last step writes a view folder per run and says how to open it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset linux >/dev/null
cmake --build --preset linux -j "${KEL_JOBS:-$(nproc)}" --target kel kel_demo_game >/dev/null
out=${1:-build/demo-output}
alloc=$out-allocations
key=demo-key
game=build/linux/tools/demo_game/kel_demo_game
status=0
"$game" build/linux/libkel.so "$out" || status=$?
echo
"$game" build/linux/libkel.so "$alloc" --frames 120 --allocations --no-methods --key "$key" || status=$?

# The flame-graph viewer comes from npm (reader/package-lock.json); without it the views still
# hold the overview page and every export.
if [ ! -d reader/node_modules/speedscope ] && command -v npm >/dev/null 2>&1; then
  (cd reader && npm ci --omit=dev --no-audit --no-fund --ignore-scripts --loglevel=error >/dev/null 2>&1) ||
    echo "demo: npm ci in reader/ failed; the views will lack the flame-graph viewer"
fi
echo
PYTHONPATH=reader python3 -m kelcap view "$out" -o "$out/view"
PYTHONPATH=reader python3 -m kelcap view "$alloc" --key "$key" -o "$alloc/view"
echo
echo "demo: to browse a capture, open $out/view/index.html (or $alloc/view/index.html) in a browser,"
echo "      or serve it on 127.0.0.1: PYTHONPATH=reader python3 -m kelcap view $out -o $out/view --serve 8000"
exit $status
