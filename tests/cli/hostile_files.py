#!/usr/bin/env python3
"""Small files that declare large work: each runs veldrin-cli in a child process, whose time and
peak memory come from wait4, and must end within generous limits (10 s, 300 MB) with the exit
status its row gives: read, or refused with a reason. The files are made here, a few kilobytes
each, except the million-frame GIF (about 20 MB, made in the test folder).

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


def run(argv, stdin=os.devnull):
    start = time.monotonic()
    pid = os.fork()
    if pid == 0:
        os.dup2(os.open(stdin, os.O_RDONLY), 0)
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 1)
        os.dup2(devnull, 2)
        try:
            os.execv(argv[0], argv)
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
             ["generate", "--style", "2", "--qr", "-", "-o", os.path.join(d, "zeros")], {1}, "/dev/zero"),
        ]
        for name, args, allowed, *stdin in cases:
            seconds, rss_kb, status = run([cli] + args, *stdin)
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
