#!/usr/bin/env bash
# wine-run.sh - runs a Windows program under Wine: wine-run.sh 32|64 program [args...]
# One prefix serves both loaders; it is created on first use. Without DISPLAY the program
# gets a private virtual X server, since Direct3D needs one.
set -euo pipefail
bits=$1
shift

export WINEDEBUG=-all
export WINEPREFIX=${KEL_WINEPREFIX:-${HOME:-/tmp}/.wine-kel}
# No prompts to install Wine's own .NET and HTML engines.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

find_loader() {
  local name
  for name in "$@"; do
    if command -v "$name" >/dev/null 2>&1; then command -v "$name"; return; fi
    for dir in /usr/lib/wine /usr/libexec/wine /usr/lib/x86_64-linux-gnu/wine; do
      if [ -x "$dir/$name" ]; then echo "$dir/$name"; return; fi
    done
  done
  echo "wine-run: no Wine loader among: $*" >&2
  exit 127
}
wine64=$(find_loader wine64)
case $bits in
  64) loader=$wine64 ;;
  32) loader=$(find_loader wine) ;;
  *) echo "usage: wine-run.sh 32|64 program [args...]" >&2; exit 2 ;;
esac

# Create the prefix once; concurrent callers wait for the first.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$wine64" wineboot --init >/dev/null 2>&1 || true
    wineserver=$(find_loader wineserver)
    "$wineserver" -w || true
  fi
  flock -u 9
  exec 9>&-
fi

# Wine's desktop process stays connected to the display it started on, so a private
# display is shut down together with the Wine server it served.
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
  wineserver=$(find_loader wineserver)
  exec xvfb-run -a -s "-screen 0 1024x768x24" \
    bash -c '"$@"; rc=$?; "$0" -k 2>/dev/null; "$0" -w 2>/dev/null; exit $rc' \
    "$wineserver" "$loader" "$@"
fi
exec "$loader" "$@"
