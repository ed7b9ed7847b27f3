#!/usr/bin/env python3
"""One GET against a loopback server: `orvanel run` beside `curl` and `http` (HTTPie).

    run_bench.py [--orvanel build/orvanel] [--runs 20] [--body-bytes 2048]

The server (a small threaded HTTP/1.1 server on 127.0.0.1, started here)
answers every GET with the same JSON body. Each tool fetches the same URL and
prints the response; `orvanel run` does it through a saved request of a fresh
workspace, with its own empty per-user folder. Wall time is the best of the
runs, peak memory the largest resident set seen. A tool that is not installed
is reported and left out. Needs GNU time (/usr/bin/time).
"""
import argparse
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    body = b"{}"

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(self.body)))
        self.end_headers()
        self.wfile.write(self.body)

    def log_message(self, *args):
        pass


def timed(argv, env=None):
    """Wall time of one run, and its peak resident set as GNU time reports it
    (the rusage of a child forked from this interpreter would start at the
    interpreter's own size)."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as report:
        wrapped = ["/usr/bin/time", "-f", "%M", "-o", report.name] + argv
        start = time.perf_counter()
        with open(os.devnull, "wb") as null:
            proc = subprocess.run(wrapped, stdout=null, stderr=subprocess.PIPE, env=env)
        elapsed = time.perf_counter() - start
        if proc.returncode != 0:
            sys.exit(f"{argv[0]} failed with {proc.returncode}: {proc.stderr.decode(errors='replace')}")
        peak_kib = int(report.read().strip().splitlines()[-1])
    return elapsed, peak_kib / 1024.0  # MiB


def launch_floor(env):
    """What starting a program through GNU time costs here, to read the figures against."""
    return min(timed(["/bin/true"], env)[0] for _ in range(10))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--orvanel", default=os.path.join(HERE, "..", "build", "orvanel"))
    ap.add_argument("--runs", type=int, default=20)
    ap.add_argument("--body-bytes", type=int, default=2048)
    args = ap.parse_args()

    Handler.body = ("{\"data\": \"" + "x" * max(0, args.body_bytes - 12) + "\"}").encode()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{server.server_address[1]}/item"

    work = tempfile.mkdtemp(prefix="orvanel-run-bench-")
    try:
        ws = os.path.join(work, "ws")
        os.makedirs(ws)
        with open(os.path.join(ws, "orvanel.workspace.yaml"), "w") as f:
            f.write("name: Bench\n")
        with open(os.path.join(ws, "get-item.request.yaml"), "w") as f:
            f.write(f"id: 1\nname: Get item\nmethod: GET\nurl: {url}\n")
        appdata = os.path.join(work, "appdata")
        home = os.path.join(work, "home")
        os.makedirs(appdata)
        os.makedirs(home)
        env = dict(os.environ, LOCALAPPDATA=appdata, HOME=home)
        for k in ("http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"):
            env.pop(k, None)

        tools = [
            ("orvanel run", [os.path.abspath(args.orvanel), "run", "get-item", "--workspace", ws]),
            ("curl", ["curl", "-s", "-i", url]),
            ("http (HTTPie)", ["http", "--ignore-stdin", "--print=hb", "GET", url]),
        ]
        present = []
        for name, argv in tools:
            if shutil.which(argv[0]) is None:
                print(f"{name}: not installed, left out")
                continue
            timed(argv, env)  # warm-up: page cache, first connection
            present.append((name, argv))

        results = {}
        for _ in range(args.runs):  # interleaved, so drift hits every tool alike
            for name, argv in present:
                results.setdefault(name, []).append(timed(argv, env))

        print(f"one GET of {len(Handler.body)} body bytes on 127.0.0.1, best of {args.runs}"
              f" (starting /bin/true costs {launch_floor(env) * 1000:.1f} ms)")
        base = min(s[0] for s in results["curl"]) if "curl" in results else None
        for name, _ in present:
            wall = min(s[0] for s in results[name])
            peak = max(s[1] for s in results[name])
            ratio = f"  {wall / base:5.2f}x curl" if base else ""
            print(f"{name:14}: {wall * 1000:7.1f} ms  peak {peak:6.1f} MiB{ratio}")
        if base and "orvanel run" in results:
            r = min(s[0] for s in results["orvanel run"]) / base
            print(f"aim: orvanel run within 1.50x of curl -> {'met' if r <= 1.5 else 'missed'} ({r:.2f}x)")
    finally:
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
