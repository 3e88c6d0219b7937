#!/usr/bin/env bash
# What veldrin-cli keeps for itself and what it shows of names: its private folder removed when a
# signal ends it and left ones removed a day later, standard input refused at its first bytes,
# names shown with their control characters escaped, the kept-styles folder used only when it is
# the user's own, frames never read through a link, and check --json's names kept to the byte.
#   private_files_test.sh VELDRIN_CLI
# Parts that make GIFs need gif89a.fne beside the tool and the QR reader and writer; they are
# skipped without them (the rest still runs).
set -u
cli=$(realpath "$1")
work=$(mktemp -d)
trap 'exec 3>&- 2>/dev/null; rm -rf "$work"' EXIT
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
esc=$(printf '\033')
no_raw_controls() {  # no_raw_controls WHAT FILE: no ESC, BEL or C1 control in FILE
  if grep -q "$esc" "$2" || grep -q "$(printf '\007')" "$2" || LC_ALL=C grep -q "$(printf '\302[\200-\237]')" "$2"; then
    fail "$1: a raw control character: $(od -c "$2" | head -5)"
  fi
}
export TMPDIR=$work/tmp XDG_DATA_HOME=$work/data
mkdir -p "$TMPDIR"
styles=$XDG_DATA_HOME/veldrin/styles
leftovers() { find "$TMPDIR" -mindepth 1 -maxdepth 1 -name 'veldrin-cli-*' | sort; }

have_gif=no
[ -f "$(dirname "$cli")/gif89a.fne" ] && ! "$cli" check --help | grep -q "no ZXing-C++, no zbar" &&
  ! "$cli" qr --help | grep -q "no QR code writer" && have_gif=yes

# Two frames for an animation of one's own (a folder of pictures) and a frame for kept styles.
mkdir -p frames
if "$cli" qr --text one --size 120 -o frames/f1.png >/dev/null 2>&1 &&
  "$cli" qr --text two --size 120 -o frames/f2.png >/dev/null 2>&1; then
  have_frames=yes
else
  have_frames=no
fi

# --- standard input is refused at its first bytes when they are no picture ------------------
run 1 generate --style 2 --qr - -o zeros </dev/zero
grep -q "不是能识别的图片格式" err.txt || fail "--qr - </dev/zero: $(head -c 300 err.txt)"
[ -e zeros.gif ] && fail "--qr - </dev/zero wrote a GIF"
[ -z "$(leftovers)" ] || fail "--qr - </dev/zero left $(leftovers)"

# --- names and arguments are shown with their control characters escaped -------------------
run 2 generate --style 2 --qr "x${esc}[2J${esc}]0;title$(printf '\007')" -o y
no_raw_controls "generate --qr with escapes" err.txt
grep -q 'x\\x1B\[2J\|x\\u{1B}\[2J\|x\\e\[2J' err.txt || fail "the name is not shown escaped: $(cat err.txt)"
"$cli" "verb${esc}[2J" >out.txt 2>err.txt
no_raw_controls "an unknown verb" err.txt
if [ $have_frames = yes ]; then
  mkdir -p unreadable
  cp frames/f1.png unreadable/a1.png
  printf '\211PNG\r\n\032\n broken' >"unreadable/a2${esc}[2J.png"
  run 1 generate --style-file unreadable --text x -o u
  no_raw_controls "--style-file with a damaged picture" err.txt
  grep -q "a2" err.txt || fail "the damaged picture is not named: $(cat err.txt)"
fi

# --- kept styles: the folder must be the user's own; frames are not read through links ------
make_style() {  # make_style FOLDER-NAME: a kept style of one 120 x 120 frame
  local folder=$styles/$1
  mkdir -p "$folder"
  cp frames/f1.png "$folder/frame0001.png"
  printf 'veldrin-style 1\nname %s\nsize 120 120\nsquare 10 10 100\ndelays 8\n' "${2:-kept.gif}" >"$folder/style.txt"
}
if [ $have_frames = yes ]; then
  make_style "style-00000000000000001${esc}[31m"
  make_style style-00000000000000002
  mkdir -p "$styles/.incoming-old"
  touch -d '2 days ago' "$styles/.incoming-old"
  cp frames/f2.png outside.png
  rm "$styles/style-00000000000000002/frame0001.png"
  ln -s "$work/outside.png" "$styles/style-00000000000000002/frame0001.png"
  chmod 0777 "$styles"
  touch -d '2 days ago' "$styles/.incoming-old"
  run 1 styles
  grep -q "别的用户也能写入" err.txt && grep -qF "$styles" err.txt || fail "styles in a 0777 folder: $(cat err.txt)"
  [ -s out.txt ] && fail "styles in a 0777 folder listed: $(cat out.txt)"
  [ -d "$styles/.incoming-old" ] || fail "styles removed an old incoming folder from a 0777 folder"
  if [ "$(id -u)" = 0 ]; then
    chmod 0755 "$styles"
    chown 65534:65534 "$styles"
    run 1 styles
    grep -q "属于别的用户" err.txt || fail "styles in another user's folder: $(cat err.txt)"
    [ -d "$styles/.incoming-old" ] || fail "styles removed an old incoming folder from another user's folder"
    chown 0:0 "$styles"
  fi
  chmod 0700 "$styles"
  run 0 styles
  [ "$(wc -l <out.txt)" = 1 ] || fail "styles: not one style listed: $(cat out.txt)"
  no_raw_controls "styles" out.txt
  grep -q "第 1 帧是符号链接" err.txt || fail "a frame linked out of its folder: $(cat err.txt)"
  [ -d "$styles/.incoming-old" ] && fail "an old incoming folder stayed in the user's own folder"
fi

# --- the private folder -------------------------------------------------------------------
if [ $have_gif = yes ]; then
  # Standard output closed early: SIGPIPE ends the run, and its folder goes with it.
  "$cli" generate --style 2 --text "through a pipe" -o - 2>err.txt | head -c 2000 >/dev/null
  [ -z "$(leftovers)" ] || fail "generate -o - | head left $(leftovers)"

  # Ended by a signal while it waits for standard input, an animation already brought into its
  # folder.
  if [ $have_frames = yes ]; then
    for sig in TERM HUP PIPE; do
      mkfifo fifo
      "$cli" generate --style-file frames --qr - -o sig <fifo >/dev/null 2>err.txt &
      pid=$!
      exec 3>fifo
      for _ in $(seq 600); do
        [ -n "$(find "$TMPDIR" -name frame0002.png 2>/dev/null)" ] && break
        sleep 0.1
      done
      [ -n "$(leftovers)" ] || fail "SIG$sig: no private folder was made ($(cat err.txt))"
      kill -"$sig" $pid
      wait $pid
      rc=$?
      exec 3>&-
      rm -f fifo
      [ $rc -eq $((128 + $(kill -l $sig))) ] || fail "SIG$sig: exit $rc"
      [ -z "$(leftovers)" ] || fail "SIG$sig left $(leftovers)"
      rm -rf "${TMPDIR:?}"/veldrin-cli-*
    done
  fi

  # A folder of this naming left a day ago goes at the next start; a younger one stays, and so
  # does one of another naming.
  mkdir "$TMPDIR/veldrin-cli-Old123" "$TMPDIR/veldrin-cli-New123" "$TMPDIR/veldrin-cli-other"
  touch "$TMPDIR/veldrin-cli-Old123/stdin"
  touch -d '25 hours ago' "$TMPDIR/veldrin-cli-Old123" "$TMPDIR/veldrin-cli-other"
  touch -d '23 hours ago' "$TMPDIR/veldrin-cli-New123"
  run 0 generate --style 2 --text "stale" -o stale
  [ "$(leftovers | xargs -n1 basename | tr '\n' ' ')" = "veldrin-cli-New123 veldrin-cli-other " ] ||
    fail "stale folders: $(leftovers)"
fi

# --- check --json: the name's bytes, C1 controls escaped ----------------------------------
if [ $have_gif = yes ]; then
  run 0 generate --style 3 --text "named" -o good
  for name in "a$(printf '\377').gif" "a$(printf '\376').gif" "c$(printf '\302\205\302\233')[2J.gif"; do
    cp good.gif "$name"
  done
  "$cli" check --json "a$(printf '\377').gif" "a$(printf '\376').gif" "c$(printf '\302\205\302\233')[2J.gif" \
    missing$(printf '\377').gif >out.txt 2>err.txt
  no_raw_controls "check --json" out.txt
  python3 - <<'PY' || fail "check --json names: $(head -c 600 out.txt)"
import json, os
lines = open("out.txt", "rb").read().splitlines()
assert len(lines) == 4, lines
objects = [json.loads(l) for l in lines]
names = [b"a\xff.gif", b"a\xfe.gif", b"c\xc2\x85\xc2\x9b[2J.gif", b"missing\xff.gif"]
for o, name in zip(objects, names):
    assert bytes.fromhex(o["name_bytes"]) == name, (o["name_bytes"], name)
    assert o["file"] == name.decode("utf-8", "replace"), o["file"]
assert objects[0]["file"] == objects[1]["file"] and objects[0]["name_bytes"] != objects[1]["name_bytes"]
assert objects[0]["status"] == "ok" and objects[3]["status"] == "missing"
assert b"\\u0085\\u009b" in lines[2], lines[2]
PY
fi

[ $failures -eq 0 ] && echo "all private-file checks passed"
[ $failures -eq 0 ]
