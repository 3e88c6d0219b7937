#!/usr/bin/env bash
# Renders every style afresh and compares the result byte for byte with the committed ImgRes/.
# Usage: reproduce.sh STYLEGEN SOURCE_DIR. Exits 77 (skipped) without the CJK fonts.
set -euo pipefail
stylegen=$1
source_dir=$2
for font in /usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc /usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc; do
  if [ ! -f "$font" ]; then
    echo "skipped: $font is missing (fonts-noto-cjk)"
    exit 77
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
QT_QPA_PLATFORM=offscreen "$stylegen" --out "$work"
status=0
for style in 1 2 3; do
  if ! diff -r "$work/$style" "$source_dir/ImgRes/$style"; then
    echo "style $style: the committed frames differ from what the generator makes"
    status=1
  fi
done
exit $status
