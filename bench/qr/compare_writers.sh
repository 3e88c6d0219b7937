#!/usr/bin/env bash
# The program's QR writer (ZXing-C++) against libqrencode: the version each chooses, the time
# per code, and whether zbarimg and ZXingReader read each code back as its text.
#   bench/qr/compare_writers.sh [build-dir]      (default: build-bench, configured in Release)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build-bench}
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELDRIN_BUILD_BENCH=ON -DVELDRIN_BUILD_TESTS=OFF \
  -DVELDRIN_BUILD_GUI=OFF -DVELDRIN_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" -j2 --target bench_qr_writer >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%-9s %-5s %-7s %9s  %-6s %-6s %s\n' writer level version "us/code" zbar zxing text
"$build/bench_qr_writer" "$work" | while IFS=$'\t' read -r writer level version us file text; do
  z=$(zbarimg -q --raw "$file" 2>/dev/null || true)
  x=$(ZXingReader "$file" 2>/dev/null | sed -n 's/^Text:       "\(.*\)"$/\1/p')
  [ "$z" = "$text" ] && z=ok || z="'$z'"
  [ "$x" = "$text" ] && x=ok || x="'$x'"
  printf '%-9s %-5s %-7s %9s  %-6s %-6s %s\n' "$writer" "$level" "$version" "$us" "$z" "$x" "$text"
done
