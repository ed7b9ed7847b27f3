#!/usr/bin/env python3
"""Writes a large workspace for the listing benchmark.

    gen_workspace.py DIR [--requests 10000] [--folders 200]

The folders nest up to four levels; each request file is a realistic one
(headers, query rows, a JSON body or a form, authentication, scripts).
"""
import argparse
import os
import random
import uuid

TLS = """tls:
  caCertPath: ''
  clientCertPath: ''
  clientKeyPath: ''
  clientCertPassword: ''
  insecureSkipVerify: false
"""

BODIES = [
    "body:\n  kind: none\n",
    "body:\n  kind: raw\n  content: |-\n    {\n      \"name\": \"{{name}}\",\n      \"tags\": [\"a\", \"b\"],\n      \"count\": 3\n    }\n  contentType: application/json\n",
    "body:\n  kind: formUrlencoded\n  fields:\n  - key: grant_type\n    value: client_credentials\n    enabled: true\n  - key: scope\n    value: read write\n    enabled: true\n",
]

AUTHS = [
    "auth:\n  type: inherit\n",
    "auth:\n  type: bearer\n  token: '{{token}}'\n  tokenRef: ''\n  secret: false\n",
    "auth:\n  type: basic\n  username: demo\n  password: ''\n  passwordRef: ''\n  secret: false\n",
]


def request_text(rng, i):
    method = rng.choice(["GET", "GET", "POST", "PUT", "DELETE"])
    headers = "".join(
        f"- key: X-Header-{h}\n  value: value-{h}-{i}\n  enabled: true\n" for h in range(rng.randint(1, 4))
    )
    query = "".join(f"- key: q{q}\n  value: '{q * 7}'\n  enabled: true\n" for q in range(rng.randint(0, 3)))
    pre = "preScript: |-\n  ov.variables.set('stamp', Date.now());\n  console.log('before');\n" if i % 5 == 0 else "preScript: ''\n"
    post = "postScript: |-\n  ov.test('ok', () => ov.expect(ov.response.status).toBe(200));\n" if i % 3 == 0 else "postScript: ''\n"
    return (
        f"id: {uuid.UUID(int=rng.getrandbits(128), version=4)}\n"
        f"name: Request {i}\n"
        "protocol: http\n"
        f"method: {method}\n"
        f"url: '{{{{baseUrl}}}}/items/{i}'\n"
        + ("headers:\n" + headers if headers else "headers: []\n")
        + ("query:\n" + query if query else "query: []\n")
        + rng.choice(BODIES)
        + "variables: []\n"
        + rng.choice(AUTHS)
        + TLS
        + pre
        + post
    )


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dir")
    ap.add_argument("--requests", type=int, default=10000)
    ap.add_argument("--folders", type=int, default=200)
    args = ap.parse_args()
    rng = random.Random(42)
    root = args.dir
    os.makedirs(root, exist_ok=True)
    with open(os.path.join(root, "orvanel.workspace.yaml"), "w") as f:
        f.write("name: Bench\nglobals:\n- key: baseUrl\n  value: http://127.0.0.1:9\n  enabled: true\n"
                "  secret: false\n  script: false\n  reference: ''\n")
    folders = [root]
    for n in range(args.folders):
        parent = rng.choice(folders[: max(1, len(folders))]) if n >= 10 else root
        if parent.count(os.sep) - root.count(os.sep) >= 4:
            parent = root
        path = os.path.join(parent, f"folder-{n}")
        os.makedirs(path, exist_ok=True)
        if n % 4 == 0:
            with open(os.path.join(path, "settings.yaml"), "w") as f:
                f.write("variables: []\nauth:\n  type: bearer\n  token: '{{token}}'\n  tokenRef: ''\n  secret: false\n"
                        "headers: []\npreScript: ''\npostScript: ''\n")
        folders.append(path)
    for i in range(args.requests):
        folder = folders[1 + i % args.folders] if args.folders else root
        with open(os.path.join(folder, f"request-{i}.request.yaml"), "w") as f:
            f.write(request_text(rng, i))


if __name__ == "__main__":
    main()
