"""Veldrin's scannability verdicts against two independent readers, zbar and ZXing-C++.

  verdict_table.py VELDRIN_CLI WORKDIR [--report]

Makes a dozen QR pictures with qrencode, ImageMagick and PIL, runs
`VELDRIN_CLI generate --style S --qr PICTURE -o OUT` for styles 1 to 3, takes every frame of each
saved GIF apart with ImageMagick and reads it with zbarimg and ZXingReader. A frame reads when
either of them reads the text that was encoded. The style's first frame is also read at half
size and at 3/8 size (box filter, as a chat program shrinks a picture).

Veldrin's verdicts are then held against that:
  false alarm    a frame Veldrin lists as not read that a reader reads
  silent miss    a frame Veldrin counts as read that neither reader reads
  warning        Veldrin must warn at import when neither reader reads the first frame at half
                 size, and must not warn when both read it at 3/8 size. A program from before the
                 shrink warning (one without --allow-no-code) warns only with its module-pitch
                 message ("可能无法扫码"), which then stands in for it.
  refusal        no GIF, or "no QR code found": wrong only when a reader reads the picture itself

Without --report: exit 1 and print the offending rows when any of these is wrong, else 0.
With --report: print the whole table and the totals, exit 0.
Exit 77 when qrencode, ImageMagick's convert, zbarimg, ZXingReader or PIL is missing, or when
the program has no gif89a.fne beside it or no QR reader.
Run with /usr/bin/python3 (it needs PIL).
"""
import base64
import concurrent.futures
import hashlib
import os
import re
import shutil
import subprocess
import sys
import time
import xml.etree.ElementTree as ElementTree

try:
    from PIL import Image, ImageDraw
except ImportError:
    print("skipped: PIL is missing")
    sys.exit(77)

TOOLS = ("qrencode", "convert", "zbarimg", "ZXingReader")
STYLES = (1, 2, 3)

UNREADABLE_WARNING = "二维码在这个样式中可能无法识别：模块太小或图片不清晰。"
SHRINK_WARNING = "二维码较密，动图在聊天软件中被缩小后可能无法识别。建议换用更大的样式或内容更短的二维码。"
PITCH_WARNING = "可能无法扫码"          # the module-pitch message of earlier programs
NO_CODE_WARNING = "未在图片中识别到二维码"  # its no-code message also says 可能无法扫码

# The first frame is shrunk to these fractions of its size (percent, name).
SHRINKS = (("50%", "half"), ("37.5%", "3/8"))


def run(*args, **kw):
    return subprocess.run(args, check=True, **kw)


def qrencode(out, text, version, level, scale, margin=4, *extra):
    run("qrencode", "-o", out, "-v", str(version), "-l", level, "-s", str(scale), "-m", str(margin),
        *extra, "--", text)


# ---------------------------------------------------------------------------------------------
# The pictures. Each maker writes its picture into d and returns the file name; the texts are
# ASCII so that both readers report them byte for byte.

def make_v1h(d):
    qrencode(f"{d}/v1h.png", "VELDRIN 1H", 1, "H", 8)
    return "v1h.png"


def make_blue_on_cream(d):
    # Dark blue on cream, saved as a GIF.
    qrencode(f"{d}/blue.png", "https://example.org/blue-on-cream", 4, "Q", 6, 4,
             "--foreground=1B2A6B", "--background=FFF5DC")
    run("convert", f"{d}/blue.png", f"{d}/blue.gif")
    return "blue.gif"


def make_v10m_bmp(d):
    # Dark red on light grey at 3 pixels per module, saved as a 24-bit BMP.
    qrencode(f"{d}/v10m.png", "version ten, level M, dark red on grey", 10, "M", 3, 4,
             "--foreground=8B1A1A", "--background=E6E6E6")
    run("convert", f"{d}/v10m.png", f"BMP3:{d}/v10m.bmp")
    return "v10m.bmp"


def make_dense3(d):
    # Dense enough that a module is about two pixels in style 3's 205-pixel square.
    qrencode(f"{d}/dense3.png", "dense for style three " + "3" * 60, DENSE3_VERSION, "M", 3)
    return "dense3.png"


def make_dense1(d):
    # Dense enough that a module is about two pixels in style 1's 240-pixel square.
    qrencode(f"{d}/dense1.png", "dense for style one " + "1" * 120, DENSE1_VERSION, "L", 3)
    return "dense1.png"


def make_v40(d):
    qrencode(f"{d}/v40.png", "version forty " * 40, 40, "L", 3)
    return "v40.png"


def make_logo(d):
    # Level H with a coloured logo over about a fifth of its width.
    qrencode(f"{d}/logo_base.png", "https://example.org/with-a-logo", 6, "H", 8)
    im = Image.open(f"{d}/logo_base.png").convert("RGBA").convert("RGB")
    w, h = im.size
    pw, ph = w * 22 // 100, h * 22 // 100
    draw = ImageDraw.Draw(im)
    box = ((w - pw) // 2, (h - ph) // 2, (w + pw) // 2, (h + ph) // 2)
    draw.rounded_rectangle(box, radius=pw // 6, fill=(255, 255, 255))
    inner = (box[0] + 6, box[1] + 6, box[2] - 6, box[3] - 6)
    draw.rounded_rectangle(inner, radius=pw // 8, fill=(20, 160, 90))
    draw.ellipse((inner[0] + pw // 5, inner[1] + ph // 5, inner[2] - pw // 5, inner[3] - ph // 5),
                 fill=(250, 220, 60))
    im.save(f"{d}/logo.png")
    return "logo.png"


def make_noisy_jpeg(d):
    # A photo of a printed code: a slight turn, uneven light, blur, sensor noise, JPEG quality 40.
    qrencode(f"{d}/photo_code.png", "https://example.org/photo", 3, "M", 9)
    run("convert", "-size", "420x420", "gradient:#d8d2c4-#8f8a80",
        "(", f"{d}/photo_code.png", "-background", "#f4f0e6", "-rotate", "5", ")",
        "-gravity", "center", "-composite",
        "-blur", "0x1.3", "-attenuate", "0.7", "+noise", "Gaussian",
        "-quality", "40", f"{d}/photo.jpg")
    return "photo.jpg"


def make_ico(d):
    # An ordinary code in a 128 x 128 icon.
    qrencode(f"{d}/ico_code.png", "VELDRIN-ICON", 2, "M", 4, 2)
    run("convert", f"{d}/ico_code.png", "-background", "white", "-gravity", "center",
        "-extent", "128x128", f"{d}/code.ico")
    return "code.ico"


def make_inverted(d):
    # Light modules on a dark ground.
    qrencode(f"{d}/inv_base.png", "light on dark", 3, "L", 6)
    run("convert", f"{d}/inv_base.png", "-negate", f"{d}/inverted.png")
    return "inverted.png"


def make_card(d):
    # A contact card, 600 x 900, with the code in its lower half.
    qrencode(f"{d}/card_code.png", "https://example.org/contact-card", 5, "Q", 5, 2)
    code = Image.open(f"{d}/card_code.png").convert("RGBA").convert("RGB")
    card = Image.new("RGB", (600, 900), (245, 243, 238))
    draw = ImageDraw.Draw(card)
    draw.rectangle((0, 0, 599, 140), fill=(48, 110, 200))
    draw.ellipse((40, 170, 150, 280), fill=(220, 150, 70))
    for y, right in ((185, 520), (220, 430), (255, 480)):
        draw.rectangle((180, y, right, y + 14), fill=(90, 90, 90))
    draw.rectangle((60, 330, 540, 800), fill=(255, 255, 255))
    card.paste(code, ((600 - code.width) // 2, 380))
    draw.rectangle((140, 830, 460, 844), fill=(150, 150, 150))
    card.save(f"{d}/card.png")
    return "card.png"


def make_v13h_pcx(d):
    # Dark green on pale yellow, level H, written as PCX.
    qrencode(f"{d}/v13h.png", "level H, version thirteen, green", 13, "H", 4, 4,
             "--foreground=1E5B2E", "--background=FFFBD0")
    run("convert", f"{d}/v13h.png", "-type", "Palette", f"{d}/v13h.pcx")
    return "v13h.pcx"


# Versions of the two dense codes (3 pixels per module in the picture).
DENSE3_VERSION = 26
DENSE1_VERSION = 30

# (name, text encoded, maker)
PICTURES = (
    ("v1-H", "VELDRIN 1H", make_v1h),
    ("v4-Q blue/cream gif", "https://example.org/blue-on-cream", make_blue_on_cream),
    ("v10-M red/grey bmp", "version ten, level M, dark red on grey", make_v10m_bmp),
    (f"v{DENSE3_VERSION}-M dense", "dense for style three " + "3" * 60, make_dense3),
    (f"v{DENSE1_VERSION}-L dense", "dense for style one " + "1" * 120, make_dense1),
    ("v40-L 3px", "version forty " * 40, make_v40),
    ("v6-H logo", "https://example.org/with-a-logo", make_logo),
    ("v3-M photo jpg q40", "https://example.org/photo", make_noisy_jpeg),
    ("v2-M ico 128", "VELDRIN-ICON", make_ico),
    ("v3-L inverted", "light on dark", make_inverted),
    ("v5-Q in a card", "https://example.org/contact-card", make_card),
    ("v13-H green pcx", "level H, version thirteen, green", make_v13h_pcx),
)


# ---------------------------------------------------------------------------------------------
# The readers. Both take many files per call; each returns {file: [texts read]}.

def read_zbar(files):
    """zbarimg as a user runs it (QR codes only; a light-on-dark code is not read, as by default).
    --xml names the file of each symbol (--raw does not, so the texts are kept ASCII)."""
    if not files:
        return {}
    p = subprocess.run(["zbarimg", "-q", "--nodbus", "--xml", "-Sdisable", "-Sqrcode.enable", *files],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if p.returncode not in (0, 4):      # 4: no symbol in any file
        raise RuntimeError(f"zbarimg failed ({p.returncode}): {p.stderr.decode(errors='replace')}")
    found = {f: [] for f in files}
    ns = "{http://zbar.sourceforge.net/2008/barcode}"
    for source in ElementTree.fromstring(p.stdout).iter(ns + "source"):
        texts = found.setdefault(source.get("href"), [])
        for data in source.iter(ns + "data"):
            text = data.text or ""
            if data.get("format") == "base64":
                text = base64.b64decode(text.strip()).decode("latin-1")
            texts.append(text)
    return found


ZX_ESCAPE = re.compile(r"<U\+([0-9A-Fa-f]+)>")


def read_zxing(files):
    """ZXingReader, QR codes only; one line per file and code: `FILE QRCode "TEXT"` or `FILE None`."""
    if not files:
        return {}
    p = subprocess.run(["ZXingReader", "-1", "-format", "QRCode", *files],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if p.returncode != 0:
        raise RuntimeError(f"ZXingReader failed ({p.returncode}): {p.stderr.decode(errors='replace')}")
    found = {f: [] for f in files}
    by_length = sorted(files, key=len, reverse=True)
    for line in p.stdout.decode("utf-8", errors="replace").splitlines():
        name = next((f for f in by_length if line.startswith(f + " ")), None)
        if name is None:
            continue
        rest = line[len(name) + 1:]
        if rest.startswith("QRCode ") and rest.endswith('"'):
            text = rest[len("QRCode "):].strip()[1:-1]
            found[name].append(ZX_ESCAPE.sub(lambda m: chr(int(m.group(1), 16)), text))
    return found


def pixel_key(path):
    im = Image.open(path)
    return hashlib.sha1(im.mode.encode() + repr(im.size).encode() + im.tobytes()).hexdigest()


class Reads:
    """Which reader reads `text` in a picture: zbar, zxing, either."""

    def __init__(self, zb, zx):
        self.zb, self.zx = zb, zx

    @property
    def either(self):
        return self.zb or self.zx

    @property
    def both(self):
        return self.zb and self.zx

    def mark(self):
        return {(True, True): "both", (True, False): "zbar", (False, True): "zxing",
                (False, False): "none"}[(self.zb, self.zx)]


def read_files(files, text):
    zb, zx = read_zbar(files), read_zxing(files)
    return {f: Reads(text in zb.get(f, []), text in zx.get(f, [])) for f in files}


# ---------------------------------------------------------------------------------------------
# One picture in one style.

class Case:
    def __init__(self, name, text, picture, style):
        self.name, self.text, self.picture, self.style = name, text, picture, style
        self.exit = None
        self.out = self.err = ""
        self.seconds = 0.0
        self.frames = 0             # frames in the saved GIF (0: none saved)
        self.unique = 0             # of which different
        self.truth = []             # Reads per frame
        self.first = {}             # "full", "half", "3/8" -> Reads of the first frame
        self.picture_reads = None   # Reads of the picture itself, when Veldrin found no code
        self.veldrin = None         # (read, frames) from "checked: N/M", None without it
        self.veldrin_text = None
        self.not_read = set()       # frame numbers from 1, from "checked: frames not read:"
        self.skipped = None         # Veldrin's reason for not checking
        self.warnings = []          # kinds of warning given at import
        self.wrong = []             # what disagrees, in words

    # -- what Veldrin said
    def parse(self, old_program):
        m = re.search(r"^checked: (\d+)/(\d+) frames read as (.*)$", self.out, re.M)
        if m:
            self.veldrin = (int(m.group(1)), int(m.group(2)))
            self.veldrin_text = m.group(3)
        m = re.search(r"^checked: frames not read: (.*)$", self.out, re.M)
        if m:
            self.not_read = {int(n) for n in m.group(1).split(",")}
        m = re.search(r"^checked: (skipped|unavailable) \((.*)\)$", self.out, re.M)
        if m:
            self.skipped = m.group(2)
        if UNREADABLE_WARNING in self.err:
            self.warnings.append("unreadable")
        if SHRINK_WARNING in self.err:
            self.warnings.append("shrink")
        if old_program and any(PITCH_WARNING in line and NO_CODE_WARNING not in line
                                for line in self.err.splitlines()):
            self.warnings.append("pitch")

    # -- held against the readers
    def judge(self):
        if self.frames == 0 or self.skipped is not None:
            # Refused, or saved without a check: wrong only when the picture itself reads.
            if self.picture_reads is not None and self.picture_reads.either:
                why = "no GIF" if self.frames == 0 else self.skipped
                self.wrong.append(f"{why}, but {self.picture_reads.mark()} read the picture")
            return
        if self.veldrin is None:
            self.wrong.append("no 'checked:' line")
            return
        if self.veldrin[1] != self.frames:
            self.wrong.append(f"checked {self.veldrin[1]} frames, the GIF has {self.frames}")
        if self.exit != (1 if self.not_read else 0):
            self.wrong.append(f"exit {self.exit} with {len(self.not_read)} frames not read")
        if self.veldrin_text != self.text:
            self.wrong.append(f"read as {self.veldrin_text!r}")
        if self.false_alarms:
            self.wrong.append(f"false alarms on frames {numbers(self.false_alarms)}")
        if self.silent_misses:
            self.wrong.append(f"silent misses on frames {numbers(self.silent_misses)}")
        warned = bool(self.warnings)
        if not self.first["half"].either and not warned:
            self.wrong.append("no warning, but neither reader reads the first frame at half size")
        if self.first["3/8"].both and warned:
            self.wrong.append("warning, but both readers read the first frame at 3/8 size")
        if "unreadable" in self.warnings and self.first["full"].either:
            self.wrong.append("says unreadable, but the first frame reads at full size")
        if "shrink" in self.warnings and "unreadable" not in self.warnings and not self.first["full"].either:
            self.wrong.append("says it reads until shrunk, but the first frame does not read at full size")

    @property
    def veldrin_read_frames(self):
        return [n for n in range(1, self.frames + 1) if n not in self.not_read]

    @property
    def false_alarms(self):
        return sorted(n for n in self.not_read if n <= self.frames and self.truth[n - 1].either)

    @property
    def silent_misses(self):
        if self.veldrin is None:
            return []
        return [n for n in self.veldrin_read_frames if not self.truth[n - 1].either]


def numbers(ns):
    """Frame numbers with runs shortened: 1-4, 7."""
    runs = []
    for n in sorted(ns):
        if runs and runs[-1][1] == n - 1:
            runs[-1][1] = n
        else:
            runs.append([n, n])
    return ", ".join(str(a) if a == b else f"{a}-{b}" for a, b in runs)


def run_case(cli, workdir, case, allow_no_code):
    d = os.path.join(workdir, "cases", f"{os.path.basename(case.picture).replace('.', '-')}-s{case.style}")
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    gif = os.path.join(d, "out.gif")
    args = [cli, "generate", "--style", str(case.style), "--qr", case.picture, "-o", gif]
    if allow_no_code:
        args.append("--allow-no-code")
    start = time.monotonic()
    p = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    case.seconds = time.monotonic() - start
    case.exit = p.returncode
    case.out = p.stdout.decode("utf-8", errors="replace")
    case.err = p.stderr.decode("utf-8", errors="replace")
    case.parse(old_program=not allow_no_code)

    files = []
    if os.path.isfile(gif) and os.path.getsize(gif) > 0:
        run("convert", gif, "-coalesce", os.path.join(d, "frame-%03d.png"))
        frames = sorted(f for f in os.listdir(d) if f.startswith("frame-"))
        case.frames = len(frames)
        keys = [pixel_key(os.path.join(d, f)) for f in frames]
        distinct = {}
        for f, k in zip(frames, keys):
            distinct.setdefault(k, os.path.join(d, f))
        case.unique = len(distinct)
        first = os.path.join(d, frames[0])
        shrunk = {}
        for percent, name in SHRINKS:
            path = os.path.join(d, f"first-{percent.replace('%', '').replace('.', '_')}.png")
            run("convert", first, "-filter", "box", "-resize", percent, path)
            shrunk[name] = path
        files = list(distinct.values()) + list(shrunk.values())
    if case.frames == 0 or case.skipped is not None:
        # ZXingReader does not open every format Veldrin does: the picture goes as a PNG.
        as_png = os.path.join(d, "picture.png")
        run("convert", case.picture + "[0]", as_png)
        files.append(as_png)
    reads = read_files(files, case.text)
    if case.frames:
        case.truth = [reads[distinct[k]] for k in keys]
        case.first = {"full": case.truth[0], **{n: reads[p] for n, p in shrunk.items()}}
    if files and files[-1].endswith("picture.png"):
        case.picture_reads = reads[files[-1]]
    case.judge()
    return case


# ---------------------------------------------------------------------------------------------
# The table.

COLUMNS = ("picture", "style", "exit", "frames", "veldrin read", "truth read", "zbar only",
           "zxing only", "false alarms", "silent misses", "warning", "first full/half/3/8", "s")


def row(case):
    if case.frames == 0:
        return (case.name, case.style, case.exit, "-", "no GIF", "picture: " +
                (case.picture_reads.mark() if case.picture_reads else "?"), "", "", "", "", "", "",
                f"{case.seconds:.1f}")
    truth = sum(r.either for r in case.truth)
    zb_only = sum(r.zb and not r.zx for r in case.truth)
    zx_only = sum(r.zx and not r.zb for r in case.truth)
    if case.veldrin is not None:
        veldrin = f"{case.veldrin[0]}/{case.veldrin[1]}"
        fa, sm = len(case.false_alarms), len(case.silent_misses)
    else:
        veldrin = "skipped, picture: " + (case.picture_reads.mark() if case.picture_reads else "?")
        fa = sm = "-"
    first = "/".join(case.first[k].mark() for k in ("full", "half", "3/8"))
    return (case.name, case.style, case.exit, f"{case.frames} ({case.unique})", veldrin,
            f"{truth}/{case.frames}", zb_only, zx_only, fa, sm, "+".join(case.warnings) or "-",
            first, f"{case.seconds:.1f}")


def print_table(rows):
    widths = [max(len(str(r[i])) for r in rows) for i in range(len(rows[0]))]
    for r in rows:
        print("  ".join(str(v).ljust(w) for v, w in zip(r, widths)).rstrip())


def main(argv):
    if len(argv) < 3 or len(argv) > 4 or (len(argv) == 4 and argv[3] != "--report"):
        print(__doc__)
        return 2
    cli, workdir = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    report = len(argv) == 4
    missing = [t for t in TOOLS if shutil.which(t) is None]
    if missing:
        print("skipped: missing " + ", ".join(missing))
        return 77
    if not os.path.isfile(os.path.join(os.path.dirname(cli), "gif89a.fne")):
        print("skipped: gif89a.fne is not built")
        return 77
    check_help = subprocess.run([cli, "check", "--help"], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT).stdout.decode("utf-8", errors="replace")
    if "no ZXing-C++, no zbar" in check_help:
        print("skipped: built without the QR reader")
        return 77
    help_text = subprocess.run([cli, "generate", "--help"], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT).stdout.decode("utf-8", errors="replace")
    allow_no_code = "--allow-no-code" in help_text

    pics = os.path.join(workdir, "pictures")
    shutil.rmtree(pics, ignore_errors=True)
    os.makedirs(pics)
    cases = []
    for name, text, make in PICTURES:
        picture = os.path.join(pics, make(pics))
        cases += [Case(name, text, picture, style) for style in STYLES]

    start = time.monotonic()
    # Two at a time: one generates while the other's frames are read.
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        cases = list(pool.map(lambda c: run_case(cli, workdir, c, allow_no_code), cases))
    seconds = time.monotonic() - start

    bad = [c for c in cases if c.wrong]
    if report:
        print_table([COLUMNS] + [row(c) for c in cases])
        judged = [c for c in cases if c.frames and c.veldrin is not None]
        frames = sum(c.frames for c in judged)
        print()
        print(f"program: {cli}" + ("" if allow_no_code else " (no --allow-no-code: its module-pitch "
                                   "message counts as the shrink warning)"))
        print(f"cases: {len(cases)}, with frames checked by Veldrin: {len(judged)}, "
              f"refused or unchecked: {len(cases) - len(judged)}")
        print(f"frames: {frames}, Veldrin read {sum(len(c.veldrin_read_frames) for c in judged)}, "
              f"a reader read {sum(r.either for c in judged for r in c.truth)} "
              f"(zbar only {sum(r.zb and not r.zx for c in judged for r in c.truth)}, "
              f"zxing only {sum(r.zx and not r.zb for c in judged for r in c.truth)})")
        print(f"false alarms: {sum(len(c.false_alarms) for c in judged)} frames in "
              f"{sum(bool(c.false_alarms) for c in judged)} cases; silent misses: "
              f"{sum(len(c.silent_misses) for c in judged)} frames in "
              f"{sum(bool(c.silent_misses) for c in judged)} cases")
        need = [c for c in judged if not c.first["half"].either]
        quiet = [c for c in judged if c.first["3/8"].both]
        print(f"warning: needed in {len(need)} cases, given in {sum(bool(c.warnings) for c in need)}; "
              f"not wanted in {len(quiet)} cases, given in {sum(bool(c.warnings) for c in quiet)}")
        print(f"cases with a disagreement: {len(bad)} of {len(cases)}; {seconds:.0f} s")
    if bad:
        print()
        for c in bad:
            print(f"WRONG {c.name}, style {c.style}: " + "; ".join(c.wrong))
            for line in c.err.strip().splitlines():
                print(f"    stderr: {line}")
    if report:
        return 0
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
