"""The demo: a setup program's view of an install. Starts the reference update server on
loopback with a demo launcher package, runs `install` into a new folder, shows live progress
read from the result file, then the final result file and the installed tree.

The helper calls the address built into it (http://127.0.0.1:18475), so the demo's server
needs that port: when another program holds it, the demo says so and ends with status 1.
Every way out ends the processes it started, and prints a message rather than a traceback."""

import argparse
import errno
import os
import shutil
import signal
import socket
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
PORT = 18475  # of config/server.json, built into the helper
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


class DemoError(Exception):
    """A reason the demo cannot go on, for the user to read."""


def port_is_free(port):
    with socket.socket() as probe:
        try:
            probe.bind(("127.0.0.1", port))
        except OSError as e:
            if e.errno == errno.EADDRINUSE:
                return False
            raise
    return True


def start_server(d, pkgs):
    if not port_is_free(PORT):
        raise DemoError(f"port {PORT} on 127.0.0.1 is taken by another program; the helper built for the demo "
                        f"calls its update server there. Stop that program (ss -ltnp 'sport = :{PORT}' "
                        "names it) and run the demo again.")
    # The server takes only a key its owner alone can read; git keeps no such mode.
    key = os.path.join(d, "dev-signing.key")
    shutil.copyfile(dev_key, key)
    os.chmod(key, 0o600)
    server = subprocess.Popen([server_exe, "serve", "--key", key, "--packages", pkgs,
                               "--port", str(PORT), "--host", "127.0.0.1"],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    line = server.stdout.readline().decode(errors="replace").strip()
    if not line.startswith("listening on"):
        rest = server.stdout.read().decode(errors="replace").strip()
        server.wait()
        raise DemoError(f"the update server did not start: {line} {rest}".strip())
    print("update server:", line)
    return server


def stop(process):
    if process and process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def demo(d):
    pkgs = os.path.join(d, "packages")
    os.mkdir(pkgs)
    make_demo_package(os.path.join(pkgs, "VEKO-Launcher-1.4.2.zip"))
    launcher = os.path.join(d, "VEKO", "Launcher")
    apps = os.path.join(d, "VEKO", "Apps")
    result = os.path.join(d, "result.txt")
    log = os.path.join(d, "logs", "setup.log")
    server = start_server(d, pkgs)
    run = None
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
        config = os.path.join(launcher, "data", "config.json")
        if os.path.exists(config):
            with open(config, "rb") as f:
                print("data\\config.json:\n  " + f.read().decode().replace("\n", "\n  "))
        with open(log, "rb") as f:
            print("log:\n  " + f.read()[3:].decode().rstrip().replace("\n", "\n  "))
        return run.returncode
    finally:
        stop(run)
        stop(server)


def interrupted(signum, frame):
    raise KeyboardInterrupt


def main():
    # Ended by the terminal or by kill, the demo still stops its update server and helper.
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, interrupted)
    try:
        with tempfile.TemporaryDirectory() as d:
            return demo(d)
    except DemoError as e:
        print(f"demo: {e}", file=sys.stderr)
    except KeyboardInterrupt:
        print("demo: interrupted", file=sys.stderr)
    except OSError as e:
        print(f"demo: {e}", file=sys.stderr)
    return 1


sys.exit(main())
