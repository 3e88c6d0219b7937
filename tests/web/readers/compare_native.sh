#!/bin/bash
# Runs the browser build's reader test (veldrin-readers-test.js under node) and holds what its
# readers found in each picture against the native tools on the same picture files: ZXingReader
# (ZXing-C++) and zbarimg (zbar) must agree, picture by picture, on whether there is a code and
# on its text.
# Usage: compare_native.sh VELDRIN-READERS-TEST.JS. Exits 77 (skipped) without node or the tools.
set -u
test_js=$1
top=$(cd "$(dirname "$0")/../../.." && pwd)
[ -f "$test_js" ] || { echo "skipped: no $test_js (cmake --build build-web/core --target veldrin-readers-test)"; exit 77; }
for tool in node ZXingReader zbarimg; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool missing"; exit 77; }
done
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail=0
node --no-experimental-fetch "$test_js" "$top" "$dir" || fail=1
[ -s "$dir/found.txt" ] || { echo "FAIL: the test wrote no list of findings"; exit 1; }

found() { [ "$1" = none ] && echo none || echo found; }
printf '\n%-22s %-18s %-18s\n' picture "ZXing web/native" "zbar web/native"
while IFS=$'\t' read -r name web_zxing web_zbar; do
  native_zxing=$(ZXingReader -format QRCode "$dir/$name.png" 2>/dev/null | sed -n 's/^Text: *"\(.*\)"$/\1/p' | head -n1)
  [ -n "$native_zxing" ] || native_zxing=none
  native_zbar=$(zbarimg -q --raw -Sdisable -Sqrcode.enable "$dir/$name.png" 2>/dev/null) || native_zbar=none
  printf '%-22s %-18s %-18s\n' "$name" "$(found "$web_zxing")/$(found "$native_zxing")" \
    "$(found "$web_zbar")/$(found "$native_zbar")"
  [ "$web_zxing" = "$native_zxing" ] || { echo "FAIL: $name: ZXing-C++ read \"$web_zxing\" in the browser, \"$native_zxing\" natively"; fail=1; }
  if [ "$name" = latin-1 ]; then
    # Unmarked ISO 8859-1 text: zbar-wasm guesses another character set than zbarimg does (see
    # the test's case); both must still find the code.
    [ "$(found "$web_zbar")" = "$(found "$native_zbar")" ] || { echo "FAIL: $name: zbar found it in one build only"; fail=1; }
  else
    [ "$web_zbar" = "$native_zbar" ] || { echo "FAIL: $name: zbar read \"$web_zbar\" in the browser, \"$native_zbar\" natively"; fail=1; }
  fi
done <"$dir/found.txt"
[ $fail -eq 0 ] && echo "the browser build's readers agree with ZXingReader and zbarimg"
exit $fail
