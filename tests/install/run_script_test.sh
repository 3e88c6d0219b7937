#!/usr/bin/env bash
# scripts/run tells the user that a build is coming before the first (slow) build starts.
# Runs a copy of the script with its package check and cmake replaced by recorders.
#   run_script_test.sh SOURCE_DIR
set -u
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/top/scripts" "$work/bin" "$work/top/samples"
cp "$src/scripts/run" "$work/top/scripts/run"
printf '#!/bin/sh\nexit 0\n' >"$work/top/scripts/deps"
: >"$work/top/samples/qr.png"
# cmake records its call in the same stream; --build leaves a veldrin-cli that succeeds.
cat >"$work/bin/cmake" <<'STUB'
#!/bin/sh
echo "cmake $*"
if [ "$1" = --build ]; then
  mkdir -p "$2" && printf '#!/bin/sh\nexit 0\n' >"$2/veldrin-cli" && chmod +x "$2/veldrin-cli"
fi
STUB
chmod +x "$work/bin/cmake" "$work/top/scripts/deps" "$work/top/scripts/run"
out=$(cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY PATH="$work/bin:$PATH" VELDRIN_BUILD="$work/build" \
  bash "$work/top/scripts/run" 2>&1)
rc=$?
[ $rc -eq 0 ] || { echo "FAIL: scripts/run exited $rc"; echo "$out"; exit 1; }
first_cmake=$(grep -n '^cmake ' <<<"$out" | head -n 1 | cut -d: -f1)
building=$(grep -nxF 'Building Veldrin (a few minutes the first time)…' <<<"$out" | head -n 1 | cut -d: -f1)
if [ -z "$building" ] || [ -z "$first_cmake" ] || [ "$building" -ge "$first_cmake" ]; then
  echo "FAIL: no build notice before the first cmake call:"
  echo "$out"
  exit 1
fi
echo "scripts/run announces the build"
