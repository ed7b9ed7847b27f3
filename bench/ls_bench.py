#!/usr/bin/env python3
"""Listing benchmark: `orvanel ls --json` cold and warm against reading every file.

    ls_bench.py [--orvanel build/orvanel] [--requests 10000] [--folders 200] [--runs 5]

Cold runs start with an empty per-user folder (no scan cache); warm runs reuse
the cache the previous run left. The peer is `find ... -exec cat {} +` sending
every file of the workspace to /dev/null, measured in the same run.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def timed(argv, env=None):
    start = time.perf_counter()
    with open(os.devnull, "wb") as null:
        proc = subprocess.Popen(argv, stdout=null, stderr=subprocess.PIPE, env=env)
        _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit(f"{argv[0]} failed with {code}: {err}")
    return elapsed, usage.ru_maxrss / 1024.0  # MiB


def best(samples):
    return min(s[0] for s in samples), max(s[1] for s in samples)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--orvanel", default=os.path.join(HERE, "..", "build", "orvanel"))
    ap.add_argument("--requests", type=int, default=10000)
    ap.add_argument("--folders", type=int, default=200)
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="orvanel-bench-")
    try:
        ws = os.path.join(work, "ws")
        subprocess.check_call([sys.executable, os.path.join(HERE, "gen_workspace.py"), ws,
                               "--requests", str(args.requests), "--folders", str(args.folders)])
        read_all = ["find", ws, "-type", "f", "-exec", "cat", "{}", "+"]
        ls = [os.path.abspath(args.orvanel), "ls", "--json", "--workspace", ws]
        timed(read_all)  # page cache warm for everyone
        plain, cold, warm = [], [], []
        for _ in range(args.runs):
            plain.append(timed(read_all))
            appdata = os.path.join(work, "appdata")
            shutil.rmtree(appdata, ignore_errors=True)
            os.makedirs(appdata)
            env = dict(os.environ, LOCALAPPDATA=appdata)
            cold.append(timed(ls, env))
            warm.append(timed(ls, env))
        (p, pm), (c, cm), (w, wm) = best(plain), best(cold), best(warm)
        print(f"workspace: {args.requests} requests in {args.folders} folders, best of {args.runs}")
        print(f"read every file : {p * 1000:8.1f} ms  peak {pm:6.1f} MiB")
        print(f"ls --json cold  : {c * 1000:8.1f} ms  peak {cm:6.1f} MiB  ratio {c / p:5.2f}x (aim <= 3x)")
        print(f"ls --json warm  : {w * 1000:8.1f} ms  peak {wm:6.1f} MiB  ratio {w / p:5.2f}x (aim <= 1x)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
