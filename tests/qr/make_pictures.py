"""QR pictures for the reader tests, made with independent tools.

  make_pictures.py DIR    writes the pictures into DIR (and DIR/done last); exits 77 when a
                          tool is missing

qrencode makes the codes, ImageMagick and PIL build the pictures around them.
Run with /usr/bin/python3 (it needs PIL).
"""
import shutil
import subprocess
import sys

try:
    from PIL import Image, ImageDraw
except ImportError:
    sys.exit(77)


def run(*args):
    subprocess.run(args, check=True)


def qrencode(out, text, version, level, scale, margin=4):
    run("qrencode", "-o", out, "-v", str(version), "-l", level, "-s", str(scale), "-m", str(margin), text)


def main(d):
    for tool in ("qrencode", "convert"):
        if shutil.which(tool) is None:
            sys.exit(77)
    # A clean code: 25 modules of 4 pixels with a 4-module margin (picture 132 x 132).
    qrencode(f"{d}/clean.png", "VELDRIN-CLEAN", 2, "M", 4)
    # Light modules on dark.
    run("convert", f"{d}/clean.png", "-negate", f"{d}/inverted.png")
    # Version 10, level Q, 3 pixels per module.
    qrencode(f"{d}/v10q.png", "version ten", 10, "Q", 3)
    # Version 40 at 3 pixels per module (at 2 the reader library finds nothing).
    qrencode(f"{d}/v40.png", "dense " * 20, 40, "L", 3)
    # Level H with a colour photo-like patch over its centre.
    qrencode(f"{d}/logo_base.png", "https://example.org/with-logo", 6, "H", 8)
    im = Image.open(f"{d}/logo_base.png").convert("RGBA").convert("RGB")
    w, h = im.size
    pw, ph = w // 5, h // 5
    patch = Image.new("RGB", (pw, ph))
    px = patch.load()
    for y in range(ph):
        for x in range(pw):
            px[x, y] = (255 * x // pw, 128 + 127 * y // ph, 255 - 255 * (x + y) // (pw + ph))
    ImageDraw.Draw(patch).ellipse((pw // 4, ph // 4, 3 * pw // 4, 3 * ph // 4), fill=(200, 40, 40))
    im.paste(patch, ((w - pw) // 2, (h - ph) // 2))
    im.save(f"{d}/logo.png")
    # A phone-screenshot-like card: 540 x 960, a coloured header, an avatar, lines of "text", and a
    # 41-module code of 5 pixels per module (205 pixels, no margin of its own) at (168, 380).
    qrencode(f"{d}/card_code.png", "https://example.org/card", 6, "M", 5, 0)
    run("convert", "-size", "540x960", "xc:#f2f2f2",
        "-fill", "#2a7de1", "-draw", "rectangle 0,0 539,120",
        "-fill", "#e0a040", "-draw", "circle 90,220 90,270",
        "-fill", "#444444", "-draw", "rectangle 170,190 460,205",
        "-fill", "#888888", "-draw", "rectangle 170,230 400,242",
        "-fill", "white", "-draw", "rectangle 120,330 420,640",
        f"{d}/card_code.png", "-geometry", "+168+380", "-composite",
        "-fill", "#888888", "-draw", "rectangle 100,700 440,712",
        f"PNG24:{d}/card.png")
    run("convert", f"{d}/card.png", "-quality", "90", f"{d}/card.jpg")
    # No code at all.
    run("convert", "-size", "300x300", "gradient:#ffcc00-#0066cc",
        "-fill", "black", "-draw", "rectangle 40,40 110,110",
        "-fill", "white", "-draw", "circle 200,200 200,250", f"{d}/nocode.png")
    open(f"{d}/done", "w").close()


if __name__ == "__main__":
    main(sys.argv[1])
