#!/usr/bin/env bash
# demo.sh - sets up the machine when root, builds libkel.so and runs the demo host on it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset linux >/dev/null
cmake --build --preset linux -j "${KEL_JOBS:-$(nproc)}" --target kel kel_demo >/dev/null
exec build/linux/tools/kel_demo build/linux/libkel.so "${1:-build/demo-output}"
