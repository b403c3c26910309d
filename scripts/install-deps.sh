#!/usr/bin/env bash
# Installs every package the build and the tests need (Debian, as root). Safe to run again.
set -euo pipefail
if [ "$(id -u)" != 0 ]; then
  echo "install-deps: not root, assuming the packages are installed" >&2
  exit 0
fi
export DEBIAN_FRONTEND=noninteractive
stamp=/var/lib/kel-deps.stamp
want="$(cat "$(dirname "$0")/packages.txt" | tr '\n' ' ')"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] && dpkg -s $want >/dev/null 2>&1; then
  exit 0
fi
dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
apt-get update -qq
apt-get install -y -qq --no-install-recommends $want >/dev/null
echo "$want" > "$stamp"
