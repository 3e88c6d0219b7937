#!/usr/bin/env python3
"""Two veldrin-cli generate runs, started together, write codes of different texts to the same
name, over and over, while a third writer keeps putting a GIF of yet another text at that name:
each run must check the GIF it wrote itself (exit 0, "checked: 30/30 frames read as" its own
text), and once the third writer stops, the file left by the last pair must be one of the two.

usage: concurrent_saves.py VELDRIN_CLI [PAIRS]
"""
import os
import re
import subprocess
import sys
import tempfile
import threading

TEXTS = ["https://veldrin.example/a", "https://veldrin.example/bb"]


def main():
    cli = os.path.abspath(sys.argv[1])
    pairs = int(sys.argv[2]) if len(sys.argv) > 2 else 8
    failures = 0
    with tempfile.TemporaryDirectory(prefix="veldrin-same-name-") as d:
        out = os.path.join(d, "same.gif")
        other = os.path.join(d, "other")
        made = subprocess.run([cli, "generate", "--style", "2", "--text", "https://veldrin.example/other", "-o",
                               other], capture_output=True)
        if made.returncode != 0:
            print("cannot make the other GIF")
            return 1
        with open(other + ".gif", "rb") as f:
            other_bytes = f.read()
        os.remove(other + ".gif")
        stop = threading.Event()

        def third_writer():
            # A new file each time, renamed over the name as any program saving there would, as
            # soon as a run has put its own file there: ready beforehand, so that only the
            # rename lies between a run's save and this one.
            n, mine = 0, None
            while not stop.is_set():
                n += 1
                staging = os.path.join(d, "third-%d" % (n % 2))
                with open(staging, "wb") as f:
                    f.write(other_bytes)
                while not stop.is_set():
                    try:
                        now = os.stat(out).st_ino
                    except FileNotFoundError:
                        now = None
                    if now is not None and now != mine:
                        break
                mine = os.stat(staging).st_ino
                os.rename(staging, out)

        writer = threading.Thread(target=third_writer)
        writer.start()
        try:
            failures += run_pairs(cli, out, pairs)
        finally:
            stop.set()
            writer.join()
        failures += run_pairs(cli, out, 1, check_left=True)
        leftovers = [name for name in os.listdir(d) if name not in ("same.gif", "third-0", "third-1")]
        if leftovers:
            failures += 1
            print("FAIL: left behind: %s" % leftovers)
    print("%d failure(s)" % failures)
    return 1 if failures else 0


def run_pairs(cli, out, pairs, check_left=False):
    failures = 0
    if True:
        for pair in range(pairs):
            runs = [subprocess.Popen([cli, "generate", "--style", "2", "--text", text, "-o", out],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE) for text in TEXTS]
            results = [run.communicate(timeout=300) for run in runs]
            for text, run, (stdout, stderr) in zip(TEXTS, runs, results):
                stdout = stdout.decode("utf-8", "replace")
                checked = re.search(r"^checked: (\d+)/(\d+) frames read as (.*)$", stdout, re.M)
                ok = (run.returncode == 0 and checked is not None and checked.group(1) == checked.group(2)
                      and checked.group(3) == text)
                if not ok:
                    failures += 1
                    print("FAIL pair %d, %s: exit %d\n%s%s" % (pair, text, run.returncode, stdout,
                                                              stderr.decode("utf-8", "replace")))
            if not check_left:
                continue
            check = subprocess.run([cli, "check", out], capture_output=True)
            texts = set(re.findall(r"^\d+\t\w+\t\S+\t\S+\t(\S+)\t", check.stdout.decode("utf-8", "replace"), re.M))
            if check.returncode != 0 or len(texts) != 1 or not texts <= set(TEXTS):
                failures += 1
                print("FAIL pair %d: the file left is not one of the two whole: %s" % (pair, sorted(texts)))
    return failures


if __name__ == "__main__":
    sys.exit(main())
