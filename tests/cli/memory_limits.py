#!/usr/bin/env python3
"""veldrin-cli generate under an address-space limit of 30 MB to 80 MB in 2.5 MB steps: out of
memory anywhere (the encoder's threads included) must end in a reported failure, never in a
signal, a run that exits 0 must have written every frame it reports, and one that ran out of
memory after its GIF was saved must say that it was saved.

usage: memory_limits.py VELDRIN_CLI QR_PICTURE
"""
import os
import re
import resource
import subprocess
import sys
import tempfile


def count_gif_frames(path):
    """Image descriptors in a GIF file, or -1 when it is not a whole GIF."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 13 or data[:6] not in (b"GIF87a", b"GIF89a"):
        return -1
    pos = 13
    if data[10] & 0x80:
        pos += 3 << ((data[10] & 7) + 1)

    def skip_blocks(p):
        while p < len(data) and data[p] != 0:
            p += data[p] + 1
        return p + 1

    frames = 0
    while pos < len(data):
        kind = data[pos]
        if kind == 0x3B:
            return frames
        if kind == 0x21:
            pos = skip_blocks(pos + 2)
        elif kind == 0x2C:
            if pos + 10 > len(data):
                return -1
            flags = data[pos + 9]
            pos += 10
            if flags & 0x80:
                pos += 3 << ((flags & 7) + 1)
            pos = skip_blocks(pos + 1)
            frames += 1
        else:
            return -1
    return -1


def main():
    cli, qr = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    failures = 0
    with tempfile.TemporaryDirectory(prefix="veldrin-ulimit-") as d:
        for step in range(21):
            limit_kb = 30000 + step * 2500
            out = os.path.join(d, "out%d" % limit_kb)

            def limit(kb=limit_kb):
                resource.setrlimit(resource.RLIMIT_AS, (kb * 1024, kb * 1024))

            run = subprocess.run([cli, "generate", "--style", "2", "--qr", qr, "-o", out], preexec_fn=limit,
                                 capture_output=True, timeout=300)
            stdout = run.stdout.decode("utf-8", "replace")
            verdict = "ok"
            if run.returncode < 0:
                verdict = "ended by signal %d" % -run.returncode
            elif run.returncode == 0 or os.path.exists(out + ".gif"):
                # A GIF was saved (the read-back after it may still have run out of memory and
                # failed the run): it holds the frames reported.
                reported = re.search(r"\t(\d+) frames$", stdout, re.M)
                written = count_gif_frames(out + ".gif") if os.path.exists(out + ".gif") else -1
                # Without a line of frames the run failed (out of memory during the read-back
                # after saving, and said so).
                if (reported and int(reported.group(1)) != written) or (not reported and run.returncode == 0):
                    verdict = "exit %d with %s frames reported and %d written" % (
                        run.returncode, reported.group(1) if reported else "no", written)
                # Memory that ran out once the file was there: the message says it was saved.
                stderr = run.stderr.decode("utf-8", "replace")
                if not reported and written > 0 and "out of memory" in stderr and "was saved" not in stderr:
                    verdict = "the GIF was saved, but the message does not say so: %s" % stderr.strip()
            elif any(name.startswith(".out") for name in os.listdir(d)):
                verdict = "exit %d and a temporary file left" % run.returncode
            print("%-4s %6d KB exit %4d  %s" % ("ok" if verdict == "ok" else "FAIL", limit_kb, run.returncode,
                                                verdict if verdict != "ok" else ""))
            failures += verdict != "ok"
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
