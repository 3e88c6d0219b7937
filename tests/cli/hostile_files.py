#!/usr/bin/env python3
"""Small files that declare large work: each runs veldrin-cli in a child process, whose time and
peak memory come from wait4, and must end within generous limits (10 s, 300 MB) with the exit
status its row gives: read, or refused with a reason. The files are made here, a few kilobytes
each, except the million-frame GIF (about 20 MB, made in the test folder). Checked GIFs, QR
pictures, and own animations (files and a kept style) as the style.

usage: hostile_files.py VELDRIN_CLI [SCALE]   (SCALE multiplies both limits, for sanitizer builds)
"""
import os
import struct
import sys
import tempfile
import time
import zlib

MAX_SECONDS = 10.0
MAX_RSS_KB = 300 * 1024


def lzw(pixels, min_code_size):
    """GIF's LZW of a bytes object, as sub-blocks."""
    clear, end = 1 << min_code_size, (1 << min_code_size) + 1
    out, acc, nbits = bytearray(), 0, 0
    size = min_code_size + 1

    def emit(code):
        nonlocal acc, nbits
        acc |= code << nbits
        nbits += size
        while nbits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8

    table, next_code = {}, end + 1
    emit(clear)
    prefix = None
    for p in pixels:
        if prefix is None:
            prefix = p
            continue
        key = (prefix, p)
        if key in table:
            prefix = table[key]
            continue
        emit(prefix)
        if next_code < 4096:
            table[key] = next_code
            next_code += 1
            if next_code > (1 << size) and size < 12:
                size += 1
        else:
            emit(clear)
            table, next_code, size = {}, end + 1, min_code_size + 1
        prefix = p
    if prefix is not None:
        emit(prefix)
    emit(end)
    if nbits:
        out.append(acc & 0xFF)
    blocks = bytearray([min_code_size])
    for i in range(0, len(out), 255):
        chunk = out[i:i + 255]
        blocks += bytes([len(chunk)]) + chunk
    return bytes(blocks + b"\0")


def gif(screen_w, screen_h, images):
    """images: (left, top, width, height, colour index, disposal). A 4-colour global palette."""
    data = bytearray(b"GIF89a" + struct.pack("<HHBBB", screen_w, screen_h, 0x81, 0, 0))
    data += bytes([0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 255])
    encoded = {}
    for left, top, w, h, colour, disposal in images:
        data += b"\x21\xF9\x04" + bytes([disposal << 2]) + b"\x00\x00\x00\x00"
        data += b"\x2C" + struct.pack("<HHHHB", left, top, w, h, 0)
        key = (w, h, colour)
        if key not in encoded:
            encoded[key] = lzw(bytes([colour]) * (w * h), 2)
        data += encoded[key]
    return bytes(data + b"\x3B")


def png_1bit(width, height):
    """An all-white 1-bit greyscale PNG: a few kilobytes for any size."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    row = b"\0" + b"\xFF" * ((width + 7) // 8)
    compressor = zlib.compressobj(9)
    idat = b"".join(compressor.compress(row) for _ in range(height)) + compressor.flush()
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 1, 0, 0, 0, 0)) +
            chunk(b"IDAT", idat) + chunk(b"IEND", b""))


def png_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def apng_zeros(side):
    """A one-frame APNG of side x side black 8-bit grey pixels: zlib makes it a few tens of KB."""
    compressor = zlib.compressobj(9)
    row = bytes(side + 1)
    idat = b"".join(compressor.compress(row) for _ in range(side)) + compressor.flush()
    fctl = struct.pack(">IIIIIHHBB", 0, side, side, 0, 0, 1, 10, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 0, 0, 0, 0)) +
            png_chunk(b"acTL", struct.pack(">II", 1, 0)) + png_chunk(b"fcTL", fctl) + png_chunk(b"IDAT", idat) +
            png_chunk(b"IEND", b""))


def animated_webp(canvas_w, canvas_h):
    """An animated WebP whose canvas is canvas_w x canvas_h, holding one 1x1 lossless frame (the
    VP8L chunk libwebp writes for a red pixel)."""
    image = bytes.fromhex("5650384c0f0000002f000000000710fd8ffe0722a2ff0100")

    def chunk(kind, body):
        return kind + struct.pack("<I", len(body)) + body + (b"\0" if len(body) & 1 else b"")

    def u24(v):
        return struct.pack("<I", v)[:3]

    vp8x = bytes([0x12, 0, 0, 0]) + u24(canvas_w - 1) + u24(canvas_h - 1)
    anmf = u24(0) + u24(0) + u24(0) + u24(0) + u24(100) + bytes([0]) + image
    body = b"WEBP" + chunk(b"VP8X", vp8x) + chunk(b"ANIM", bytes(4) + struct.pack("<H", 0)) + chunk(b"ANMF", anmf)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def run(argv, env=None, stdin=os.devnull):
    start = time.monotonic()
    pid = os.fork()
    if pid == 0:
        os.dup2(os.open(stdin, os.O_RDONLY), 0)
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 1)
        os.dup2(devnull, 2)
        try:
            os.execve(argv[0], argv, env if env is not None else os.environ)
        finally:
            os._exit(127)
    deadline = start + 120
    while True:
        done, status, usage = os.wait4(pid, os.WNOHANG)
        if done:
            break
        if time.monotonic() > deadline:
            os.kill(pid, 9)
            done, status, usage = os.wait4(pid, 0)
            break
        time.sleep(0.02)
    return time.monotonic() - start, usage.ru_maxrss, status


def main():
    global MAX_SECONDS, MAX_RSS_KB
    cli = os.path.abspath(sys.argv[1])
    scale = float(sys.argv[2]) if len(sys.argv) > 2 else 1.0
    MAX_SECONDS *= scale
    MAX_RSS_KB = int(MAX_RSS_KB * scale)
    failures = 0
    with tempfile.TemporaryDirectory(prefix="veldrin-hostile-") as d:
        def write(name, data):
            path = os.path.join(d, name)
            with open(path, "wb") as f:
                f.write(data)
            return path

        one_pixel = (0, 0, 1, 1, 1, 0)
        cases = [
            # (name, arguments, allowed exit statuses)
            ("check: 8192x8192 screen, one 1x1 image",
             ["check", write("screen.gif", gif(8192, 8192, [one_pixel]))], {1}),
            ("check: 60 one-pixel frames on a 4096x4096 screen",
             ["check", write("sixty.gif", gif(4096, 4096, [(i, i, 1, 1, 1 + i % 3, 0) for i in range(60)]))], {1}),
            ("check: 100 restore-previous frames on an 8192x8192 screen",
             ["check", write("restore.gif", gif(8192, 8192, [(i, 0, 1, 1, 1, 3) for i in range(100)]))], {1}),
            # Within the screen-to-image rule: a 1024x1024 first image on a 4096x4096 screen, then
            # one-pixel frames that change the screen each time and restore it.
            ("check: 200 changing frames on a 4096x4096 screen with a large first image",
             ["check", write("changing.gif", gif(4096, 4096, [(0, 0, 1024, 1024, 1, 1)] +
                                                   [(i * 7, i * 3, 1, 1, 1 + i % 3, 3) for i in range(200)]))], {1}),
            # An image 60000 rows high on a 64-row screen: the rows below are never decoded.
            ("check: an image far below the screen",
             ["check", write("tall.gif", gif(64, 64, [(0, 0, 64, 60000, 1, 0)]))], {1}),
            ("check: a million 1x1 frames",
             ["check", write("million.gif", gif(64, 64, [(0, 0, 64, 64, 1, 0)] + [(5, 5, 1, 1, 2, 0)] * 1000000))],
             {1}),
            ("generate: /proc/self/pagemap as the QR picture",
             ["generate", "--style", "2", "--qr", "/proc/self/pagemap", "-o", os.path.join(d, "pagemap")], {1}),
            # compose draws what it can and says what it could not.
            ("compose: /proc/self/pagemap drawn",
             ["compose", "--size", "300x300", "--draw", "/proc/self/pagemap", "-o", os.path.join(d, "c.bmp")],
             {0}),
            ("generate: an 18 KB 1-bit 8192x8192 PNG as the QR picture",
             ["generate", "--style", "2", "--qr", write("big.png", png_1bit(8192, 8192)), "--allow-no-code",
              "-o", os.path.join(d, "big")], {0, 1}),
            # The largest QR picture accepted.
            ("generate: a 2048x2048 1-bit PNG as the QR picture",
             ["generate", "--style", "2", "--qr", write("largest.png", png_1bit(2048, 2048)), "--allow-no-code",
              "-o", os.path.join(d, "largest")], {0}),
            # Standard input is read as a file is: refused at its first bytes, not after 300 MB.
            ("generate: endless zeros on standard input as the QR picture",
             ["generate", "--style", "2", "--qr", "-", "-o", os.path.join(d, "zeros")], {1}, None, "/dev/zero"),
        ]

        # Own animations as the style: every limit is checked before memory is taken, so a small
        # file that declares a huge canvas, a huge frame or hundreds of full frames is refused at
        # once (the canvas with its size) instead of being composed.
        qr = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "samples", "qr.png")

        def own(name, file_name, data, square="0,0,100", env=None):
            out = os.path.join(d, "own-" + file_name)
            cases.append(("generate --style-file: " + name,
                          ["generate", "--style-file", write(file_name, data), "--square", square, "--qr", qr,
                           "-o", out], {1}, env))

        own("a 35-byte GIF with an 8192x8192 screen", "screen8192.gif", gif(8192, 8192, [one_pixel]))
        own("an APNG of 8192x8192 zeros", "zeros.png", apng_zeros(8192))
        own("a GIF of 60 one-pixel frames on a 2048x2048 screen", "sixty2048.gif",
            gif(2048, 2048, [(i, i, 1, 1, 1 + i % 3, 0) for i in range(60)]))
        own("a GIF of 299 one-pixel frames on a 1000x1000 screen", "many1000.gif",
            gif(1000, 1000, [(i, 0, 1, 1, 1 + i % 3, 0) for i in range(299)]))
        # Its data is one pixel: the declared rectangle alone is refused.
        own("a GIF image of 65535x65535 on a 100x100 screen", "hugeimage.gif",
            gif(100, 100, [])[:-1] + b"\x2C" + struct.pack("<HHHHB", 0, 0, 65535, 65535, 0) + lzw(b"\x01", 2) +
            b"\x3B")
        own("an animated WebP with an 8192x8192 canvas", "canvas8192.webp", animated_webp(8192, 8192))
        # A kept style whose style.txt says 100x100 while its frame file is 8192x8192.
        data_home = os.path.join(d, "data")
        kept = os.path.join(data_home, "veldrin", "styles", "style-00000000000000001")
        os.makedirs(kept)
        with open(os.path.join(kept, "style.txt"), "w") as f:
            f.write("veldrin-style 1\nname big\nsize 100 100\nsquare 0 0 100\ndelays 8\n")
        with open(os.path.join(kept, "frame0001.png"), "wb") as f:
            f.write(png_1bit(8192, 8192))
        cases.append(("generate --style-file: a kept style's 8192x8192 frame where style.txt says 100x100",
                      ["generate", "--style-file", "big", "--qr", qr, "-o", os.path.join(d, "kept")], {1},
                      dict(os.environ, XDG_DATA_HOME=data_home)))

        for case in cases:
            name, args, allowed = case[:3]
            env = case[3] if len(case) > 3 else None
            stdin = case[4] if len(case) > 4 else os.devnull
            seconds, rss_kb, status = run([cli] + args, env, stdin)
            exit_code = os.waitstatus_to_exitcode(status)
            ok = exit_code in allowed and seconds <= MAX_SECONDS and rss_kb <= MAX_RSS_KB
            print("%-4s %-75s %6.2f s %7.1f MB exit %d" % ("ok" if ok else "FAIL", name, seconds, rss_kb / 1024,
                                                           exit_code))
            failures += not ok
    if failures:
        print("%d case(s) over %.0f s or %d MB, or with another exit status" % (failures, MAX_SECONDS,
                                                                             MAX_RSS_KB // 1024))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
