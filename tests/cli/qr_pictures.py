"""Picture files for the compose test, and the comparison with an independent resampler.

  qr_pictures.py variants BASE.png DIR   writes the QR code in every picture kind into DIR
  qr_pictures.py garbage DIR             writes damaged files of every kind into DIR
  qr_pictures.py compare OUT.bmp SOURCE X Y W H [--on-white]
                                         prints the mean absolute difference between the W x H
                                         block of OUT at X,Y and SOURCE box-resampled to W x H,
                                         and whether everything outside the block is button face
Run with /usr/bin/python3 (it needs PIL).
"""
import os
import random
import struct
from fractions import Fraction
import sys

from PIL import Image


def grey_image(base_path):
    """The QR code as a black-and-white L image."""
    im = Image.open(base_path).convert("L")
    return im.point(lambda v: 255 if v >= 128 else 0)


def bmp_bytes(im, bits, top_down):
    """An uncompressed BMP of bits 1, 4, 8, 24 or 32 from a black-and-white L image."""
    w, h = im.size
    px = im.load()
    if bits == 1:
        palette = [(0, 0, 0), (255, 255, 255)]
        index = lambda v: 1 if v else 0
    elif bits == 4:
        palette = [(i * 17, i * 17, i * 17) for i in range(16)]
        index = lambda v: v >> 4
    elif bits == 8:
        palette = [(i, i, i) for i in range(256)]
        index = lambda v: v
    else:
        palette = []
    stride = (w * bits + 31) // 32 * 4
    rows = []
    for y in range(h):
        row = bytearray()
        if bits in (1, 4, 8):
            acc, n = 0, 0
            for x in range(w):
                acc = (acc << bits) | index(px[x, y])
                n += bits
                if n == 8:
                    row.append(acc)
                    acc, n = 0, 0
            if n:
                row.append(acc << (8 - n))
        else:
            for x in range(w):
                v = px[x, y]
                row += bytes((v, v, v)) if bits == 24 else bytes((v, v, v, 0))  # 4th byte ignored
        row += b"\0" * (stride - len(row))
        rows.append(bytes(row))
    if not top_down:
        rows.reverse()
    table = b"".join(bytes((b, g, r, 0)) for (r, g, b) in palette)
    offset = 14 + 40 + len(table)
    data = b"".join(rows)
    header = b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, w, -h if top_down else h, 1, bits, 0, len(data), 0, 0,
                       len(palette) if bits == 4 else 0, 0)
    return header + info + table + data


def ico_bytes(im, type_word=1, transparent_white=False):
    """A one-image icon (or cursor): 32-bit BGRA image plus AND mask, bottom row first."""
    w, h = im.size
    assert w <= 256 and h <= 256
    px = im.load()
    xor = bytearray()
    mask_stride = (w + 31) // 32 * 4
    mask = bytearray()
    for y in reversed(range(h)):
        mrow = bytearray(mask_stride)
        for x in range(w):
            v = px[x, y]
            if transparent_white and v:
                xor += bytes((0, 0, 255, 0))  # red but fully transparent: must not show
                mrow[x // 8] |= 0x80 >> (x % 8)
            else:
                xor += bytes((v, v, v, 255))
        mask += mrow
    info = struct.pack("<IiiHHIIiiII", 40, w, 2 * h, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    image = info + bytes(xor) + bytes(mask)
    head = struct.pack("<HHH", 0, type_word, 1)
    entry = struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, 32, len(image), 6 + 16)
    return head + entry + image


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def gif_is_interlaced(path):
    data = open(path, "rb").read()
    pos = 13
    if data[10] & 0x80:
        pos += 3 * (2 << (data[10] & 7))
    while data[pos] == 0x21:  # skip extensions
        pos += 2
        while data[pos]:
            pos += data[pos] + 1
        pos += 1
    assert data[pos] == 0x2C
    return bool(data[pos + 9] & 0x40)


def variants(base_path, out):
    im = grey_image(base_path)
    rgb = im.convert("RGB")
    rgb.save(os.path.join(out, "png-rgb.png"))
    rgba = im.convert("RGBA")
    rgba.putalpha(im.point(lambda v: 0 if v else 255))  # white parts fully transparent
    # Colour under the transparent parts must not matter: make it red.
    r, g, b, a = rgba.split()
    rgba = Image.merge("RGBA", (r.point(lambda v: 255), g.point(lambda v: 0 if v else 0),
                                b.point(lambda v: 0), a))
    rgba.save(os.path.join(out, "png-alpha.png"))
    rgb.save(os.path.join(out, "jpeg-colour.jpg"), quality=95)
    im.save(os.path.join(out, "jpeg-grey.jpg"), quality=95)
    for bits in (1, 4, 8, 24, 32):
        write(os.path.join(out, "bmp-%d-bottom-up.bmp" % bits), bmp_bytes(im, bits, False))
        write(os.path.join(out, "bmp-%d-top-down.bmp" % bits), bmp_bytes(im, bits, True))
    im.save(os.path.join(out, "gif-plain.gif"), interlace=False)
    im.save(os.path.join(out, "gif-interlaced.gif"), interlace=True)
    assert not gif_is_interlaced(os.path.join(out, "gif-plain.gif"))
    assert gif_is_interlaced(os.path.join(out, "gif-interlaced.gif"))
    write(os.path.join(out, "icon.ico"), ico_bytes(im))
    write(os.path.join(out, "icon-masked.ico"), ico_bytes(im, transparent_white=True))
    write(os.path.join(out, "cursor.cur"), ico_bytes(im, type_word=2))
    im.convert("P").save(os.path.join(out, "pcx-8.pcx"))
    one = im.convert("1")  # 0 black, 1 white
    one.save(os.path.join(out, "pcx-1.pcx"))
    data = bytearray(open(os.path.join(out, "pcx-1.pcx"), "rb").read())
    data[1] = 3  # the version that 1-bit files carry
    write(os.path.join(out, "pcx-1.pcx"), bytes(data))
    assert open(os.path.join(out, "pcx-8.pcx"), "rb").read()[3] == 8


def garbage(out):
    rng = random.Random(20261213)
    heads = {
        "bmp": b"BM", "jpeg": b"\xff\xd8", "png": b"\x89PNG\r\n\x1a\n", "ico": b"\0\0\1\0\1\0",
        "cur": b"\0\0\2\0\1\0", "gif": b"GIF89a", "pcx8": b"\x0a\x05\x01\x08", "pcx1": b"\x0a\x03\x01\x01",
    }
    for name, head in heads.items():
        for n in (8, 64, 1000):
            body = bytes(rng.randrange(256) for _ in range(n))
            write(os.path.join(out, "garbage-%s-%d" % (name, n)), head + body)
    write(os.path.join(out, "garbage-random"), bytes(rng.randrange(256) for _ in range(4096)))
    write(os.path.join(out, "garbage-empty"), b"")
    write(os.path.join(out, "garbage-seven"), b"BM\0\0\0\0\0")


def truncated(src_dir, out):
    for name in sorted(os.listdir(src_dir)):
        data = open(os.path.join(src_dir, name), "rb").read()
        for cut in (8, 30, len(data) // 2):
            if 0 < cut < len(data):
                write(os.path.join(out, "cut-%d-%s" % (cut, name)), data[:cut])
        # Only the last byte missing: for some kinds every pixel is still there.
        write(os.path.join(out, "lastbyte-%s" % name), data[:-1])


def overlaps(n_src, n_dst):
    """For each target pixel, (source index, weight) pairs: the overlap of the target interval
    [i, i+1) * n_src / n_dst with each source pixel [j, j+1), as a fraction of the target interval."""
    out = []
    for i in range(n_dst):
        lo, hi = Fraction(i * n_src, n_dst), Fraction((i + 1) * n_src, n_dst)
        pairs = []
        j = int(lo)
        while j < hi:
            part = min(hi, j + 1) - max(lo, j)
            if part > 0:
                pairs.append((j, part / (hi - lo)))
            j += 1
        out.append(pairs)
    return out


def area_average(src, w, h):
    """src (RGB) resampled to w x h: every target pixel the area-weighted mean of its source block."""
    sw, sh = src.size
    px = list(src.getdata())
    cols, rows = overlaps(sw, w), overlaps(sh, h)
    colsf = [[(j, float(f)) for j, f in c] for c in cols]
    horiz = []  # sh rows of w target columns, per channel sums
    for y in range(sh):
        line = px[y * sw:(y + 1) * sw]
        horiz.append([tuple(sum(f * line[j][k] for j, f in c) for k in range(3)) for c in colsf])
    result = []
    for r in rows:
        rf = [(j, float(f)) for j, f in r]
        for x in range(w):
            result.append(tuple(int(sum(f * horiz[j][x][k] for j, f in rf) + 0.5) for k in range(3)))
    im = Image.new("RGB", (w, h))
    im.putdata(result)
    return im


def compare(out_bmp, source, x, y, w, h, on_white):
    out = Image.open(out_bmp).convert("RGB")
    src = Image.open(source)
    if on_white or src.mode in ("RGBA", "LA", "PA") or "transparency" in src.info:
        src = src.convert("RGBA")
        white = Image.new("RGBA", src.size, (255, 255, 255, 255))
        src = Image.alpha_composite(white, src)
    src = src.convert("RGB")
    got = out.crop((x, y, x + w, y + h)).tobytes()

    def mad(ref):
        b = ref.tobytes()
        return sum(abs(p - q) for p, q in zip(got, b)) / len(got)

    # PIL's box filter samples the kernel at pixel centres: exact area averaging when shrinking by
    # a whole factor, close to nearest-pixel when enlarging. The area-weighted average itself is
    # worked out below from the overlaps of the pixel intervals.
    plain = mad(src.resize((w, h), Image.BOX))
    area = mad(area_average(src, w, h))
    # Everything outside the block: the button face of the cleared canvas.
    face = True
    W, H = out.size
    opx = out.load()
    for yy in range(H):
        for xx in range(W):
            if not (x <= xx < x + w and y <= yy < y + h) and opx[xx, yy] != (240, 240, 240):
                face = False
                break
        if not face:
            break
    print("%.3f %.3f %s %dx%d" % (area, plain, "face" if face else "not-face", W, H))


def main():
    cmd = sys.argv[1]
    if cmd == "variants":
        variants(sys.argv[2], sys.argv[3])
    elif cmd == "garbage":
        garbage(sys.argv[2])
    elif cmd == "truncated":
        truncated(sys.argv[2], sys.argv[3])
    elif cmd == "compare":
        x, y, w, h = (int(v) for v in sys.argv[4:8])
        compare(sys.argv[2], sys.argv[3], x, y, w, h, "--on-white" in sys.argv[8:])
    else:
        sys.exit("unknown command " + cmd)


if __name__ == "__main__":
    main()
