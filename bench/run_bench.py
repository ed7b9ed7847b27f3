#!/usr/bin/env python3
"""One GET against a loopback server: `orvanel run` beside `curl -s`.

    run_bench.py [--orvanel build/orvanel] [--runs 60] [--body-bytes 2048] [--httpie]

The server (a small threaded HTTP/1.1 server on 127.0.0.1, started here)
answers every GET with the same JSON body. Each tool fetches the same URL and
prints the response; `orvanel run` does it through a saved request of a fresh
workspace, with its own empty per-user folder. The tools take turns, run after
run, so that load on a shared machine falls on each alike; the figures are the
median wall time of each tool's own process (started directly, not through a
wrapper) and the best one; the peak resident set comes from separate runs
under GNU time (/usr/bin/time). With --httpie, `http` (HTTPie) is measured too,
when installed.
"""
import argparse
import http.server
import os
import shutil
import statistics
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from timing import peak_mib, timed  # noqa: E402
AIM = 1.2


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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--orvanel", default=os.path.join(HERE, "..", "build", "orvanel"))
    ap.add_argument("--runs", type=int, default=60)
    ap.add_argument("--body-bytes", type=int, default=2048)
    ap.add_argument("--httpie", action="store_true")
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
            ("curl -s", ["curl", "-s", url]),
        ]
        if args.httpie:
            tools.append(("http (HTTPie)", ["http", "--ignore-stdin", "--print=hb", "GET", url]))
        present = []
        for name, argv in tools:
            if shutil.which(argv[0]) is None:
                print(f"{name}: not installed, left out")
                continue
            timed(argv, env)  # warm-up: page cache, first connection, the scan cache
            present.append((name, argv))

        results = {name: [] for name, _ in present}
        for _ in range(args.runs):
            for name, argv in present:
                results[name].append(timed(argv, env)[0])

        floor = statistics.median(timed(["/bin/true"], env)[0] for _ in range(10))
        print(f"one GET of {len(Handler.body)} body bytes on 127.0.0.1, {args.runs} runs taking turns"
              f" (starting /bin/true costs {floor * 1000:.1f} ms)")
        base = statistics.median(results["curl -s"]) if "curl -s" in results else None
        for name, argv in present:
            walls = results[name]
            med = statistics.median(walls)
            peak = max(peak_mib(argv, env) for _ in range(3))
            ratio = f"  {med / base:5.2f}x curl" if base else ""
            print(f"{name:14}: median {med * 1000:7.2f} ms  best {min(walls) * 1000:7.2f} ms"
                  f"  peak {peak:6.1f} MiB{ratio}")
        if base and "orvanel run" in results:
            r = statistics.median(results["orvanel run"]) / base
            print(f"aim: orvanel run within {AIM:.2f}x of curl -s -> {'met' if r <= AIM else 'missed'} ({r:.2f}x)")
    finally:
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
