"""The check command against the reference update server."""

import hashlib
import os

import harness
from harness import TempDir, case, expect_eq, make_package, read_result, run_helper, update_server, winpath

harness.parse_args()


@case
def check_reports_version_and_size():
    with TempDir() as d:
        pkgs = os.path.join(d, "packages")
        os.mkdir(pkgs)
        make_package(os.path.join(pkgs, "VEKO-Launcher-1.2.3.zip"), {"VEKO-Launcher.exe": b"old"})
        make_package(os.path.join(pkgs, "VEKO-Launcher-1.10.0.zip"), {"VEKO-Launcher.exe": b"new" * 1000})
        size = os.path.getsize(os.path.join(pkgs, "VEKO-Launcher-1.10.0.zip"))
        res = os.path.join(d, "r.txt")
        with update_server(pkgs):
            r = run_helper(["check", "-status", winpath(res)])
        expect_eq(r.status, 0, "status")
        expect_eq(read_result(res), ["version=1.10.0", f"size={size}", "ok=1"], "result")


@case
def check_without_release_is_norelease():
    with TempDir() as d:
        pkgs = os.path.join(d, "empty")
        os.mkdir(pkgs)
        res = os.path.join(d, "r.txt")
        with update_server(pkgs):
            r = run_helper(["check", "-status", winpath(res)])
        expect_eq(r.status, 1, "status")
        expect_eq(read_result(res), ["code=norelease", "error=服务器上没有可安装的版本"], "result")


@case
def check_without_server_is_network():
    with TempDir() as d:
        res = os.path.join(d, "r.txt")
        r = run_helper(["check", "-status", winpath(res)])
        expect_eq(r.status, 1, "status")
        lines = read_result(res)
        expect_eq(lines[0], "code=network", "code")
        assert lines[1].startswith("error=连不上服务器: "), lines


harness.finish()
