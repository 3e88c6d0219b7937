#!/usr/bin/env bash
# veldrin-cli: verbs, the compose verb's arguments, exit codes and output handling.
#   cli_args_test.sh VELDRIN_CLI
set -u
cli=$(realpath "$1")
py=python3
work=$(mktemp -d)
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

expect_rc() {  # rc, args...
  local want=$1
  shift
  "$cli" "$@" >out.txt 2>err.txt
  local rc=$?
  [ $rc -eq "$want" ] || fail "veldrin-cli $*: exit $rc, expected $want ($(cat err.txt))"
}

# A one-colour 24-bit BMP: bmp WIDTH HEIGHT RRGGBB FILE.
bmp() {
  "$py" - "$@" <<'EOF'
import struct, sys
w, h, rgb, out = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3], 16), sys.argv[4]
stride = (24 * w + 31) // 32 * 4
row = bytes((rgb & 255, (rgb >> 8) & 255, rgb >> 16)) * w + bytes(stride - 3 * w)
info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, stride * h, 0, 0, 0, 0)
open(out, "wb").write(b"BM" + struct.pack("<IHHI", 54 + stride * h, 0, 0, 54) + info + row * h)
EOF
}

# Colour of pixel X,Y (top row 0) of a 24-bit bottom-up BMP as rrggbb.
pixel() {
  "$py" - "$@" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
x, y = int(sys.argv[2]), int(sys.argv[3])
w, h = struct.unpack_from("<ii", data, 18)
at = 54 + (h - 1 - y) * ((24 * w + 31) // 32 * 4) + 3 * x
print("%02x%02x%02x" % (data[at + 2], data[at + 1], data[at]))
EOF
}

# --- verbs -------------------------------------------------------------------------------
expect_rc 0 --help
grep -q '^  compose ' out.txt || fail "--help does not list compose"
# Help that cannot be written is a failure, like any lost output.
for args in "--help" "compose --help" "generate --help" "check --help"; do
  # shellcheck disable=SC2086
  "$cli" $args >/dev/full 2>err.txt
  rc=$?
  [ $rc -eq 1 ] || fail "$args to /dev/full: exit $rc, expected 1"
  grep -q "standard output" err.txt || fail "$args to /dev/full: no message"
  # shellcheck disable=SC2086
  "$cli" $args >&- 2>err.txt
  rc=$?
  [ $rc -eq 1 ] || fail "$args with standard output closed: exit $rc, expected 1"
done
expect_rc 2
expect_rc 2 frobnicate
grep -q "unknown verb" err.txt || fail "unknown verb not named"
expect_rc 0 compose --help
grep -q "usage: veldrin-cli compose" out.txt || fail "compose --help shows no usage"

# --- bad arguments: exit 2 with the usage, nothing written ----------------------------------
bmp 2 2 ff0000 red.bmp
while IFS='|' read -r args; do
  # shellcheck disable=SC2086
  expect_rc 2 compose $args
  grep -qx "see veldrin-cli compose --help" err.txt || fail "compose $args: no pointer to the help"
  [ -e bad.bmp ] && fail "compose $args: wrote a file" && rm -f bad.bmp
done <<'EOF'
-o bad.bmp
--size 300x400
--size 300x400 -o
--size -o bad.bmp
--size 300 -o bad.bmp
--size axb -o bad.bmp
--size 2x400 -o bad.bmp
--size 300x2 -o bad.bmp
--size 32628x400 -o bad.bmp
--size 300x400x5 -o bad.bmp
--size 300x400 --size 300x400 -o bad.bmp
--size 300x400 -o bad.bmp -o bad.bmp
--size 300x400 -o bad.bmp extra
--size 300x400 --bogus -o bad.bmp
--size 300x400 --draw -o bad.bmp
--size 300x400 --draw red.bmp@1 -o bad.bmp
--size 300x400 --draw red.bmp@1,2,3 -o bad.bmp
--size 300x400 --draw red.bmp@1,2,3,4,5,6 -o bad.bmp
--size 300x400 --draw red.bmp@1,,2 -o bad.bmp
--size 300x400 --draw red.bmp@x,y -o bad.bmp
--size 300x400 --draw red.bmp@1,99999999999 -o bad.bmp
--size 300x400 --draw @1,2 -o bad.bmp
EOF

# --- the canvas picture ------------------------------------------------------------------
expect_rc 0 compose --size 720x416 -o form.bmp
[ "$(stat -c %s form.bmp)" = 892638 ] || fail "720x416: file size $(stat -c %s form.bmp)"
expect_rc 0 compose --size=300x400 --output=frame.bmp
[ "$(stat -c %s frame.bmp)" = 356662 ] || fail "300x400: file size $(stat -c %s frame.bmp)"
[ "$(pixel frame.bmp 0 0)" = f0f0f0 ] || fail "cleared canvas is not button face"

# The four --draw forms, in order, later ones over earlier ones. A file name may hold '@'.
bmp 4 3 00ff00 'gr@en.bmp'
bmp 6 6 0000ff blue.bmp
expect_rc 0 compose --size 12x12 --draw blue.bmp --draw 'gr@en.bmp@5,6' --draw red.bmp@-1,-1,3,3 \
  --draw blue.bmp@8,0,2,2,3 -o forms.bmp
[ -s err.txt ] && fail "forms: unexpected message $(cat err.txt)"
check() {  # x y want
  local got
  got=$(pixel forms.bmp "$1" "$2")
  [ "$got" = "$3" ] || fail "forms: pixel $1,$2 is $got, expected $3"
}
check 0 0 ff0000   # red stretched to 3x3 at -1,-1 covers 0..1
check 1 1 ff0000
check 2 2 0000ff   # blue in its own size at 0,0
check 5 5 0000ff
check 5 6 00ff00   # green at 5,6 in its own size 4x3
check 8 8 00ff00
check 9 8 f0f0f0
check 6 5 f0f0f0
check 8 0 f0f00f   # xor of blue (0000ff) with button face (f0f0f0)
check 9 1 f0f00f
check 7 0 f0f0f0

# Unloadable pictures: a message, nothing drawn, exit 0.
printf 'not a picture at all' >junk.png
: >empty.bmp
expect_rc 0 compose --size 12x12 --draw junk.png --draw empty.bmp --draw missing.gif@1,1 -o junk.bmp
[ "$(grep -c "nothing drawn" err.txt)" = 3 ] || fail "unloadable pictures: $(cat err.txt)"
expect_rc 0 compose --size 12x12 -o blank12.bmp
cmp -s junk.bmp blank12.bmp || fail "unloadable pictures drew something"

# Names that are no regular file are bad arguments, refused before anything is read (a FIFO
# would block, /dev/zero never ends): exit 2, nothing written. The same for generate --qr.
mkdir folder.png
mkfifo fifo.png
ln -s fifo.png link-to-fifo.png
while IFS='|' read -r name why; do
  for verb in compose generate; do
    if [ $verb = compose ]; then set -- compose --size 12x12 --draw "$name@1,1" -o special.bmp
    else set -- generate --style 1 --qr "$name" -o special.gif; fi
    timeout 60 "$cli" "$@" >out.txt 2>err.txt
    rc=$?
    [ $rc -eq 2 ] || fail "$verb with $name: exit $rc, expected 2"
    grep -qF "$name: $why" err.txt || fail "$verb with $name: message $(head -n 1 err.txt)"
    if [ -e special.bmp ] || [ -e special.gif ]; then fail "$verb with $name: wrote a file"; rm -f special.*; fi
  done
done <<'EOF'
fifo.png|not a regular file (a FIFO)
link-to-fifo.png|not a regular file (a FIFO)
/dev/zero|not a regular file (a device)
/dev/null|not a regular file (a device)
folder.png|is a directory
EOF

# --- output: replaced on success, kept on failure -------------------------------------------
printf 'old' >keep.bmp
expect_rc 0 compose --size 5x5 -o keep.bmp
[ "$(stat -c %s keep.bmp)" = 90 ] || fail "existing output not replaced"

expect_rc 1 compose --size 5x5 -o no/such/dir/out.bmp
grep -q "cannot write" err.txt || fail "missing directory: $(cat err.txt)"

# -o naming a folder is a bad argument for every verb that writes: the folder stays as it was, and
# no hidden ".gif" or ".png" is made inside it.
mkdir adir
while IFS='|' read -r verb args; do
  for out in adir adir/ . ./ adir/..; do
    # shellcheck disable=SC2086
    expect_rc 2 $verb $args -o "$out"
    grep -q "is a folder" err.txt || fail "$verb -o $out: $(cat err.txt)"
  done
done <<'EOF2'
compose|--size 5x5
qr|--text folder
generate|--style 1 --text folder
EOF2
[ -d adir ] && [ -z "$(ls -A adir)" ] || fail "a folder named as output changed: $(ls -A adir)"
[ -e .gif ] || [ -e .png ] || [ -e .bmp ] && fail "a hidden file was written: $(ls -A)"

# Special files are written in place, never replaced.
expect_rc 0 compose --size 5x5 -o /dev/null
[ -c /dev/null ] || fail "/dev/null is no longer a device"
mkfifo pipe
cat pipe >from-pipe.bmp &
expect_rc 0 compose --size 5x5 -o pipe
wait
[ -p pipe ] && [ "$(stat -c %s from-pipe.bmp)" = 90 ] || fail "writing to a named pipe"

# A symbolic link: the file it points to gets the picture, the link stays.
printf 'old' >target.bmp
ln -s target.bmp link.bmp
expect_rc 0 compose --size 5x5 -o link.bmp
[ -L link.bmp ] && [ "$(stat -c %s target.bmp)" = 90 ] || fail "writing through a symbolic link"

# A name at the length limit: the temporary name beside it is shortened, the file replaced.
long=$(printf 'x%.0s' $(seq 1 251)).bmp
printf 'old' >"$long"
expect_rc 0 compose --size 5x5 -o "$long"
[ "$(stat -c %s "$long")" = 90 ] || fail "a name at the length limit was not written"

# The replaced file's permission bits stay (never set-ID); a new file follows the umask.
grep -q "replaced without asking" <("$cli" compose --help) || fail "compose --help does not say -o replaces"
for mode in 600 640 755 6755; do
  printf 'old' >"mode$mode.bmp" && chmod "$mode" "mode$mode.bmp"
  expect_rc 0 compose --size 5x5 -o "mode$mode.bmp"
  [ "$(stat -c %a "mode$mode.bmp")" = "$(printf '%o' $((0$mode & 0777)))" ] ||
    fail "mode $mode became $(stat -c %a "mode$mode.bmp")"
done
(umask 027 && "$cli" compose --size 5x5 -o new027.bmp) || fail "writing a new file under umask 027"
[ "$(stat -c %a new027.bmp)" = 640 ] || fail "new file under umask 027 is $(stat -c %a new027.bmp)"

# A canvas picture too large to make: exit 1, the old file stays.
printf 'old' >big.bmp
expect_rc 1 compose --size 32627x32627 -o big.bmp
[ "$(cat big.bmp)" = old ] || fail "too large a picture destroyed the existing output"

# Runs veldrin-cli as a user without root's rights: this user, or nobody when this is root.
as_user=()
if [ "$(id -u)" = 0 ]; then
  if command -v setpriv >/dev/null && id nobody >/dev/null 2>&1 &&
      setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups true 2>/dev/null; then
    as_user=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups)
    chmod 755 "$work"
  else
    as_user=(skip)
  fi
fi
user_rc() {  # rc, args...
  local want=$1
  shift
  "${as_user[@]}" "$cli" "$@" >out.txt 2>err.txt
  local rc=$?
  [ $rc -eq "$want" ] || fail "veldrin-cli $* as $("${as_user[@]}" id -un): exit $rc, expected $want ($(cat err.txt))"
}
if [ "${as_user[0]:-}" != skip ]; then
  # A write-protected file is refused as cp refuses it, for every verb that writes: exit 1, the
  # file as it was, the reason said. (Root, below, replaces it as cp does for root.)
  have_gif=no
  [ -f "$(dirname "$cli")/gif89a.fne" ] && ! "$cli" qr --help | grep -q "no QR code writer" && have_gif=yes
  while IFS='|' read -r verb name args; do
    [ "$verb" = generate ] && [ $have_gif = no ] && continue
    [ "$verb" = qr ] && "$cli" qr --help | grep -q "no QR code writer" && continue
    printf 'old' >"$name" && chmod 444 "$name"
    [ "$(id -u)" = 0 ] && chown nobody "$name"
    "${as_user[@]}" cp /dev/null "$name" 2>/dev/null && fail "cp replaced the write-protected $name: the test is wrong"
    # shellcheck disable=SC2086
    user_rc 1 $verb $args -o "$name"
    [ "$(cat "$name")" = old ] && [ "$(stat -c %a "$name")" = 444 ] || fail "$verb: the write-protected $name changed"
    grep -q "$name: write-protected" err.txt || fail "$verb: no reason for the refusal: $(cat err.txt)"
    if [ "$(id -u)" = 0 ]; then
      # shellcheck disable=SC2086
      expect_rc 0 $verb $args -o "$name"
      [ "$(cat "$name")" != old ] || fail "$verb as root: the write-protected $name was not replaced, as cp would"
    fi
  done <<'EOF2'
compose|locked.bmp|--size 5x5
qr|locked.png|--text locked
generate|locked.gif|--style 1 --text locked
EOF2
  # check of a GIF this user may not read names the reason, not "not a GIF file".
  if [ $have_gif = yes ]; then
    expect_rc 0 generate --style 1 --text private -o private
    chmod 600 private.gif
    [ "$(id -u)" = 0 ] || chmod 000 private.gif
    user_rc 2 check private.gif
    grep -q "private.gif: Permission denied" err.txt || fail "check of an unreadable GIF: $(cat err.txt)"
    grep -q "not a GIF" err.txt && fail "check calls an unreadable GIF not a GIF"
    # Nor "no such file" for a GIF in a folder this user may not enter.
    mkdir closed && cp private.gif closed/ && chmod 644 closed/private.gif && chmod 700 closed
    [ "$(id -u)" = 0 ] || chmod 000 closed
    user_rc 2 check closed/private.gif
    grep -q "closed/private.gif: Permission denied" err.txt || fail "check in a closed folder: $(cat err.txt)"
    chmod 755 closed
    chmod 644 private.gif
  fi
  # A folder this user may not write to: a file there that the user may write is written in
  # place; a read-only one stays as it was.
  mkdir ro && printf 'old' >ro/out.bmp && printf 'old' >ro/locked.bmp && chmod 444 ro/locked.bmp
  [ "$(id -u)" = 0 ] && chown nobody ro/out.bmp
  chmod 555 ro
  user_rc 0 compose --size 5x5 -o ro/out.bmp
  [ "$(stat -c %s ro/out.bmp)" = 90 ] || fail "read-only folder: the writable file was not written"
  user_rc 1 compose --size 5x5 -o ro/locked.bmp
  [ "$(cat ro/locked.bmp)" = old ] || fail "read-only folder: the read-only file changed"
  chmod 755 ro
fi

# A link in a shared sticky folder is followed only when it belongs to this user or the
# folder's owner; another user's link is refused and the file it names stays as it was.
mkdir shared && chmod 1777 shared
printf 'secret' >victim.bmp
ln -s "$work/victim.bmp" shared/own.bmp
expect_rc 0 compose --size 5x5 -o shared/own.bmp
[ -L shared/own.bmp ] && [ "$(stat -c %s victim.bmp)" = 90 ] || fail "own link in a sticky folder not followed"
if [ "$(id -u)" = 0 ] && id nobody >/dev/null 2>&1; then
  printf 'secret' >victim.bmp
  ln -s "$work/victim.bmp" shared/planted.bmp && chown -h nobody shared/planted.bmp
  expect_rc 1 compose --size 5x5 -o shared/planted.bmp
  [ "$(cat victim.bmp)" = secret ] || fail "wrote through a link planted in a sticky folder"
  grep -q "symbolic link" err.txt || fail "refused link without a reason: $(cat err.txt)"
fi

leftovers=$(find . -name '.*' ! -name . | wc -l)
[ "$leftovers" = 0 ] || fail "temporary files left behind: $(find . -name '.*' ! -name .)"

if [ $failures -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all command-line checks passed"
