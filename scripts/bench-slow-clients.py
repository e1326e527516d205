#!/usr/bin/env python3
"""Honest update checks while slow clients hold connections to the reference update server
(reached without nginx): SLOW connections each send a header byte every INTERVAL seconds,
never finishing a request, while one client makes CHECKS checks one after another. Prints the
time each honest check took, without and with the slow clients; asserts nothing.

    scripts/bench-slow-clients.py [BUILD_DIR] [SLOW] [INTERVAL] [CHECKS]

BUILD_DIR (default build/release) holds veko-update-server; see scripts/bench-check.sh for a
release build of it."""

import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build", "release")
slow_count = int(sys.argv[2]) if len(sys.argv) > 2 else 40
interval = float(sys.argv[3]) if len(sys.argv) > 3 else 3.0
checks = int(sys.argv[4]) if len(sys.argv) > 4 else 50
server_exe = os.path.join(build, "veko-update-server")
if not os.access(server_exe, os.X_OK):
    sys.exit(f"missing {server_exe}: see the usage at the top of scripts/bench-check.sh")


def timed_checks(port):
    body = b"nonce=0123456789abcdef&product=VEKO-Launcher&ver=0.0.0"
    times = []
    for _ in range(checks):
        start = time.monotonic()
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/update/check", data=body, timeout=60) as r:
            r.read()
        times.append((time.monotonic() - start) * 1000)
    return times


def report(what, times):
    print(f"{what:<34} checks {len(times):>3}  median {statistics.median(times):7.1f} ms  "
          f"max {max(times):7.1f} ms")


with tempfile.TemporaryDirectory() as work:
    key = os.path.join(work, "dev-signing.key")
    shutil.copyfile(os.path.join(root, "tests", "fixtures", "dev-signing.key"), key)
    os.chmod(key, 0o600)
    packages = os.path.join(work, "packages")
    os.mkdir(packages)
    with open(os.path.join(packages, "VEKO-Launcher-1.0.0.zip"), "wb") as f:
        f.write(os.urandom(1 << 20))
    server = subprocess.Popen([server_exe, "serve", "--key", key, "--packages", packages, "--port", "0"],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    stop = threading.Event()
    trickler = None
    try:
        port = int(server.stdout.readline().split()[-1])
        report("no slow clients", timed_checks(port))
        slow = [socket.create_connection(("127.0.0.1", port)) for _ in range(slow_count)]
        for s in slow:
            s.send(b"POST /update/check HTTP/1.1\r\nX-Slow: ")
        held = [0]

        def trickle():
            while not stop.wait(interval):
                held[0] = 0
                for s in slow:
                    try:
                        s.send(b"X")
                        held[0] += 1
                    except OSError:
                        pass
        trickler = threading.Thread(target=trickle)
        trickler.start()
        time.sleep(interval + 0.5)
        report(f"{slow_count} slow clients (byte every {interval:g} s)", timed_checks(port))
        print(f"slow connections still held by the server: {held[0]} of {slow_count}")
    finally:
        stop.set()
        if trickler:
            trickler.join()
        server.terminate()
        server.wait()
