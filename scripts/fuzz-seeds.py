#!/usr/bin/env python3
"""Writes the seed inputs that the fuzz targets take from outside the fuzz folder: the
conformance tables turned into one file per case, and the project's own fixtures. Usage:
fuzz-seeds.py SOURCE_DIR CONFORMANCE_DIR OUT_DIR; OUT_DIR/<target>/ receives the files."""
import hashlib
import json
import os
import sys


def put(out, target, data):
    if isinstance(data, str):
        data = data.encode()
    d = os.path.join(out, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, hashlib.sha1(data).hexdigest()), "wb") as f:
        f.write(data)


def main():
    source, conformance, out = sys.argv[1:4]
    winpath = os.path.join(conformance, "winpath")
    if os.path.isdir(winpath):
        for name in sorted(os.listdir(winpath)):
            if not name.endswith(".json"):
                continue
            with open(os.path.join(winpath, name), encoding="utf-8") as f:
                cases = json.load(f)
            for case in cases:
                texts = []
                for key in ("input", "path", "base", "target"):
                    if isinstance(case.get(key), str):
                        texts.append(case[key])
                if isinstance(case.get("elements"), list):
                    texts.extend(e for e in case["elements"][:3] if isinstance(e, str))
                if texts:
                    put(out, "winpath", "\0".join(texts[:3]))

    with open(os.path.join(source, "config", "server.json"), "rb") as f:
        server = f.read()
    put(out, "server", server)
    put(out, "server", server + b"\0" + server.replace(b"18475", b"18476"))
    put(out, "json", server)

    with open(os.path.join(source, "tests", "fixtures", "dev-signing.key"), encoding="ascii") as f:
        put(out, "base64", f.read().strip())
    put(out, "base64", json.loads(server)["pubkey"])


if __name__ == "__main__":
    main()
