#!/usr/bin/env bash
# A save onto a full disk names the full disk as the reason and leaves nothing behind: a new file
# (written beside the target, then renamed) and an existing file written in place (no file can
# be made in its folder). Each case mounts a small tmpfs in a mount namespace of its own (as root,
# or as root of a user namespace); without either the test is skipped.
#   full_disk_test.sh VELDRIN_CLI QR_PICTURE
set -u
cli=$(realpath "$1")
qr=$(realpath "$2")
if unshare -m true 2>/dev/null; then
  ns=(unshare -m)
elif unshare -Urm true 2>/dev/null; then
  ns=(unshare -Urm)
else
  echo "SKIP: no mount namespace for a small file system"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# case NAME: runs in its own namespace; prints "ok" or what went wrong.
run_case() {
  "${ns[@]}" bash -s "$cli" "$qr" "$work/$1" "$1" <<'INNER'
set -u
cli=$1 qr=$2 mnt=$3 name=$4
mkdir -p "$mnt"
case $name in
  new-file)
    mount -t tmpfs -o size=192k tmpfs "$mnt" || { echo "mount failed"; exit 0; }
    target=$mnt/out.gif
    ;;
  in-place)
    # Few inodes: once they are used up no file can be made beside the target.
    mount -t tmpfs -o size=192k,nr_inodes=8 tmpfs "$mnt" || { echo "mount failed"; exit 0; }
    target=$mnt/out.gif
    printf 'the old file' > "$target"
    dd if=/dev/zero of="$mnt/filler" bs=4k 2>/dev/null
    i=0
    while touch "$mnt/inode$i" 2>/dev/null; do i=$((i + 1)); [ $i -gt 100 ] && break; done
    ;;
esac
# Every block taken.
[ -e "$mnt/filler" ] || dd if=/dev/zero of="$mnt/filler" bs=4k 2>/dev/null
before=$(ls -A "$mnt" | sort)
old=$(cat "$target" 2>/dev/null | od -An -tx1)
"$cli" generate --style 2 --qr "$qr" -o "$target" >"$mnt.out" 2>&1
rc=$?
msg=$(cat "$mnt.out")
after=$(ls -A "$mnt" | sort)
problems=()
[ $rc -ne 0 ] || problems+=("exit 0")
case $msg in *"原因：磁盘已满。"*) ;; *) problems+=("reason not the full disk") ;; esac
[ "$before" = "$after" ] || problems+=("files changed: $(diff <(echo "$before") <(echo "$after") | tr '\n' ' ')")
[ "$(cat "$target" 2>/dev/null | od -An -tx1)" = "$old" ] || problems+=("target changed")
if [ ${#problems[@]} -eq 0 ]; then echo ok; else echo "${problems[*]} | $msg"; fi
INNER
}

for name in new-file in-place; do
  result=$(run_case "$name")
  if [ "$result" = ok ]; then
    echo "ok: $name"
  else
    echo "FAIL: $name: $result"
    failures=$((failures + 1))
  fi
done
exit $((failures > 0))
