#!/usr/bin/env python3
"""Import benchmark: `import_file_auto` of an OpenAPI description of more than
1,000 operations, beside reading and parsing the same document once.

    import_bench.py [--bridge build/orvanel-bridge] [--runs 3]

The description is GitHub's REST API for github.com with the one of GitHub
Enterprise Server 2.22 beside it (its paths under "/enterprise-server"), from
the npm package @octokit/openapi that the import tests' samples folder installs
(scripts/npm-peers). Reading and parsing once is the same command on the same
document with its "openapi" key renamed: the bridge reads and parses the file
and then refuses it. Both go through orvanel-bridge, each import into a fresh
workspace; times are the best of the runs. The aim: the import within 5 times
of the parse.
"""
import argparse
import http.client
import json
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from script_bench import Bridge  # noqa: E402

SAMPLES = os.path.join(HERE, "..", "apps", "desktop", "core", "tests", "import", "samples", "node_modules",
                       "@octokit", "openapi", "generated")
METHODS = ("get", "put", "post", "delete", "options", "head", "patch", "trace")


def operations(doc):
    return sum(1 for item in doc["paths"].values() for m in item if m in METHODS)


def merged_description():
    with open(os.path.join(SAMPLES, "api.github.com.json"), encoding="utf-8") as f:
        doc = json.load(f)
    with open(os.path.join(SAMPLES, "ghes-2.22.json"), encoding="utf-8") as f:
        other = json.load(f)
    for path, item in other["paths"].items():
        doc["paths"]["/enterprise-server" + path] = item
    for kind, entries in other.get("components", {}).items():
        target = doc.setdefault("components", {}).setdefault(kind, {})
        for name, value in entries.items():
            target.setdefault(name, value)
    return doc


def invoke(bridge, name, args):
    body = json.dumps(args).encode()
    bridge.conn.request("POST", "/invoke/" + name, body=body,
                        headers={"Authorization": "Bearer " + bridge.token, "Content-Type": "application/json",
                                 "Host": "%s:%d" % (bridge.host, bridge.port)})
    return json.loads(bridge.conn.getresponse().read())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bridge", default=os.path.join(HERE, "..", "build", "orvanel-bridge"))
    ap.add_argument("--runs", type=int, default=3)
    opts = ap.parse_args()
    if not os.path.isdir(SAMPLES):
        sys.exit("%s is missing: run scripts/npm-peers" % SAMPLES)
    work = tempfile.mkdtemp(prefix="orvanel-import-bench-")
    try:
        doc = merged_description()
        ops = operations(doc)
        described = os.path.join(work, "github.json")
        with open(described, "w", encoding="utf-8") as f:
            json.dump(doc, f)
        doc["x-openapi"] = doc.pop("openapi")
        refused = os.path.join(work, "github-refused.json")
        with open(refused, "w", encoding="utf-8") as f:
            json.dump(doc, f)
        start = time.perf_counter()
        with open(described, encoding="utf-8") as f:
            json.load(f)
        python_parse = time.perf_counter() - start

        home = os.path.join(work, "home")
        os.makedirs(home)
        bridge = Bridge(opts.bridge, home)
        bridge.conn = http.client.HTTPConnection(bridge.host, bridge.port, timeout=600)
        try:
            parse, full = [], []
            for run in range(opts.runs):
                root = os.path.join(work, "ws%d" % run)
                for answer in (invoke(bridge, "create_workspace", {"root": root, "name": "Bench"}),
                               invoke(bridge, "open_workspace", {"root": root})):
                    if "err" in answer:
                        sys.exit("workspace: %s" % answer["err"])
                args = {"workspaceRoot": root, "targetDir": root}
                start = time.perf_counter()
                answer = invoke(bridge, "import_file_auto", dict(args, filePath=refused))
                parse.append(time.perf_counter() - start)
                if "err" not in answer:
                    sys.exit("the renamed document was imported")
                start = time.perf_counter()
                answer = invoke(bridge, "import_file_auto", dict(args, filePath=described))
                full.append(time.perf_counter() - start)
                if "err" in answer:
                    sys.exit("import failed: %s" % answer["err"])
                written = answer["ok"]["report"]["requests"]
                if written != ops:
                    sys.exit("imported %d requests of %d operations" % (written, ops))
        finally:
            bridge.close()
        size = os.path.getsize(described) / (1 << 20)
        print("document: %d operations, %.1f MiB" % (ops, size))
        print("read and parse once (bridge):  %8.3f s" % min(parse))
        print("read and parse once (python):  %8.3f s" % python_parse)
        print("import_file_auto:              %8.3f s  (%.2f ms per request)" % (min(full), 1000 * min(full) / ops))
        ratio = min(full) / min(parse)
        print("ratio import / parse: %.2fx  (aim: within 5x) %s" % (ratio, "ok" if ratio <= 5 else "OVER"))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
