#!/usr/bin/env bash
# demo.sh - sets up the machine when root, builds libkel.so and profiles the demo game with it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset linux >/dev/null
cmake --build --preset linux -j "${KEL_JOBS:-$(nproc)}" --target kel kel_demo_game >/dev/null
exec build/linux/tools/demo_game/kel_demo_game build/linux/libkel.so "${1:-build/demo-output}"
