#!/usr/bin/python3
"""Launch-to-first-paint time and memory of the Veldrin window, with the web banner, with the
plain banner, and of a bare Qt window of the same size. Runs bench_startup_probe repeatedly on a
virtual X display (Xvfb) and prints medians and ratios.

usage: bench/startup/run.py [BUILD_DIR] [RUNS]   (build with -DVELDRIN_BUILD_BENCH=ON)
"""
import os, statistics, subprocess, sys, time

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
probe = os.path.join(build, "bench_startup_probe")
if not os.access(probe, os.X_OK):
    sys.exit(f"{probe} not found: configure with -DVELDRIN_BUILD_BENCH=ON and build it")


def tree(pid):
    """pid and all its descendants."""
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        try:
            with open(f"/proc/{p}/task/{p}/children") as f:
                todo += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return out


def memory_kib(pid):
    """(Pss, Rss) summed over the process tree, in KiB."""
    pss = rss = 0
    for p in tree(pid):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    k, v = line.split(":", 1)
                    if k == "Pss":
                        pss += int(v.split()[0])
                    elif k == "Rss":
                        rss += int(v.split()[0])
        except OSError:
            pass
    return pss, rss


def one(mode, env):
    t0 = time.monotonic_ns()
    p = subprocess.Popen([probe, mode], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, env=env, text=True, cwd=build)
    painted = None
    mem = None
    recreated = 0
    for line in p.stdout:
        parts = line.split()
        if parts[0] == "painted":
            painted = (int(parts[1]) - t0) / 1e6
        elif parts[0] == "settled":
            recreated = int(parts[1]) if len(parts) > 1 else 0
            mem = memory_kib(p.pid)
            p.stdin.write("\n")
            p.stdin.flush()
    rc = p.wait(timeout=60)
    if painted is None or mem is None or rc != 0:
        raise RuntimeError(f"{mode}: probe failed (rc={rc})")
    return painted, mem, recreated


def main():
    display = ":93"
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(1.0)
        env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb")
        env.pop("WAYLAND_DISPLAY", None)
        if os.getuid() == 0:
            env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
        modes = ("bare", "plain", "web", "web-recreate", "web-eager")
        for mode in modes:
            one(mode, env)  # warm the file cache
        samples = {mode: [] for mode in modes}
        for _ in range(runs):  # round robin, so that drift of the machine hits every mode alike
            for mode in modes:
                samples[mode].append(one(mode, env))
        results = {}
        for mode in modes:
            s = samples[mode]
            results[mode] = (statistics.median(x[0] for x in s),
                             statistics.median(x[1][0] for x in s) / 1024,
                             statistics.median(x[1][1] for x in s) / 1024,
                             sum(x[2] for x in s))
        print(f"load average before: {os.getloadavg()[0]:.2f} (the machine is shared; medians vary with it)")
        print(f"{'window':32} {'first paint ms':>15} {'PSS MiB':>9} {'RSS MiB':>9} {'re-created':>11}   (median of {runs})")
        names = {"bare": "bare Qt window 725x569", "plain": "Veldrin, plain banner",
                 "web": "Veldrin, web banner (shipped)",
                 "web-recreate": "web, window surface not prepared",
                 "web-eager": "web view made before paint"}
        for mode in modes:
            t, pss, rss, rec = results[mode]
            print(f"{names[mode]:32} {t:15.1f} {pss:9.1f} {rss:9.1f} {f'{rec}/{runs}':>11}")
        b = results["bare"]
        for mode in modes[1:]:
            t, pss, rss, _ = results[mode]
            print(f"ratio {mode}/bare: first paint {t / b[0]:.2f}x, PSS {pss / b[1]:.2f}x, RSS {rss / b[2]:.2f}x")
    finally:
        xvfb.terminate()
        xvfb.wait()


main()
