"""The demo: a setup program's view of an install. Starts the reference update server on
loopback with a demo launcher package, runs `install` into a new folder, shows live progress
read from the result file, then the final result file and the installed tree."""

import argparse
import os
import subprocess
import sys
import tempfile
import time
import zipfile

p = argparse.ArgumentParser()
p.add_argument("--mode", choices=["host", "windows"], default="windows")
args = p.parse_args()

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
server_exe = os.path.join(root, "build/host/veko-update-server")
dev_key = os.path.join(root, "tests/fixtures/dev-signing.key")
if args.mode == "host":
    helper = [os.path.join(root, "build/host/veko-setup-helper")]
    to_win = lambda p: p  # noqa: E731
else:
    helper = ["wine", os.path.join(root, "build/windows/veko-setup-helper.exe")]
    to_win = lambda p: "Z:" + p.replace("/", "\\")  # noqa: E731


def make_demo_package(path):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("VEKO-Launcher.exe", b"MZ" + os.urandom(40 << 20))
        for i in range(40):
            z.writestr(f"resources/pack{i:02}.dat", ("VEKO resource %d\n" % i).encode() * 20000)
        z.writestr("lib/", b"")
        z.writestr("lib/runtime.dll", os.urandom(1 << 20))
        z.writestr("data/config.json", b'{"theme": "from-package"}')  # never placed


def read_status(path):
    try:
        with open(path, "rb") as f:
            text = f.read().decode(errors="replace")
    except OSError:
        return None
    return dict(line.split("=", 1) for line in text.split("\r\n") if "=" in line)


def bar(done, total, width=30):
    if total <= 0:
        return "[" + "." * width + "]"
    filled = min(width, int(width * done / total))
    return "[" + "#" * filled + "." * (width - filled) + f"] {done / 1048576:6.1f} / {total / 1048576:.1f} MiB"


with tempfile.TemporaryDirectory() as d:
    pkgs = os.path.join(d, "packages")
    os.mkdir(pkgs)
    make_demo_package(os.path.join(pkgs, "VEKO-Launcher-1.4.2.zip"))
    launcher = os.path.join(d, "VEKO", "Launcher")
    apps = os.path.join(d, "VEKO", "Apps")
    result = os.path.join(d, "result.txt")
    log = os.path.join(d, "logs", "setup.log")
    server = subprocess.Popen([server_exe, "serve", "--key", dev_key, "--packages", pkgs,
                               "--port", "18475", "--host", "127.0.0.1"],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    print("update server:", server.stdout.readline().decode().strip())
    try:
        argv = ["install", "-dir", to_win(launcher), "-apps", to_win(apps),
                "-status", to_win(result), "-log", to_win(log)]
        print("$ veko-setup-helper " + " ".join(argv))
        run = subprocess.Popen(helper + argv, stdin=subprocess.DEVNULL)
        last = None
        while run.poll() is None:
            st = read_status(result)
            if st and "stage" in st:
                line = f"  {st['stage']:<9} {bar(int(st.get('done', 0)), int(st.get('total', 0)))}  beat={st.get('beat')}"
                if line != last:
                    print(line, flush=True)
                    last = line
            time.sleep(0.1)
        print(f"exit status: {run.returncode}")
        with open(result, "rb") as f:
            print("result file:\n  " + f.read().decode().replace("\r\n", "\n  ").rstrip())
        print("installed tree:")
        for dirpath, dirnames, filenames in sorted(os.walk(os.path.join(d, "VEKO"))):
            dirnames.sort()
            rel = os.path.relpath(dirpath, d)
            print(f"  {rel}{os.sep}")
            for name in sorted(filenames):
                print(f"    {name}  ({os.path.getsize(os.path.join(dirpath, name))} bytes)")
        with open(os.path.join(launcher, "data", "config.json"), "rb") as f:
            print("data\\config.json:\n  " + f.read().decode().replace("\n", "\n  "))
        with open(log, "rb") as f:
            print("log:\n  " + f.read()[3:].decode().rstrip().replace("\n", "\n  "))
        sys.exit(run.returncode)
    finally:
        server.terminate()
        server.wait()
