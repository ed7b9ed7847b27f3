#!/usr/bin/env python3
"""Listing benchmark: `orvanel ls --json`, warm and cold, each beside its peer.

    ls_bench.py [--orvanel build/orvanel] [--requests 10000] [--folders 200] [--runs 15]

The workspace comes from gen_workspace.py. Warm runs reuse the scan cache
that the run before left, so the listing only has to look at every file's size
and time: the peer is `find DIR -printf '%s %T@ %p\\n'`, which prints just
that. Cold runs start with an empty per-user folder, so every file is read and
parsed: the peer is `find DIR -type f -exec cat {} +`, which reads every file.
All four take turns, run after run, so that load on a shared machine falls on
each alike; the figures are medians. The peak resident set comes from separate
runs under GNU time (/usr/bin/time). The warm and cold documents are checked
to be the same bytes.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from timing import peak_mib, timed  # noqa: E402
WARM_AIM = 1.5
COLD_AIM = 1.0
COLD_PEAK_AIM_MIB = 48


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--orvanel", default=os.path.join(HERE, "..", "build", "orvanel"))
    ap.add_argument("--requests", type=int, default=10000)
    ap.add_argument("--folders", type=int, default=200)
    ap.add_argument("--runs", type=int, default=15)
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="orvanel-bench-")
    try:
        ws = os.path.join(work, "ws")
        subprocess.check_call([sys.executable, os.path.join(HERE, "gen_workspace.py"), ws,
                               "--requests", str(args.requests), "--folders", str(args.folders)])
        read_all = ["find", ws, "-type", "f", "-exec", "cat", "{}", "+"]
        stat_all = ["find", ws, "-printf", "%s %T@ %p\\n"]
        ls = [os.path.abspath(args.orvanel), "ls", "--json", "--workspace", ws]
        appdata = os.path.join(work, "appdata")

        def fresh_env():
            shutil.rmtree(appdata, ignore_errors=True)
            os.makedirs(appdata)
            return dict(os.environ, LOCALAPPDATA=appdata)

        timed(read_all)  # page cache warm for everyone
        env = fresh_env()
        cold_doc = timed(ls, env, keep=True)[1]
        warm_doc = timed(ls, env, keep=True)[1]
        if cold_doc != warm_doc:
            sys.exit("the warm document differs from the cold one")

        runs = {"read every file": [], "ls --json cold": [], "stat every file": [], "ls --json warm": []}
        for _ in range(args.runs):
            runs["read every file"].append(timed(read_all)[0])
            env = fresh_env()
            runs["ls --json cold"].append(timed(ls, env)[0])
            runs["stat every file"].append(timed(stat_all)[0])
            runs["ls --json warm"].append(timed(ls, env)[0])
        peaks = {name: 0.0 for name in runs}
        for _ in range(3):
            peaks["read every file"] = max(peaks["read every file"], peak_mib(read_all))
            env = fresh_env()
            peaks["ls --json cold"] = max(peaks["ls --json cold"], peak_mib(ls, env))
            peaks["stat every file"] = max(peaks["stat every file"], peak_mib(stat_all))
            peaks["ls --json warm"] = max(peaks["ls --json warm"], peak_mib(ls, env))

        def med(name):
            return statistics.median(runs[name])

        def peak(name):
            return peaks[name]

        print(f"workspace: {args.requests} requests in {args.folders} folders, medians of {args.runs} runs taking turns")
        for name in runs:
            print(f"{name:16}: {med(name) * 1000:8.1f} ms  peak {peak(name):6.1f} MiB")
        cold = med("ls --json cold") / med("read every file")
        warm = med("ls --json warm") / med("stat every file")
        cold_peak = peak("ls --json cold")
        print(f"cold: {cold:5.2f}x find -exec cat (aim under {COLD_AIM:.1f}x) -> {'met' if cold < COLD_AIM else 'missed'};"
              f" peak {cold_peak:.1f} MiB (aim under {COLD_PEAK_AIM_MIB} MiB)"
              f" -> {'met' if cold_peak < COLD_PEAK_AIM_MIB else 'missed'}")
        print(f"warm: {warm:5.2f}x find -printf (aim within {WARM_AIM:.1f}x) -> {'met' if warm <= WARM_AIM else 'missed'}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
