#!/usr/bin/env python3
"""execute_request with and without trivial scripts, through orvanel-bridge.

    script_bench.py [--bridge build/orvanel-bridge] [--runs 200]

A small threaded HTTP/1.1 server on 127.0.0.1 (started here) answers every GET
with the same JSON body. The bridge runs with its own empty per-user folder.
The same request is sent without scripts and with a trivial pre-request and
post-response script (trusted first with trust_scripts), alternating, and the
median wall time of each execute_request call is printed side by side with
their ratio. The scripts should add less than 20%.
"""
import argparse
import http.client
import http.server
import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))

PRE = "pm.variables.set('stamp', String(1));"
POST = "pm.test('ok', function () { pm.expect(pm.response.code).to.equal(200); });"


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    body = b'{"ok":true}'

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(self.body)))
        self.end_headers()
        self.wfile.write(self.body)

    def log_message(self, *args):
        pass


class Bridge:
    def __init__(self, path, home):
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CONFIG_HOME=os.path.join(home, "config"), LOCALAPPDATA=os.path.join(home, "local"))
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self.proc = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=env)
        line = self.proc.stdout.readline().decode().strip()
        if not line.startswith("http://127.0.0.1:"):
            raise SystemExit("bridge did not start: %r" % line)
        hostport, _, token = line[len("http://"):].partition("/?token=")
        self.host, _, port = hostport.partition(":")
        self.port = int(port)
        self.token = token
        self.conn = http.client.HTTPConnection(self.host, self.port, timeout=30)

    def invoke(self, name, args):
        body = json.dumps(args).encode()
        self.conn.request("POST", "/invoke/" + name, body=body,
                          headers={"Authorization": "Bearer " + self.token, "Content-Type": "application/json",
                                   "Host": "%s:%d" % (self.host, self.port)})
        answer = json.loads(self.conn.getresponse().read())
        if "err" in answer:
            raise SystemExit("%s failed: %s" % (name, answer["err"]))
        return answer["ok"]

    def close(self):
        self.conn.close()
        self.proc.stdin.close()
        self.proc.wait(timeout=10)


def spec(url, pre="", post=""):
    return {"method": "GET", "url": url, "headers": [], "query": [], "body": {"kind": "none"},
            "auth": {"type": "none"}, "followRedirects": True, "maxRedirects": 10, "timeoutMs": 30000,
            "vars": {}, "secretVars": [], "preScript": pre, "postScript": post}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bridge", default=os.path.join(HERE, "..", "build", "orvanel-bridge"))
    ap.add_argument("--runs", type=int, default=200)
    opts = ap.parse_args()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = "http://127.0.0.1:%d/item" % server.server_address[1]

    with tempfile.TemporaryDirectory() as home:
        bridge = Bridge(opts.bridge, home)
        try:
            bridge.invoke("trust_scripts", {"scripts": [PRE, POST]})
            plain, scripted = spec(url), spec(url, PRE, POST)
            first = bridge.invoke("execute_request", {"spec": scripted, "requestId": None})
            if not first["tests"] or not first["tests"][0]["passed"]:
                raise SystemExit("the scripts did not run: %r" % first)
            times = {"no scripts": [], "scripts": []}
            for _ in range(10):  # warm-up
                bridge.invoke("execute_request", {"spec": plain, "requestId": None})
            for _ in range(opts.runs):
                for name, s in (("no scripts", plain), ("scripts", scripted)):
                    start = time.perf_counter()
                    bridge.invoke("execute_request", {"spec": s, "requestId": None})
                    times[name].append(time.perf_counter() - start)
        finally:
            bridge.close()
    server.shutdown()

    base = statistics.median(times["no scripts"])
    with_scripts = statistics.median(times["scripts"])
    print("%-12s %10s" % ("", "median ms"))
    for name in ("no scripts", "scripts"):
        print("%-12s %10.3f" % (name, statistics.median(times[name]) * 1000))
    ratio = with_scripts / base
    print("ratio        %10.3f  (scripts add %.1f%%)" % (ratio, (ratio - 1) * 100))
    return 0 if ratio < 1.2 else 1


if __name__ == "__main__":
    sys.exit(main())
