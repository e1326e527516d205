"""Runs the helper as the setup program would and shows what it answers."""

import argparse
import os
import subprocess
import tempfile

p = argparse.ArgumentParser()
p.add_argument("--mode", choices=["host", "windows"], default="windows")
args = p.parse_args()

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
if args.mode == "host":
    exe = [os.path.join(root, "build/host/veko-setup-helper")]
    to_win = lambda p: p  # noqa: E731
else:
    exe = ["wine", os.path.join(root, "build/windows/veko-setup-helper.exe")]
    to_win = lambda p: "Z:" + p.replace("/", "\\")  # noqa: E731


def show(title, argv, result_path=None):
    print(f"\n== {title}\n$ veko-setup-helper {' '.join(argv)}")
    r = subprocess.run(exe + argv, stdin=subprocess.DEVNULL, capture_output=True)
    if r.stdout:
        print("standard output:\n" + r.stdout.decode(errors="replace").rstrip("\n"))
    print(f"exit status: {r.returncode}")
    if result_path and os.path.exists(result_path):
        with open(result_path, "rb") as f:
            print("result file:\n" + f.read().decode(errors="replace").replace("\r\n", "\n").rstrip("\n"))


with tempfile.TemporaryDirectory() as d:
    res = os.path.join(d, "result.txt")
    show("a usage error", ["check", "-status"])
    show("a command word that names no command", ["Install", "-status", to_win(res)], res)
