#!/usr/bin/env bash
# run_capture.sh - runs the capture program under Wine, then decodes its JPEG files with
# libjpeg's djpeg and compares each with the pattern the program drew.
#   run_capture.sh 32|64 d3d_capture.exe kel.dll d3d9|d3d11 OUTDIR
set -uo pipefail
bits=$1 exe=$2 dll=$3 api=$4 out=$5
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
rm -rf "$out"
mkdir -p "$out"
winpath() { printf 'Z:%s' "${1//\//\\}"; }

"$root/scripts/wine-run.sh" "$bits" "$exe" "$api" "$(winpath "$out")\\" "$(winpath "$dll")" 2>&1 | tee "$out/log.txt"
rc=${PIPESTATUS[0]}
if [ "$rc" -ne 0 ]; then
  echo "run_capture: the capture program failed ($rc)"
  exit 1
fi

status=0
count=0
for expected in "$out"/*.ppm; do
  [ -e "$expected" ] || break
  name=$(basename "$expected" .ppm)
  case $name in *.decoded) continue ;; esac
  count=$((count + 1))
  if ! djpeg -pnm -outfile "$out/$name.decoded.ppm" "$out/$name.jpg"; then
    echo "FAIL $name: djpeg cannot decode it"
    status=1
    continue
  fi
  python3 "$here/compare_capture.py" "$name" "$expected" "$out/$name.decoded.ppm" || status=1
done
if [ "$count" -eq 0 ]; then
  echo "run_capture: no images to check"
  status=1
fi
exit $status
