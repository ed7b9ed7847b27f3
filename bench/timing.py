"""Timing and peak memory of one process, for the benchmarks beside it."""
import os
import subprocess
import sys
import tempfile
import time


def _run(argv, env, out):
    proc = subprocess.run(argv, stdout=out, stderr=subprocess.PIPE, env=env)
    if proc.returncode != 0:
        sys.exit(f"{argv[0]} failed with {proc.returncode}: {proc.stderr.decode(errors='replace')}")


def timed(argv, env=None, keep=False):
    """Wall time of one run of `argv`, started directly (not through a wrapper),
    and its output when `keep`. A run that fails ends the benchmark."""
    with tempfile.TemporaryFile() if keep else open(os.devnull, "wb") as out:
        start = time.perf_counter()
        _run(argv, env, out)
        elapsed = time.perf_counter() - start
        if not keep:
            return elapsed, b""
        out.seek(0)
        return elapsed, out.read()


def peak_mib(argv, env=None):
    """The peak resident set of one run of `argv` in MiB, as GNU time reports it
    (the rusage of a child of this interpreter would start at the interpreter's
    own size, which exec carries over)."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as report, open(os.devnull, "wb") as out:
        _run(["/usr/bin/time", "-f", "%M", "-o", report.name] + argv, env, out)
        return int(report.read().strip().splitlines()[-1]) / 1024.0
