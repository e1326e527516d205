"""Whole-program test support: runs the built helper (natively or under Wine), converts
paths for it, reads result files, and starts the reference update server."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
import traceback

ARGS = None
SERVER_PORT = 18475  # the built-in development server configuration


def parse_args():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("--exe", required=True)
    p.add_argument("--runner", choices=["native", "wine"], required=True)
    p.add_argument("--host-build", required=True)
    p.add_argument("--source", required=True)
    ARGS = p.parse_args()
    if ARGS.runner == "wine":
        ensure_wine_prefix()
    return ARGS


def ensure_wine_prefix():
    # The first Wine start builds the prefix and leaves services holding its pipes open:
    # make that start with no pipes attached.
    if "WINEPREFIX" not in os.environ:
        os.environ["WINEPREFIX"] = tempfile.mkdtemp(prefix="veko-e2e-wine-")
    os.environ.setdefault("WINEDEBUG", "-all")
    subprocess.run(["wine", "cmd", "/c", "exit"], stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)


def winpath(p):
    """The path as the program under test sees it."""
    if ARGS.runner == "wine" and p.startswith("/"):
        return "Z:" + p.replace("/", "\\")
    return p


class Run:
    def __init__(self, status, stdout, stderr):
        self.status, self.stdout, self.stderr = status, stdout, stderr


def run_helper(args, env=None, timeout=600):
    cmd = ([ARGS.exe] if ARGS.runner == "native" else ["wine", ARGS.exe]) + list(args)
    full_env = dict(os.environ)
    if env:
        full_env.update(env)
    p = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, env=full_env,
                       timeout=timeout)
    return Run(p.returncode, p.stdout, p.stderr)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


class TempDir:
    def __enter__(self):
        self.path = tempfile.mkdtemp(prefix="veko-e2e-")
        return self.path

    def __exit__(self, *exc):
        shutil.rmtree(self.path, ignore_errors=True)


_results = {"passed": 0, "failed": 0}


def case(fn):
    """Runs one test function and records its outcome."""
    name = fn.__name__
    try:
        fn()
        _results["passed"] += 1
        print(f"PASS {name}")
    except Exception:  # noqa: BLE001 - every failure is reported, not raised
        _results["failed"] += 1
        print(f"FAIL {name}")
        traceback.print_exc()
    return fn


def expect_eq(got, want, what=""):
    if got != want:
        raise AssertionError(f"{what}: got {got!r}, want {want!r}")


def finish():
    print(f"{_results['passed']} passed, {_results['failed']} failed")
    sys.exit(1 if _results["failed"] else 0)
