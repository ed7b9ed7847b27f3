#!/usr/bin/env python3
"""Window benchmark: the application's idle memory and its time to the first
paint of the page, beside a plain GTK window with an empty WebKitGTK view.

    window_bench.py [--orvanel build/orvanel] [--runs 3] [--idle 3]

Both run under one Xvfb the script starts. Time: from the start of the process
to the page having loaded (the application's "window: page loaded" trace line;
its "window: show", when the start document shows the themed window, is printed
too). Memory: resident, proportional and private (unique) set size of the whole
process tree (the web and network processes included), `--idle` seconds after
the load; shared library pages count in the first two. The ratio printed is
that of the two proportional sizes' medians over the runs. The application's
idle memory must stay under 150 MB. Needs python3, Xvfb, g++ and the GTK and
WebKitGTK development packages.
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
LIMIT_MB = 150


def start_xvfb():
    r, w = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-nolisten", "tcp", "-screen", "0", "1280x800x24"],
                            pass_fds=(w,), stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(r, 1)
        if not chunk:
            break
        number += chunk
    os.close(r)
    return proc, ":" + number.decode().strip()


def tree(pid):
    pids, todo = [], [pid]
    while todo:
        p = todo.pop()
        pids.append(p)
        try:
            with open(f"/proc/{p}/task/{p}/children") as f:
                todo.extend(int(c) for c in f.read().split())
        except OSError:
            pass
    return pids


def memory(pid):
    rss = pss = uss = 0
    for p in tree(pid):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
                    elif line.startswith(("Private_Clean:", "Private_Dirty:")):
                        uss += int(line.split()[1])
        except OSError:
            pass
    return rss / 1024.0, pss / 1024.0, uss / 1024.0


def run_once(argv, env, idle):
    log = tempfile.NamedTemporaryFile(delete=False)
    start = time.perf_counter()
    proc = subprocess.Popen(argv, env=env, stdout=log, stderr=log)
    marks = {}
    deadline = start + 60
    while time.perf_counter() < deadline and "loaded" not in marks:
        with open(log.name, "rb") as f:
            text = f.read()
        now = time.perf_counter() - start
        if b"window: show" in text and "show" not in marks:
            marks["show"] = now
        if b"window: page loaded" in text:
            marks["loaded"] = now
        time.sleep(0.005)
    if "loaded" not in marks:
        proc.kill()
        sys.exit(f"{argv[0]} did not load its page:\n" + open(log.name, errors="replace").read())
    time.sleep(idle)
    rss, pss, uss = memory(proc.pid)
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=20)
    except subprocess.TimeoutExpired:
        proc.kill()
    os.unlink(log.name)
    return marks, rss, pss, uss


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--orvanel", default=os.path.join(HERE, "..", "build", "orvanel"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--idle", type=float, default=3.0)
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix="orvanel-window-bench-")
    blank = os.path.join(work, "blank_window")
    flags = subprocess.check_output(["pkg-config", "--cflags", "--libs", "gtk+-3.0", "webkit2gtk-4.1"], text=True).split()
    subprocess.check_call(["g++", "-O2", "-o", blank, os.path.join(HERE, "blank_window.cpp"), *flags])
    xvfb, display = start_xvfb()
    try:
        results = {}
        for name, argv in (("orvanel", [os.path.abspath(args.orvanel)]), ("blank GTK + WebKitGTK", [blank])):
            samples = []
            for i in range(args.runs):
                home = os.path.join(work, f"{name[:4]}-{i}")
                os.makedirs(home)
                env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
                env.update(DISPLAY=display, HOME=home, LOCALAPPDATA=os.path.join(home, "local"),
                           XDG_CACHE_HOME=os.path.join(home, "cache"), ORVANEL_WINDOW_TRACE="1")
                samples.append(run_once(argv, env, args.idle))
            results[name] = samples
        print(f"{'':24} {'first paint':>12} {'shown':>8} {'RSS MB':>8} {'PSS MB':>8} {'USS MB':>8}")
        for name, samples in results.items():
            loaded = min(s[0]["loaded"] for s in samples)
            shown = [s[0].get("show") for s in samples if s[0].get("show") is not None]
            rss = max(s[1] for s in samples)
            pss = max(s[2] for s in samples)
            uss = max(s[3] for s in samples)
            show_text = f"{min(shown) * 1000:6.0f}ms" if shown else "       -"
            print(f"{name:24} {loaded * 1000:10.0f}ms {show_text} {rss:8.1f} {pss:8.1f} {uss:8.1f}")
        pss_median = {name: statistics.median(s[2] for s in samples) for name, samples in results.items()}
        ratio = pss_median["orvanel"] / pss_median["blank GTK + WebKitGTK"]
        print(f"ratio orvanel / blank window, PSS median of {args.runs}: {ratio:.2f}x "
              f"({pss_median['orvanel']:.1f} against {pss_median['blank GTK + WebKitGTK']:.1f} MB; aim: at most 0.95x)")
        worst = max(s[2] for s in results["orvanel"])
        private = max(s[3] for s in results["orvanel"])
        print(f"idle memory of the whole tree: {worst:.1f} MB proportional ({'under' if worst < LIMIT_MB else 'OVER'} "
              f"the {LIMIT_MB} MB limit), {private:.1f} MB private")
        return 0 if worst < LIMIT_MB else 1
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
