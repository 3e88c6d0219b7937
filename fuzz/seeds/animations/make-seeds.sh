#!/usr/bin/env bash
# Makes the small animations in this folder, the seeds of the animation fuzz targets (FFmpeg,
# ImageMagick and libwebp's gif2webp; the hand-made APNGs with Python's zlib).
set -euo pipefail
cd "$(dirname "$0")"
ffmpeg -v error -nostdin -y -f lavfi -i "testsrc=size=16x12:rate=4:duration=1" -plays 0 -f apng ffmpeg-testsrc.apng
ffmpeg -v error -nostdin -y -f lavfi \
  -i "testsrc2=size=12x10:rate=3:duration=1,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='if(lt(X,6),255,60*T+5*Y)'" \
  -plays 2 -f apng ffmpeg-translucent.apng
ffmpeg -v error -nostdin -y -f lavfi \
  -i "testsrc=size=24x16:rate=4:duration=1,split[a][b];[a]palettegen=max_colors=16[p];[b][p]paletteuse" \
  -plays 0 -f apng ffmpeg-palette.apng
python3 - <<'PY'
import struct, zlib
def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
def idat(w, h, px):
    raw = b''.join(b'\0' + bytes(sum((px(x, y) for x in range(w)), ())) for y in range(h))
    return zlib.compress(raw)
def fctl(seq, w, h, x, y, dispose, blend, num=1, den=10):
    return struct.pack('>IIIIIHHBB', seq, w, h, x, y, num, den, dispose, blend)
def apng(cw, ch, frames, hidden=None, plays=0):
    out = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', cw, ch, 8, 6, 0, 0, 0))
    out += chunk(b'acTL', struct.pack('>II', len(frames), plays))
    seq = 0
    if hidden: out += chunk(b'IDAT', idat(cw, ch, hidden))
    for i, (w, h, x, y, d, b, px) in enumerate(frames):
        out += chunk(b'fcTL', fctl(seq, w, h, x, y, d, b)); seq += 1
        data = idat(w, h, px)
        if i == 0 and not hidden: out += chunk(b'IDAT', data)
        else: out += chunk(b'fdAT', struct.pack('>I', seq) + data); seq += 1
    return out + chunk(b'IEND', b'')
opaque = lambda x, y: (200, 50 * y % 256, 40 * x % 256, 255)
half = lambda x, y: (90 * y % 256, 30 + 60 * x % 256, 200, 0 if x == 0 else 64 + 30 * x + 20 * y)
open('blend-over-dispose-previous.apng', 'wb').write(apng(6, 5, [
    (6, 5, 0, 0, 0, 0, opaque), (3, 2, 1, 1, 2, 1, half), (4, 3, 2, 2, 1, 1, half), (2, 2, 0, 0, 0, 0, half)]))
open('hidden-default-image.apng', 'wb').write(apng(6, 5, [
    (4, 3, 2, 2, 1, 1, half), (3, 2, 1, 1, 2, 1, half), (6, 5, 0, 0, 2, 0, opaque)], hidden=opaque))
PY
convert -size 20x16 xc:white -fill red -draw 'circle 10,8 10,2' '(' +clone -fill blue -draw 'rectangle 2,2 7,7' ')' \
  '(' +clone -fill green -draw 'rectangle 12,10 18,14' ')' -set delay 5 -layers OptimizeTransparency -loop 0 \
  magick-optimised.gif
convert -size 12x10 xc:none -fill red -draw 'rectangle 2,2 6,6' \
  '(' -size 12x10 xc:none -fill blue -draw 'rectangle 4,3 9,8' -set dispose Background ')' \
  '(' -size 12x10 xc:none -fill yellow -draw 'point 1,1' -set dispose Previous ')' -set delay 3 transparent-disposal.gif
gif2webp -quiet magick-optimised.gif -o gif2webp-optimised.webp
gif2webp -quiet -lossy transparent-disposal.gif -o gif2webp-lossy-transparent.webp
gif2webp -quiet -mixed transparent-disposal.gif -o gif2webp-mixed.webp
