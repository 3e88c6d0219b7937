#!/usr/bin/env bash
# The whole generation of each style with samples/qr.png (import, every frame, saving, reading
# every frame back), natively (veldrin-cli), under node (build-web/veldrin-cli.js) and in headless
# Chromium (the page, through tests/web/page_test.mjs's timing mode), in one run, as ratios to
# native. Native and node are timed by hyperfine; the page's time is from the click on
# 生成指纹二维码 to the finished download with every frame read back, as the page reports it.
#   bench/web/run.sh [native-build-dir]   (default: build-bench, configured in Release)
# Needs scripts/web to have built build-web/, and hyperfine.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build-bench}
web=${VELDRIN_WEB_BUILD:-$top/build-web}
[ -f "$web/veldrin-cli.js" ] || { echo "no browser build in $web: run scripts/web first" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine is missing (apt-get install hyperfine)" >&2; exit 1; }
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELDRIN_BUILD_TESTS=OFF \
  -DVELDRIN_BUILD_GUI=OFF -DVELDRIN_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" -j2 --target veldrin-cli gif89a imgres >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
runs=${BENCH_RUNS:-5}
qr="$top/samples/qr.png"

declare -A native_ms node_ms page_ms frames
for style in 1 2 3; do
  frames[$style]=$(ls "$top/ImgRes/$style" | wc -l)
  hyperfine -N -w 1 -r "$runs" --export-json "$work/h$style.json" \
    -n native "$build/veldrin-cli generate --style $style --qr $qr -o $work/n$style.gif" \
    -n node "node --no-experimental-fetch $web/veldrin-cli.js generate --style $style --qr $qr -o $work/w$style.gif" \
    >/dev/null
  read -r native_ms[$style] node_ms[$style] < <(python3 -c '
import json, sys
r = {x["command"]: x["median"] * 1000 for x in json.load(open(sys.argv[1]))["results"]}
print(round(r["native"]), round(r["node"]))' "$work/h$style.json")
  cmp -s "$work/n$style.gif" "$work/w$style.gif" || echo "note: style $style: node's GIF differs from native's" >&2
done

# The page: the median of $runs generations per style in one Chromium.
node "$top/tests/web/page_test.mjs" --site "$web/site" --modules "$web/node_modules" --native "$build/veldrin-cli" \
  --timing "$runs" >"$work/page.txt"
while read -r key style ms; do
  [ "$key" = timing ] && page_ms[$style]=$ms
done <"$work/page.txt"

printf "%-7s %6s | %10s | %10s %6s | %10s %6s | %s\n" style frames "native ms" "node ms" ratio "page ms" ratio "page ms per frame"
for style in 1 2 3; do
  n=${native_ms[$style]} w=${node_ms[$style]} p=${page_ms[$style]:-}
  printf "%-7s %6s | %10s | %10s %6s | %10s %6s | %s\n" "$style" "${frames[$style]}" "$n" "$w" \
    "$(awk -v a="$w" -v b="$n" 'BEGIN { printf "%.2f", a / b }')" "${p:--}" \
    "$( [ -n "$p" ] && awk -v a="$p" -v b="$n" 'BEGIN { printf "%.2f", a / b }' || echo -)" \
    "$( [ -n "$p" ] && awk -v a="$p" -v f="${frames[$style]}" 'BEGIN { printf "%.1f", a / f }' || echo -)"
done
