#!/usr/bin/env bash
# test.sh - sets up the machine when root, builds every preset and runs all tests:
# the Linux tests, again under the sanitizers, and the two DLLs under Wine.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${KEL_JOBS:-$(nproc)}
logs=$root/build/test-logs
start=$(date +%s)

bash scripts/install-deps.sh || { echo "test.sh: installing the packages failed" >&2; exit 1; }
mkdir -p "$logs"

# Direct3D under Wine needs an X display: one virtual display serves the whole run.
xvfb_pid=
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    WINEDEBUG=-all WINEPREFIX=${KEL_WINEPREFIX:-${HOME:-/tmp}/.wine-kel} \
      bash -c 'for w in /usr/lib/wine/wineserver /usr/bin/wineserver; do
                 [ -x "$w" ] && { "$w" -k; "$w" -w; break; }; done' >/dev/null 2>&1
    kill "$xvfb_pid" 2>/dev/null
  fi
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null 2>&1; then
  displayfile=$(mktemp)
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$displayfile" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$displayfile" ] && break; sleep 0.1; done
  if [ -s "$displayfile" ]; then export DISPLAY=:$(head -n1 "$displayfile"); fi
  rm -f "$displayfile"
fi

failed=()
presets=(linux linux-asan linux-tsan linux-fuzz windows-x64 windows-x86)
built=()
for preset in "${presets[@]}"; do
  echo "== build $preset"
  if cmake --preset "$preset" >"$logs/$preset.configure.log" 2>&1 &&
     cmake --build --preset "$preset" -j "$jobs" >"$logs/$preset.build.log" 2>&1; then
    built+=("$preset")
  else
    cat "$logs/$preset.configure.log" "$logs/$preset.build.log" 2>/dev/null | tail -n 60
    failed+=("build $preset")
  fi
done

for preset in "${built[@]}"; do
  echo "== test $preset"
  extra=()
  # The thread-sanitizer run takes only the tests labelled "threads"; there may be none yet.
  [ "$preset" = linux-tsan ] && extra=(--no-tests=ignore)
  if ctest --preset "$preset" "${extra[@]}" >"$logs/$preset.test.log" 2>&1; then
    sed -n '/tests passed/,$p' "$logs/$preset.test.log"
    grep -q 'No tests were found' "$logs/$preset.test.log" && echo "no tests carry the label yet"
  else
    # The output of each failed case (up to the next case's line), then the summary.
    awk '/^ *[0-9]+\/[0-9]+ Test +#/ { show = /\*\*\*|Not Run/ }
         /^ *Start +[0-9]+:/ { next }
         /tests passed/ { exit }
         show' "$logs/$preset.test.log" | cut -c1-300 | head -n 400
    sed -n '/tests passed/,$p' "$logs/$preset.test.log"
    failed+=("test $preset")
  fi
done

# The capture reader reads what the linux build's library and demo game write.
if [[ " ${built[*]} " == *" linux "* ]]; then
  echo "== test reader"
  bash tests/reader/run.sh build/linux || failed+=("test reader")
fi

# The Unity package, assembled twice from the built libraries, then checked (the runtime side
# runs in the linux preset's tests).
if [[ " ${built[*]} " == *" linux "* && " ${built[*]} " == *" windows-x64 "* && " ${built[*]} " == *" windows-x86 "* ]]; then
  echo "== unity package"
  pkg=build/unity/com.kel.profiler
  if bash scripts/package-unity.sh --no-build >"$logs/unity.log" 2>&1 &&
     bash scripts/package-unity.sh --no-build --out build/unity-again >>"$logs/unity.log" 2>&1 &&
     python3 tests/unity/check_package.py "$pkg" --again build/unity-again/com.kel.profiler \
       --built linux=build/linux/libkel.so --built win64=build/windows-x64/kel.dll \
       --built win32=build/windows-x86/kel.dll >>"$logs/unity.log" 2>&1 &&
     python3 tests/unity/check_package_test.py "$pkg" >>"$logs/unity.log" 2>&1; then
    tail -n 4 "$logs/unity.log"
  else
    tail -n 40 "$logs/unity.log"
    failed+=("unity package")
  fi
fi

echo "== $(( $(date +%s) - start )) s; logs in build/test-logs"
if [ ${#failed[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${failed[@]}"
  exit 1
fi
echo "all presets built and passed"
