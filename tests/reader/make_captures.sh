#!/usr/bin/env bash
# make_captures.sh BUILD-DIR OUT-DIR - writes the captures the reader tests read, with kel itself:
# two from the Python game over Lua (text maps; a keyed name map opened before the key), the rest
# from the demo game on Mono (methods with Lua and samples; allocation tracking with a key; the other
# CPU profile modes).
set -euo pipefail
build=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$out"
mkdir -p "$out"
python3 "$here/capture_game.py" "$build/libkel.so" "$out/text" text 36
python3 "$here/capture_game.py" "$build/libkel.so" "$out/keyed" keyed 36
demo=$build/tools/demo_game/kel_demo_game
"$demo" "$build/libkel.so" "$out/mono" --frames 35 --fps 0 --no-report >"$out/mono.log"
"$demo" "$build/libkel.so" "$out/alloc" --frames 95 --fps 0 --allocations --no-methods --key demo-key \
  --no-report >"$out/alloc.log"
# The other CPU profile modes, and methods with allocations together.
"$demo" "$build/libkel.so" "$out/mode0" --frames 12 --fps 0 --cpu-mode 0 --no-report >"$out/mode0.log"
"$demo" "$build/libkel.so" "$out/mode3" --frames 12 --fps 0 --cpu-mode 3 --no-report >"$out/mode3.log"
"$demo" "$build/libkel.so" "$out/both" --frames 12 --fps 0 --allocations --key demo-key --no-report >"$out/both.log"

# Screenshots come from Direct3D read-back on Windows only; the mono capture gets two small
# JPEG files named as the wrapper names them (name + frame number), made with cjpeg.
if command -v cjpeg >/dev/null 2>&1; then
  for frame in 12 30; do
    python3 -c "
import sys
w, h, f = 64, 36, $frame
pixels = bytes(v for y in range(h) for x in range(w) for v in (x * 4 % 256, y * 7 % 256, f * 8 % 256))
sys.stdout.buffer.write(b'P6 %d %d 255\n' % (w, h) + pixels)
" | cjpeg -quality 50 >"$out/mono/shot_$frame.jpg"
  done
fi
