#!/usr/bin/env bash
# run.sh [BUILD-DIR] - the capture reader's tests: parser and export checks on captures kel
# writes, go tool pprof on the pprof export, the views in headless Chromium (screenshots under
# build/reader/), and the package installed with pip. Needs the linux build (libkel.so, demo game).
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
build=${1:-build/linux}
out=$root/build/reader
failed=0
step() { echo "-- reader: $*"; }

step "captures"
bash tests/reader/make_captures.sh "$build" "$out/captures" || { echo "reader: writing the captures failed"; exit 1; }

step "parser and exports"
KELCAP_CAPTURES=$out/captures python3 -m unittest tests/reader/test_reader.py >"$out/unittest.log" 2>&1 || failed=1
tail -n 40 "$out/unittest.log"

step "pip install"
if python3 -m pip --version >/dev/null 2>&1; then
  target=$(mktemp -d)
  if python3 -m pip install -q --no-deps --no-index --target "$target" ./reader >"$out/pip.log" 2>&1 &&
     PYTHONPATH=$target "$target/bin/kelcap" validate "$out/captures/text" >/dev/null; then
    echo "kelcap installed with pip and ran"
  else
    cat "$out/pip.log"; echo "reader: pip install ./reader failed"; failed=1
  fi
  rm -rf "$target"
else
  echo "no pip: skipped"
fi

step "browser"
if ! command -v npm >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends npm >/dev/null
fi
chromium=$(command -v chromium || true)
if [ -z "$chromium" ] || ! command -v npm >/dev/null 2>&1; then
  echo "reader: chromium or npm missing"; exit 1
fi
(cd reader && npm ci --no-audit --no-fund --ignore-scripts --loglevel=error >"$out/npm.log" 2>&1) ||
  { cat "$out/npm.log"; echo "reader: npm ci failed"; exit 1; }
view_args=()
for view in mono alloc; do
  key=()
  [ "$view" = alloc ] && key=(--key demo-key)
  PYTHONPATH=reader python3 -m kelcap view "$out/captures/$view" "${key[@]}" -o "$out/views/$view" >/dev/null &&
    python3 tests/reader/expected.py "$out/captures/$view" "${key[@]:1}" >"$out/views/$view.expected.json" || failed=1
  view_args+=("$view=$out/views/$view=$out/views/$view.expected.json")
done
timeout 600 node tests/reader/browser_test.mjs "$chromium" "$out" "${view_args[@]}" >"$out/browser.log" 2>&1 || failed=1
grep -v '^ok ' "$out/browser.log"
echo "screenshots: $(ls "$out"/*.png 2>/dev/null | wc -l) under build/reader/"
exit $failed
