#!/usr/bin/env bash
# veldrin-cli finds gif89a.fne and the style frames only in its own directory, and survives a
# damaged component; a lost result line is a failure.
#   component_lookup_test.sh VELDRIN_CLI GIF89A_FNE
# The cases of a program in / and of a system without /proc run in a chroot and need root with
# unshare; they are skipped otherwise.
set -u
cli=$(realpath "$1")
fne=$(realpath "$2")
py=python3
notice='请把原版gif89a.fne放在运行程序目录下。'
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A one-colour 24-bit BMP: bmp WIDTH HEIGHT RRGGBB FILE.
bmp() {
  "$py" - "$@" <<'PY'
import struct, sys
w, h, rgb, out = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3], 16), sys.argv[4]
stride = (24 * w + 31) // 32 * 4
row = bytes((rgb & 255, (rgb >> 8) & 255, rgb >> 16)) * w + bytes(stride - 3 * w)
info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, stride * h, 0, 0, 0, 0)
open(out, "wb").write(b"BM" + struct.pack("<IHHI", 54 + stride * h, 0, 0, 54) + info + row * h)
PY
}

# A program directory: the tool, style 1 with two frames and, unless told, the component.
make_program_dir() {  # DIR [no-component]
  mkdir -p "$1/ImgRes/1"
  cp "$cli" "$1/veldrin-cli"
  bmp 40 40 ff0000 "$1/ImgRes/1/a.bmp"
  bmp 40 40 00ff00 "$1/ImgRes/1/b.bmp"
  [ "${2:-}" = no-component ] || cp "$fne" "$1/gif89a.fne"
}

# run NAME WANT_RC WANT (gif|notice) COMMAND...: runs COMMAND, checks its exit code and whether
# it wrote out.gif in the current directory or showed the component notice.
run() {
  local name=$1 want_rc=$2 want=$3
  shift 3
  rm -f out.gif
  "$@" >out.txt 2>err.txt
  local rc=$?
  [ $rc -eq "$want_rc" ] || fail "$name: exit $rc, expected $want_rc ($(head -c 300 err.txt))"
  if [ "$want" = gif ]; then
    [ -s out.gif ] || fail "$name: no GIF written"
  else
    [ -e out.gif ] && fail "$name: a GIF was written"
    grep -qF "$notice" err.txt || fail "$name: no component notice ($(head -c 300 err.txt))"
  fi
}

bmp 30 30 000000 qr.bmp
make_program_dir prog

# --- the program's own directory --------------------------------------------------------------
run "beside its component" 0 gif prog/veldrin-cli generate --style 1 --allow-no-code --qr qr.bmp -o out
grep -q "out.gif" out.txt || fail "no result line: $(cat out.txt)"

# A result line that cannot be written: the GIF is there, the exit code says the line is lost.
for sink in /dev/full closed; do
  rm -f out.gif
  if [ $sink = closed ]; then
    prog/veldrin-cli generate --style 1 --allow-no-code --qr qr.bmp -o out >&- 2>err.txt
  else
    prog/veldrin-cli generate --style 1 --allow-no-code --qr qr.bmp -o out >$sink 2>err.txt
  fi
  rc=$?
  [ $rc -eq 1 ] || fail "result line to $sink: exit $rc, expected 1"
  grep -q "standard output" err.txt || fail "result line to $sink: no message ($(cat err.txt))"
  [ -s out.gif ] || fail "result line to $sink: the GIF was not written"
done

# A component in the current directory is not the program's.
make_program_dir bare no-component
cp "$fne" ./gif89a.fne
run "component only in the current directory" 1 notice bare/veldrin-cli generate --style 1 --allow-no-code --qr qr.bmp -o out
rm -f gif89a.fne

# Damaged components show the notice instead of crashing.
make_program_dir damaged no-component
for size in 0 1024 4096 16384 65536 98304; do
  head -c $size "$fne" >damaged/gif89a.fne
  run "gif89a.fne cut to $size bytes" 1 notice damaged/veldrin-cli generate --style 1 --allow-no-code --qr qr.bmp -o out
done
rm -f damaged/gif89a.fne
mkfifo damaged/gif89a.fne
run "gif89a.fne is a FIFO" 1 notice timeout 60 damaged/veldrin-cli generate --style 1 --allow-no-code --qr qr.bmp -o out

# --- a program in /, and a system without /proc (a chroot) -------------------------------------
if [ "$(id -u)" != 0 ] || ! command -v unshare >/dev/null || ! command -v ldd >/dev/null; then
  echo "skipped: the chroot cases need root, unshare and ldd"
elif ! unshare -m true 2>/dev/null; then
  echo "skipped: unshare cannot make a mount namespace here"
else
  root=$work/root
  make_program_dir "$root"
  mkdir -p "$root/proc" "$root/planted" "$root/work"
  cp qr.bmp "$root/qr.bmp"
  mkdir -p "$root/usr/bin"
  cp "$(command -v env)" "$root/usr/bin/env"
  for lib in $(ldd "$cli" "$(command -v env)" | grep -o '/[^ ]*' | grep -v ':$' | sort -u); do
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$lib" "$root$lib"
  done
  # in_root NAME WANT_RC WANT [proc] [ENV...]: veldrin-cli in /, started in /work.
  in_root() {
    local name=$1 want_rc=$2 want=$3 proc=$4
    shift 4
    rm -f "$root/work/out.gif"
    local -a start=(chroot "$root")
    [ "$proc" = proc ] && start=(unshare -m -p -f --mount-proc -R "$root")
    (cd "$root/work" && run "$name" "$want_rc" "$want" "${start[@]}" /usr/bin/env -C /work "$@" \
      /veldrin-cli generate --style 1 --allow-no-code --qr /qr.bmp -o out)
  }
  in_root "program in /" 0 gif proc
  # The sanitizer runtime itself needs /proc; the case without it runs only in a plain build.
  if ldd "$cli" | grep -q 'libasan\|libtsan'; then
    echo "skipped: without /proc (sanitizer build)"
  else
    # Without /proc the program directory cannot be found: nothing is loaded, not even the
    # component in / that the current directory or the tool's location would suggest.
    (cd "$root/work" && cp "$fne" gif89a.fne && mkdir -p ImgRes && cp -r "$root/ImgRes/1" ImgRes/)
    in_root "no /proc" 1 notice no-proc
  fi
  # In / without a component, a library planted in LD_LIBRARY_PATH is never loaded.
  mv "$root/gif89a.fne" "$root/planted/gif89a.fne"
  in_root "program in / with LD_LIBRARY_PATH" 1 notice proc LD_LIBRARY_PATH=/planted
fi

if [ $failures -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all component lookup checks passed"
