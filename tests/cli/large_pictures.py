#!/usr/bin/env python3
"""The pictures a QR code comes in today, up to 8192 x 8192: phone and desktop screenshots, a code
exported for print, a camera's JPEG and large BMP, WebP and GIF pictures. Each is made here with
qrencode and ImageMagick and given to `veldrin-cli generate` in a child process, whose time and
peak memory come from wait4 and must stay within generous limits; every frame of the GIF must
then read as the code's text with zbarimg or ZXingReader, and where the code is only part of the
picture, the square used must be the code's own with its four-module quiet zone, to the pixel.
Pictures over 8192 on a side are refused with their size and the limit.

usage: large_pictures.py VELDRIN_CLI [SCALE]   (SCALE multiplies both limits, for sanitizer builds)
With VELDRIN_LARGE_KEEP naming a folder, the pictures are made there and kept (for measurements).
Exits 77 (skipped) without qrencode, ImageMagick, or both zbarimg and ZXingReader.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

MAX_SECONDS = 10.0
MAX_RSS_KB = 400 * 1024


def run(argv, out_path):
    """Runs argv with its output in out_path; (seconds, peak RSS in kB, exit code)."""
    start = time.monotonic()
    pid = os.fork()
    if pid == 0:
        fd = os.open(out_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        os.dup2(fd, 1)
        os.dup2(fd, 2)
        try:
            os.execv(argv[0], argv)
        finally:
            os._exit(127)
    deadline = start + 300
    while True:
        done, status, usage = os.wait4(pid, os.WNOHANG)
        if done:
            break
        if time.monotonic() > deadline:
            os.kill(pid, 9)
            done, status, usage = os.wait4(pid, 0)
            break
        time.sleep(0.02)
    return time.monotonic() - start, usage.ru_maxrss, os.waitstatus_to_exitcode(status)


def png_1bit(width, height):
    """An all-white 1-bit greyscale PNG: a few kilobytes for any size."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    row = b"\0" + b"\xFF" * ((width + 7) // 8)
    compressor = zlib.compressobj(9)
    idat = b"".join(compressor.compress(row) for _ in range(height)) + compressor.flush()
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 1, 0, 0, 0, 0)) +
            chunk(b"IDAT", idat) + chunk(b"IEND", b""))


def frame_reads(path, text):
    for reader in (["zbarimg", "-q", "--raw", path], ["ZXingReader", "-fast", path]):
        if shutil.which(reader[0]) is None:
            continue
        result = subprocess.run(reader, capture_output=True, text=True, errors="replace")
        lines = result.stdout.strip().splitlines()
        if reader[0] == "ZXingReader":
            lines = [l.split(":", 1)[1].strip().strip('"') for l in lines if l.startswith("Text:")]
        if text in lines:
            return True
    return False


def main():
    global MAX_SECONDS, MAX_RSS_KB
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    tools = {t: shutil.which(t) for t in ("qrencode", "convert", "zbarimg", "ZXingReader")}
    if not tools["qrencode"] or not tools["convert"] or not (tools["zbarimg"] or tools["ZXingReader"]):
        print("skipped: needs qrencode, ImageMagick and zbarimg or ZXingReader")
        return 77
    cli = os.path.abspath(sys.argv[1])
    scale = float(sys.argv[2]) if len(sys.argv) > 2 else 1.0
    MAX_SECONDS *= scale
    MAX_RSS_KB = int(MAX_RSS_KB * scale)
    failures = 0
    keep = os.environ.get("VELDRIN_LARGE_KEEP")
    with tempfile.TemporaryDirectory(prefix="veldrin-large-") as scratch:
        d = keep or scratch
        def code(name, text, module):
            """A code with a four-module quiet zone, `module` pixels per module; its path and side."""
            path = os.path.join(d, name + "-code.png")
            subprocess.run(["qrencode", "-l", "M", "-s", str(module), "-m", "4", "-o", path, text], check=True)
            side = int(subprocess.run(["identify", "-format", "%w", path], capture_output=True, text=True,
                                      check=True).stdout)
            return path, side

        def picture(name, size, background, extras, code_path, at, out_name, convert_options=()):
            """A picture of `size` with some bars and blocks (`extras`, ImageMagick draw commands)
            and the code composited at `at`."""
            out = os.path.join(d, out_name)
            args = ["convert", "-size", size, "xc:" + background]
            for fill, rect in extras:
                args += ["-fill", fill, "-draw", "rectangle " + rect]
            args += [code_path, "-geometry", "+%d+%d" % at, "-composite"]
            args += list(convert_options) + [out]
            subprocess.run(args, check=True)
            return out

        screen_bars = [("#1e88e5", "0,0 1439,179"), ("#ffffff", "60,400 1380,1500"), ("#424242", "60,2900 1380,3100")]
        desktop = [("#263238", "0,2100 3839,2159"), ("#ffffff", "200,150 2600,1900"), ("#90a4ae", "2700,150 3700,900")]
        cases = []  # (name, path, text, expected square (left, top, side) or None)
        text = "https://veldrin.example/u/8x3kq2"
        c300, s300 = code("phone", text, 8)
        cases.append(("1440x3200 PNG phone screenshot, 300 px code off-centre",
                      picture("phone", "1440x3200", "#f2f2f7", screen_bars, c300, (913, 1841), "phone.png"), text,
                      (913, 1841, s300)))
        c200, s200 = code("desktop", text, 5)
        cases.append(("3840x2160 PNG desktop screenshot, 200 px code",
                      picture("desktop", "3840x2160", "#eceff1", desktop, c200, (2911, 1187), "desktop.png"), text,
                      (2911, 1187, s200)))
        print_text = "WIFI:T:WPA;S:veldrin-guest;P:correct horse battery staple;;"
        _, modules = code("print", print_text, 1)  # the modules with the quiet zone
        cprint, _ = code("print", print_text, 3900 // modules)
        print_png = os.path.join(d, "print.png")
        subprocess.run(["convert", cprint, "-gravity", "center", "-background", "white", "-extent", "4000x4000",
                        print_png], check=True)
        cases.append(("4000x4000 PNG code exported for print", print_png, print_text, None))
        cphoto, sphoto = code("photo", text, 24)
        cases.append(("7680x4320 JPEG", picture("photo", "7680x4320", "#d7ccc8", [("#5d4037", "0,3000 7679,4319")],
                                                cphoto, (4321, 1003), "photo.jpg", ["-quality", "92"]), text,
                      (4321, 1003, sphoto)))
        cbig, sbig = code("big", text, 30)
        for kind, options in (("bmp", ["-type", "TrueColor"]), ("webp", ["-define", "webp:lossless=true"]),
                              ("gif", [])):
            cases.append(("5000x5000 " + kind.upper(),
                          picture("big", "5000x5000", "#fafafa", [("#b0bec5", "0,0 4999,699")], cbig, (3007, 2011),
                                  "big." + kind, options), text, (3007, 2011, sbig)))

        for name, path, expected, square in cases:
            gif = os.path.join(d, "out.gif")
            log = os.path.join(d, "out.txt")
            seconds, rss_kb, exit_code = run([cli, "generate", "--style", "2", "--qr", path, "-o", gif], log)
            with open(log, encoding="utf-8", errors="replace") as f:
                output = f.read()
            problems = []
            if exit_code != 0:
                problems.append("exit %d" % exit_code)
            if seconds > MAX_SECONDS or rss_kb > MAX_RSS_KB:
                problems.append("over the limits")
            if "read: " + expected not in output:
                problems.append("the code was not read")
            crop = re.search(r"cropped: the QR code's square (\d+)x(\d+) at (-?\d+),(-?\d+)", output)
            if square is None and crop:
                problems.append("cropped although the code fills the picture")
            if square is not None:
                got = crop and (int(crop.group(3)), int(crop.group(4)), int(crop.group(1)))
                if got != square:
                    problems.append("square %s, not %s" % (got, square))
            frames = 0
            if exit_code == 0:
                frame_dir = os.path.join(d, "frames")
                shutil.rmtree(frame_dir, ignore_errors=True)
                os.mkdir(frame_dir)
                subprocess.run(["convert", gif, "-coalesce", os.path.join(frame_dir, "f%03d.png")], check=True)
                names = sorted(os.listdir(frame_dir))
                frames = len(names)
                unread = [n for n in names if not frame_reads(os.path.join(frame_dir, n), expected)]
                if not names or unread:
                    problems.append("frames not read by zbarimg or ZXingReader: %s" % ", ".join(unread))
            print("%-4s %-58s %6.2f s %7.1f MB  %d frames  %s" % ("ok" if not problems else "FAIL", name, seconds,
                                                                  rss_kb / 1024, frames, "; ".join(problems)))
            if problems:
                print(output)
            failures += bool(problems)

        # The sparse 8192 x 8192 PNG is read (no code in it), and one pixel wider is refused at its
        # header with its size and the limit.
        for name, w, h, allowed, message in (
                ("18 KB 1-bit 8192x8192 PNG", 8192, 8192, {1}, "未在图片中识别到二维码"),
                ("1-bit 8193x8193 PNG", 8193, 8193, {1}, "图片太大（8193 × 8193 像素，最大 8192 × 8192）"),
                ("1-bit 8193x2000 PNG", 8193, 2000, {1}, "图片太大（8193 × 2000 像素，最大 8192 × 8192）")):
            path = os.path.join(d, "sparse.png")
            with open(path, "wb") as f:
                f.write(png_1bit(w, h))
            log = os.path.join(d, "out.txt")
            seconds, rss_kb, exit_code = run([cli, "generate", "--style", "2", "--qr", path, "-o",
                                              os.path.join(d, "sparse.gif")], log)
            with open(log, encoding="utf-8", errors="replace") as f:
                output = f.read()
            ok = exit_code in allowed and seconds <= MAX_SECONDS and rss_kb <= MAX_RSS_KB and message in output
            print("%-4s %-58s %6.2f s %7.1f MB  exit %d" % ("ok" if ok else "FAIL", name, seconds, rss_kb / 1024,
                                                           exit_code))
            if not ok:
                print(output)
            failures += not ok
    if failures:
        print("%d case(s) failed (limits %.0f s, %d MB)" % (failures, MAX_SECONDS, MAX_RSS_KB // 1024))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
