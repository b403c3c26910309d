#!/usr/bin/env bash
# avx2_symbols.sh OBJECT [NM] - the AVX2 kernels' object defines its four entry points and nothing
# the linker could share with other files (an inline function or template emitted there, built
# for AVX2, could be the copy the whole library ends up calling on a processor without it).
set -euo pipefail
bad=$("${2:-nm}" --defined-only "$1" | awk '
  $2 ~ /^[tbdrnp]$/ { next }
  $2 == "T" && $3 ~ /(avx2_built|fdct_quant2_avx2|top_row_avx2|bottom_row_avx2)/ { next }
  { print }')
if [ -n "$bad" ]; then
  echo "symbols that other files could bind to:"
  echo "$bad" | c++filt
  exit 1
fi
echo "ok: only the AVX2 entry points"
