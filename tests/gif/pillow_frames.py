"""Reads a GIF with Pillow: writes every frame as shown (RGB, frames one after another) to the
second argument and prints the loop count and the frame durations in milliseconds."""
import sys

from PIL import Image, ImageSequence

with Image.open(sys.argv[1]) as im:
    durations = []
    with open(sys.argv[2], "wb") as out:
        for frame in ImageSequence.Iterator(im):
            durations.append(frame.info.get("duration", -1))
            out.write(frame.convert("RGB").tobytes())
    print("loop", im.info.get("loop", -1))
    print("durations", ",".join(str(d) for d in durations))
