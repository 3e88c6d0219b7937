#!/usr/bin/python3
"""Start-up of the Veldrin window against a bare Qt Widgets window of the same client size
(bench_startup_bare, which links Qt Widgets only), on a virtual X display (Xvfb), in interleaved
runs, as medians and ratios.

Measured from outside (bench_startup_watch): launch until the window is mapped and until its
first picture is on the screen; memory of the main process (PSS, RSS from /proc) and the shared
libraries it has mapped, read while the watcher holds it stopped at its first picture, and its
memory once the banner has settled, with the web view's helper processes apart. The bare window
with one line of text shows what the font system alone adds to any window with text: in English
(fontconfig and the default font) and in the form's Chinese (the CJK font as well); the window
is then compared with the latter too. Then, from inside (bench_startup_probe): first paint and memory of variants of the
window.

usage: bench/startup/run.py [BUILD_DIR] [RUNS]   (build with -DVELDRIN_BUILD_BENCH=ON)
"""
import os, statistics, subprocess, sys, time

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
probe = os.path.join(build, "bench_startup_probe")
bare = os.path.join(build, "bench_startup_bare")
watch = os.path.join(build, "bench_startup_watch")
program = os.path.join(build, "veldrin")
for exe in (probe, bare, watch, program):
    if not os.access(exe, os.X_OK):
        sys.exit(f"{exe} not found: configure with -DVELDRIN_BUILD_BENCH=ON and build it")
for need in ("gif89a.fne", "banner_web.so", "banner/index.html"):
    if not os.path.exists(os.path.join(build, need)):  # else the window is not the one measured
        sys.exit(f"{need} missing in {build}: build all targets")
SETTLE_S = 4.0  # after the paint: the banner's web page has loaded by then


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


def memory_kib(pid, which=None):
    """(Pss, Rss) summed over the processes `which` (default: the process tree), in KiB."""
    pss = rss = 0
    for p in (tree(pid) if which is None else which):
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


def libraries(pid):
    """Paths of the shared objects (Qt plugins and the GIF component too) that `pid` has mapped
    as code, the executable itself left out."""
    exe = os.path.realpath(f"/proc/{pid}/exe")
    out = set()
    with open(f"/proc/{pid}/maps") as f:
        for line in f:
            parts = line.split(None, 5)
            if len(parts) == 6 and "x" in parts[1] and parts[5].startswith("/"):
                path = parts[5].strip()
                if path != exe:
                    out.add(path)
    return out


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


def outside(cmd, env, handshake):
    """outside_once, again when the window was never seen: the virtual X server now and then resets
    a new connection, and a program that cannot open the display ends without a window."""
    for attempt in range(3):
        try:
            return outside_once(cmd, env, handshake)
        except RuntimeError:
            if attempt == 2:
                raise


def outside_once(cmd, env, handshake):
    """One launch watched from outside: (mapped ms, painted ms, main memory at paint,
    main memory settled, helpers' memory settled, libraries at paint). `handshake`: the command is
    the probe, which says "settled" and waits for a line before it closes; otherwise it is ended
    with SIGTERM."""
    p = subprocess.Popen([watch] + cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, env=env, text=True, cwd=build)
    pid = mapped = painted = at_paint = libs = None
    settled = helpers = None
    waiting = False  # the probe has settled and waits for its answer

    def measure_and_answer():
        nonlocal settled, helpers
        settled = memory_kib(pid, [pid])
        helpers = memory_kib(pid, tree(pid)[1:])
        p.stdin.write("\n")
        p.stdin.flush()

    for line in p.stdout:
        parts = line.split()
        if parts[0] == "x-pid":
            pid = int(parts[1])
        elif parts[0] == "x-mapped":
            mapped = float(parts[1])
        elif parts[0] == "x-painted":
            # The watcher holds the program stopped until it gets a byte.
            at_paint = memory_kib(pid, [pid])
            libs = libraries(pid)
            p.stdin.write("\n")
            p.stdin.flush()
            painted = float(parts[1])
            if not handshake:
                time.sleep(SETTLE_S)
                settled = memory_kib(pid, [pid])
                helpers = memory_kib(pid, tree(pid)[1:])
                os.kill(pid, 15)
            elif waiting:
                measure_and_answer()
        elif parts[0] == "settled" and handshake:
            # The window stays until the watcher has seen its picture.
            if painted is None:
                waiting = True
            else:
                measure_and_answer()
    p.wait(timeout=60)
    if None in (mapped, painted, settled):
        raise RuntimeError(f"{cmd}: no window seen")
    return mapped, painted, at_paint, settled, helpers, libs


def outside_table(env, runs):
    cases = {
        "bare": ("bare Qt Widgets window 725x569", [bare], False),
        "bare-latin": ("bare window, one line of English", [bare, "latin"], False),
        "bare-text": ("bare window, one line of Chinese", [bare, "text"], False),
        "veldrin": ("Veldrin (shipped, web banner)", [program], False),
        "plain": ("Veldrin, plain banner only", [probe, "plain"], True),
    }
    for key, (_, cmd, hs) in cases.items():
        outside(cmd, env, hs)  # warm the file cache
    samples = {key: [] for key in cases}
    for _ in range(runs):  # round robin, so that drift of the machine hits every case alike
        for key, (_, cmd, hs) in cases.items():
            samples[key].append(outside(cmd, env, hs))
    med = lambda xs: statistics.median(xs)
    res = {}
    for key, s in samples.items():
        res[key] = (med(x[0] for x in s), med(x[1] for x in s),
                    med(x[2][0] for x in s) / 1024, med(x[2][1] for x in s) / 1024,
                    med(x[3][0] for x in s) / 1024, med(x[3][1] for x in s) / 1024,
                    med(x[4][0] for x in s) / 1024, med(len(x[5]) for x in s))
    print(f"Measured from outside (launch to map / first picture on the X screen), median of {runs}:")
    print(f"{'window':34} {'mapped ms':>10} {'painted ms':>11} {'PSS@paint':>10} {'RSS@paint':>10}"
          f" {'PSS later':>10} {'RSS later':>10} {'helpers PSS':>12} {'libs@paint':>11}   (MiB)")
    for key, (name, _, _) in cases.items():
        m, pt, pp, rp, ps, rs, hp, nl = res[key]
        print(f"{name:34} {m:10.1f} {pt:11.1f} {pp:10.1f} {rp:10.1f} {ps:10.1f} {rs:10.1f} {hp:12.1f}"
              f" {nl:11.0f}")
    b = res["bare"]
    for key in list(cases)[1:]:
        m, pt, pp, rp, ps, rs, _, nl = res[key]
        print(f"ratio {key}/bare: mapped {m / b[0]:.2f}x, painted {pt / b[1]:.2f}x, "
              f"main PSS at paint {pp / b[2]:.2f}x, RSS at paint {rp / b[3]:.2f}x, "
              f"PSS later {ps / b[4]:.2f}x, RSS later {rs / b[5]:.2f}x, libraries at paint {nl / b[7]:.2f}x")
    # The window against the bare window with the same kind of text: what is left once the
    # font system's own cost is on both sides.
    t = res["bare-text"]
    for key in ("veldrin", "plain"):
        m, pt, pp, rp = res[key][:4]
        print(f"ratio {key}/bare-text: mapped {m / t[0]:.2f}x, painted {pt / t[1]:.2f}x, "
              f"main PSS at paint {pp / t[2]:.2f}x, RSS at paint {rp / t[3]:.2f}x")
    # Which libraries the shipped window has at its first picture beyond the bare window's, in
    # most runs: on a busy machine the watcher now and then stops the program only after the
    # banner's plugin has started loading, and a union over the runs would list the web engine.
    def usual(runs_libs):
        counts = {}
        for libs in runs_libs:
            for lib in libs:
                counts[lib] = counts.get(lib, 0) + 1
        return {lib for lib, n in counts.items() if 2 * n > len(runs_libs)}
    extra = usual([x[5] for x in samples["veldrin"]]) - usual([x[5] for x in samples["bare"]])
    print("mapped at the first picture by Veldrin and not by the bare window (in most runs):")
    print("  " + (", ".join(sorted(os.path.basename(x) for x in extra)) or "none"))
    print()


def main():
    display = ":93"
    xvfb = subprocess.Popen(["Xvfb", display, "-noreset", "-br", "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(1.0)
        env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb")
        env.pop("WAYLAND_DISPLAY", None)
        if os.getuid() == 0:
            env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
        print(f"load average before: {os.getloadavg()[0]:.2f} (the machine is shared; medians vary with it)")
        outside_table(env, runs)
        modes = ("bare", "plain", "web", "web-eager")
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
        print(f"Measured from inside (bench_startup_probe, one binary; 'bare' is its own empty window):")
        print(f"{'window':32} {'first paint ms':>15} {'PSS MiB':>9} {'RSS MiB':>9} {'re-created':>11}   (median of {runs})")
        names = {"bare": "bare Qt window 725x569", "plain": "Veldrin, plain banner",
                 "web": "Veldrin, web banner (shipped)",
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
