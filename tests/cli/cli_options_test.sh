#!/usr/bin/env bash
# veldrin-cli's options for scripts: --interval's range, --version, check over several files and
# --json, standard input and output as "-", compose's output kinds, qr's messages and names, and
# argument errors in one line with a pointer to --help.
#   cli_options_test.sh VELDRIN_CLI
# Parts that make GIFs need gif89a.fne beside the tool and the QR reader and writer; they are
# skipped without them (the rest still runs).
set -u
cli=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
run() {  # run WANTED-EXIT args... (stdin from /dev/null unless redirected by the caller)
  local want=$1
  shift
  "$cli" "$@" >out.txt 2>err.txt
  local rc=$?
  [ $rc -eq "$want" ] || fail "veldrin-cli $*: exit $rc, expected $want ($(head -c 400 err.txt))"
}
# The delay of every frame of a GIF (its graphic control extensions), one per line.
delays() {
  python3 - "$1" <<'PY'
import sys
d = open(sys.argv[1], "rb").read()
i = 0
while True:
    i = d.find(b"\x21\xf9\x04", i)
    if i < 0: break
    print(d[i + 4] | d[i + 5] << 8)
    i += 8
PY
}
have_gif=no
[ -f "$(dirname "$cli")/gif89a.fne" ] && ! "$cli" check --help | grep -q "no ZXing-C++, no zbar" &&
  ! "$cli" qr --help | grep -q "no QR code writer" && have_gif=yes

# --- argument errors: one line, then where the help is ----------------------------------
while IFS='|' read -r verb args; do
  # shellcheck disable=SC2086
  run 2 $verb $args
  [ "$(wc -l <err.txt)" = 2 ] || fail "$verb $args: $(wc -l <err.txt) lines on standard error"
  [ "$(tail -n 1 err.txt)" = "see veldrin-cli $verb --help" ] || fail "$verb $args: no pointer to --help: $(cat err.txt)"
  grep -q "^usage:" err.txt && fail "$verb $args: the whole usage was printed"
done <<'EOF2'
compose|--size 300
generate|--style 4 --qr x -o y
qr|--text
check|--bogus
version|extra
EOF2

# --- generate --interval: whole hundredths 0..65535 or exit 2 -----------------------------
while IFS='|' read -r value; do
  run 2 generate --style 2 --text x --interval "$value" -o bad
  grep -q "^veldrin-cli generate: --interval must be a whole number" err.txt || fail "--interval '$value': $(cat err.txt)"
  [ -e bad.gif ] && fail "--interval '$value' wrote a GIF" && rm -f bad.gif
done <<'EOF2'
abc

-5
+5
 8
8 
1.5
65536
100000
0x10
８
EOF2
"$cli" generate --help | grep -q "hundredths of a second" || fail "generate --help does not give the unit"
if [ $have_gif = yes ]; then
  for value in 0 1 65535; do
    run 0 generate --style 3 --text "interval $value" --interval "$value" -o "i$value"
    [ "$(delays "i$value.gif" | sort -u)" = "$value" ] || fail "--interval $value: delays $(delays "i$value.gif" | sort -u | tr '\n' ' ')"
  done
  run 0 generate --style 3 --text "interval default" -o idefault
  [ "$(delays idefault.gif | sort -u)" = 8 ] || fail "default interval is not 8"
fi

# --- --version and the version verb --------------------------------------------------------
for args in --version version; do
  run 0 $args
  head -n 1 out.txt | grep -qE '^veldrin-cli [0-9]+\.[0-9]+\.[0-9]+$' || fail "$args: first line $(head -n 1 out.txt)"
  for lib in ZXing-C++ zbar giflib libpng libjpeg libwebp; do
    grep -q "^$lib [0-9n]" out.txt || fail "$args: no line for $lib"
  done
done
png_version=$(python3 -c 'import ctypes.util,ctypes; l=ctypes.CDLL(ctypes.util.find_library("png16")); l.png_get_libpng_ver.restype=ctypes.c_char_p; print(l.png_get_libpng_ver(None).decode())' 2>/dev/null)
[ -z "$png_version" ] || grep -qx "libpng $png_version" out.txt || fail "version: libpng is not $png_version"
"$cli" --help | grep -q '^  version ' || fail "--help does not list version"

# --- compose: the kind the name says -------------------------------------------------------
python3 - <<'PY'
import struct
w, h = 2, 1
row = bytes((0, 0, 255, 255, 0, 0)) + bytes(2)   # red, blue (BGR), padded to 8
info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(row), 0, 0, 0, 0)
open("rb.bmp", "wb").write(b"BM" + struct.pack("<IHHI", 54 + len(row), 0, 0, 54) + info + row)
PY
while IFS='|' read -r name kind; do
  run 0 compose --size 6x5 --draw rb.bmp@1,1 -o "$name"
  case $kind in
    BMP) [ "$(head -c 2 "$name")" = BM ] || fail "compose -o $name: not a BMP file" ;;
    PNG) [ "$(head -c 8 "$name" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "compose -o $name: not a PNG file" ;;
  esac
done <<'EOF2'
c.bmp|BMP
c.BMP|BMP
plain|BMP
c.png|PNG
c.PNG|PNG
EOF2
# The PNG holds the same pixels as the BMP.
python3 - <<'PY' || fail "compose: the PNG's pixels differ from the BMP's"
import struct, zlib, sys
b = open("c.bmp", "rb").read()
w, h = struct.unpack_from("<ii", b, 18)
stride = (24 * w + 31) // 32 * 4
bmp = [b[54 + (h - 1 - y) * stride + 3 * x: 54 + (h - 1 - y) * stride + 3 * x + 3][::-1] for y in range(h) for x in range(w)]
p = open("c.png", "rb").read()
i, idat = 8, b""
while i < len(p):
    n, = struct.unpack(">I", p[i:i + 4]); t = p[i + 4:i + 8]
    if t == b"IHDR": pw, ph, depth, ctype = struct.unpack(">IIBB", p[i + 8:i + 18])
    if t == b"IDAT": idat += p[i + 8:i + 8 + n]
    i += 12 + n
assert (pw, ph, depth, ctype) == (w, h, 8, 2), (pw, ph, depth, ctype)
raw = zlib.decompress(idat)
rows, prev = [], bytes(3 * w)
for y in range(h):
    f, line = raw[y * (3 * w + 1)], bytearray(raw[y * (3 * w + 1) + 1:(y + 1) * (3 * w + 1)])
    for k in range(len(line)):
        a = line[k - 3] if k >= 3 else 0; up = prev[k]; c = prev[k - 3] if k >= 3 else 0
        if f == 1: line[k] = (line[k] + a) & 255
        elif f == 2: line[k] = (line[k] + up) & 255
        elif f == 3: line[k] = (line[k] + (a + up) // 2) & 255
        elif f == 4:
            pa, pb, pc = abs(up - c), abs(a - c), abs(a + up - 2 * c)
            line[k] = (line[k] + (a if pa <= pb and pa <= pc else up if pb <= pc else c)) & 255
    prev = bytes(line); rows.append(prev)
png = [rows[y][3 * x:3 * x + 3] for y in range(h) for x in range(w)]
sys.exit(0 if png == bmp and bmp[w + 1] == b"\xff\x00\x00" else 1)
PY
for name in c.jpg c.gif c.bmp.txt; do
  run 2 compose --size 6x5 -o "$name"
  grep -q "written as .bmp or .png" err.txt || fail "compose -o $name: $(cat err.txt)"
  [ -e "$name" ] && fail "compose -o $name wrote a file"
done

# --- qr: which limit, the .png name, an empty text ---------------------------------------
mkdir -p dir.d
if ! "$cli" qr --help | grep -q "no QR code writer"; then
  run 1 qr --text 新年快乐 --size 29 -o small
  grep -q "图片太小（--size 29）" err.txt && grep -q "（--size 66）" err.txt || fail "qr --size 29: $(cat err.txt)"
  grep -q "文字太长" err.txt && fail "qr --size 29 blames the text"
  [ -e small.png ] && fail "qr --size 29 wrote a file"
  run 0 qr --text 新年快乐 --size 66 -o fits          # the size it named is enough
  run 1 qr --text "$(printf 'a%.0s' $(seq 1300))" -o long
  grep -q "文字太长，纠错等级 H" err.txt || fail "a text too long for the level: $(cat err.txt)"
  while IFS='|' read -r given written; do
    rm -f "$written"
    run 0 qr --text abc -o "$given"
    [ -f "$written" ] || fail "qr -o $given: no $written ($(ls))"
  done <<'EOF2'
q6|q6.png
q7.png|q7.png
q8.PNG|q8.PNG
dir.d/q9|dir.d/q9.png
EOF2
  run 0 qr --text abc -o /dev/null
  [ -e /dev/null.png ] && fail "qr -o /dev/null wrote /dev/null.png"
  # The file is a PNG: a name that says another kind is refused, as compose refuses it.
  for bad in q.jpg q.GIF q.png.bak; do
    run 2 qr --text abc -o "$bad"
    grep -q "written as a PNG file" err.txt || fail "qr -o $bad: $(cat err.txt)"
    [ -e "$bad" ] || [ -e "$bad.png" ] && fail "qr -o $bad wrote a file"
  done
  run 2 qr --text "" -o empty
  grep -q "empty" err.txt || fail "qr --text '': $(cat err.txt)"
  [ -e empty.png ] && fail "qr --text '' wrote a file"
fi
for args in "--qr missing.png --text b -o x" "--text b --qr missing.png -o x" "--qr missing.png -o x --text b -o y"; do
  # shellcheck disable=SC2086
  run 2 generate --style 2 $args
  grep -q -- "--qr and --text cannot be used together" err.txt || fail "generate $args: $(cat err.txt)"
done

# --- check: several files, the worst status, --json ------------------------------------
if [ $have_gif = yes ]; then
  run 0 generate --style 3 --text "first file" -o good
  python3 - <<'PY'
# A white picture: the GIF made from it has no code.
import struct
w = h = 40
stride = (24 * w + 31) // 32 * 4
info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, stride * h, 0, 0, 0, 0)
open("white.bmp", "wb").write(b"BM" + struct.pack("<IHHI", 54 + stride * h, 0, 0, 54) + info + b"\xff" * stride * h)
PY
  run 0 generate --style 3 --allow-no-code --qr white.bmp -o nocode
  [ -f nocode.gif ] || fail "no GIF without a code"
  head -c 3000 good.gif >cut.gif
  run 0 check good.gif good.gif
  [ "$(grep -c '^file: ' out.txt)" = 2 ] && [ "$(grep -c '^24/24 frames read$' out.txt)" = 2 ] || fail "check of two good files: $(cat out.txt)"
  while IFS='|' read -r want files; do
    # shellcheck disable=SC2086
    run "$want" check $files
  done <<'EOF2'
0|good.gif
1|good.gif nocode.gif
1|nocode.gif good.gif
1|cut.gif good.gif
2|good.gif missing.gif nocode.gif
2|good.png good.gif
2|nocode.gif rb.bmp
EOF2
  run 2 check --json good.gif nocode.gif missing.gif --text "first file"
  python3 - <<'PY' || fail "check --json: $(head -c 600 out.txt)"
import json
lines = open("out.txt", encoding="utf-8").read().splitlines()
assert len(lines) == 3, lines
good, nocode, missing = (json.loads(l) for l in lines)
assert good["file"] == "good.gif" and good["status"] == "ok" and good["frame_count"] == 24 and good["read"] == 24
assert good["expected"] == "first file"
f = good["frames"][0]
assert f["frame"] == 1 and f["found"] == "yes" and f["ZXing-C++"] == "yes" and f["zbar"] == "yes"
assert f["text"] == "first file" and len(f["corners"]) == 4
assert nocode["read"] == 0 and all(x["found"] == "no" and x["text"] is None for x in nocode["frames"])
assert missing["status"] == "missing" and "error" in missing
PY
  # Texts are JSON strings whatever they hold.
  esc=$(printf 'A"\\\033[2J\tB 新年')
  run 0 generate --style 3 --text "$esc" -o esc
  run 0 check --json esc.gif
  python3 -c 'import json,sys; o=json.loads(open("out.txt",encoding="utf-8").read()); sys.exit(0 if o["frames"][0]["text"]==sys.argv[1] else 1)' "$esc" ||
    fail "check --json: the text did not survive: $(head -c 300 out.txt)"
  grep -q "$(printf '\033')" out.txt && fail "check --json: a raw escape in the output"

  # check reads standard input as generate --qr - does: "-", /dev/stdin and other pipes.
  "$cli" check - <good.gif >out.txt 2>err.txt || fail "check - <good.gif: $(cat err.txt)"
  grep -q '^24/24 frames read$' out.txt || fail "check - <good.gif: $(cat out.txt)"
  for name in - /dev/stdin; do
    # shellcheck disable=SC2002
    cat good.gif | "$cli" check "$name" --text "first file" >out.txt 2>err.txt || fail "check $name from a pipe: $(cat err.txt)"
    grep -q '^24/24 frames read$' out.txt || fail "check $name from a pipe: $(cat out.txt)"
  done
  "$cli" check good.gif <(cat good.gif) >out.txt 2>err.txt || fail "check of a process substitution: $(cat err.txt)"
  [ "$(grep -c '^24/24 frames read$' out.txt)" = 2 ] || fail "check of a process substitution: $(cat out.txt)"
  "$cli" check - - <good.gif >out.txt 2>err.txt
  [ $? -eq 2 ] && grep -q "standard input) given twice" err.txt || fail "check - -: $(cat err.txt)"
  printf 'not a GIF' | "$cli" check --json - >out.txt 2>err.txt
  [ $? -eq 2 ] && grep -q '"file":"-","name_bytes":"2d","status":"not a GIF"' out.txt || fail "check - of text: $(cat out.txt err.txt)"

  # --- standard input and output --------------------------------------------------------
  "$cli" qr --text "through a pipe" -o - >code.png 2>err.txt || fail "qr -o -: $(cat err.txt)"
  grep -q "^-	282x282" err.txt || fail "qr -o -: no line on standard error"
  [ "$(head -c 8 code.png | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "qr -o -: not a PNG on standard output"
  "$cli" generate --style 2 --qr - -o - <code.png >piped.gif 2>err.txt || fail "generate --qr - -o -: $(cat err.txt)"
  grep -q "checked: 30/30 frames read as through a pipe" err.txt || fail "generate -o -: messages: $(cat err.txt)"
  [ "$(head -c 6 piped.gif)" = GIF89a ] || fail "generate -o -: standard output is not the GIF"
  run 0 check piped.gif --text "through a pipe"
  # The same picture through a file gives the same GIF.
  run 0 generate --style 2 --qr code.png -o fromfile
  cmp -s piped.gif fromfile.gif || fail "the piped GIF differs from the one made from the file"
  # Both pipes at once, as a script would write it.
  "$cli" qr --text "one pipe" -o - 2>/dev/null | "$cli" generate --style 1 --qr - -o - 2>err.txt >chain.gif ||
    fail "qr | generate: $(cat err.txt)"
  run 0 check chain.gif --text "one pipe"
  # Not a picture on standard input: nothing on standard output, exit 1.
  printf 'plain text' | "$cli" generate --style 1 --qr - -o - >none.gif 2>err.txt
  rc=$?
  [ $rc -eq 1 ] && [ ! -s none.gif ] || fail "text on standard input: exit $rc, $(stat -c %s none.gif) bytes out"
  "$cli" generate --style 1 --qr - -o out1 --qr - -o out2 <code.png >out.txt 2>err.txt
  [ $? -eq 2 ] && grep -q "standard input) given twice" err.txt || fail "--qr - twice: $(cat err.txt)"
  "$cli" generate --style 1 --qr code.png -o - --qr code.png -o - >out.txt 2>err.txt
  [ $? -eq 2 ] && grep -q "standard output) given twice" err.txt || fail "-o - twice: $(cat err.txt)"
fi

if [ $failures -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all option checks passed"
