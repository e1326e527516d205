"""One run per launcher folder from end to end: while an install downloads slowly from the
reference update server, every other run on the same folder (also spelled differently, also
another command) is refused at once and the first run ends as if alone; a killed run leaves
no lock behind."""

import os
import time

import harness
from harness import (TempDir, case, expect_eq, make_package, read_bytes, read_result, run_helper, start_helper,
                     update_server, winpath)

harness.parse_args()
WINE = harness.ARGS.runner == "wine"

BUSY = "另一个安装任务正在处理这个文件夹，请等它结束后再试"
RATE = 400 * 1024  # bytes per second: the package below takes several seconds
PACKAGE = {
    "VEKO-Launcher.exe": b"new launcher",
    "resources/big.bin": os.urandom(3 * 1024 * 1024),  # random bytes do not shrink in the zip
    "readme.txt": b"new readme",
}


class Scene:
    def __init__(self, d):
        self.d = d
        self.launcher = os.path.join(d, "VEKO", "Launcher")
        self.apps = os.path.join(d, "VEKO", "Apps")
        self.packages = os.path.join(d, "packages")
        os.makedirs(self.packages)
        make_package(os.path.join(self.packages, "VEKO-Launcher-2.3.4.zip"), PACKAGE)

    def result(self, name):
        return os.path.join(self.d, name + ".txt")

    def install_args(self, name, launcher=None):
        return ["install", "-dir", launcher or winpath(self.launcher), "-apps", winpath(self.apps),
                "-status", winpath(self.result(name))]

    def start_downloading(self, name):
        """Starts an install and returns it once it reports its download."""
        p = start_helper(self.install_args(name))
        deadline = time.time() + 120
        while time.time() < deadline and p.poll() is None:
            try:
                if b"stage=download" in read_bytes(self.result(name)):
                    return p
            except OSError:
                pass
            time.sleep(0.1)
        p.kill()
        raise AssertionError("the first install never reported its download: " + p.communicate()[0].decode())

    def expect_refused(self, r, name):
        expect_eq(read_result(self.result(name)), ["code=unknown", "error=" + BUSY],
                  "refused run's result " + r.stdout.decode(errors="replace"))
        expect_eq(r.status, 1, "refused run's status")

    def expect_installed(self, p, name):
        out, _ = p.communicate(timeout=600)
        expect_eq(read_result(self.result(name)), ["ok=1"], "first run's result " + out.decode(errors="replace"))
        expect_eq(p.returncode, 0, "first run's status")
        for rel, data in PACKAGE.items():
            expect_eq(read_bytes(os.path.join(self.launcher, *rel.split("/"))), data, rel)
        expect_eq(os.path.exists(os.path.join(self.launcher, ".setup-tmp")), False, "temporary folder removed")
        expect_eq(sorted(os.listdir(self.launcher)), ["VEKO-Launcher.exe", "data", "readme.txt", "resources"],
                  "nothing else in the launcher folder")


def other_spelling(path):
    """The same folder written another way: letter case changed, a "." element and a
    trailing separator."""
    head, last = os.path.split(path)
    sep = "\\" if WINE else "/"
    return winpath(head) + sep + "." + sep + last.upper() + sep


@case
def second_install_on_the_same_folder_is_refused_at_once():
    with TempDir() as d:
        s = Scene(d)
        with update_server(s.packages, rate=RATE):
            first = s.start_downloading("first")
            try:
                for name, launcher in (("same", None), ("spelled", other_spelling(s.launcher))):
                    r = run_helper(s.install_args(name, launcher))
                    s.expect_refused(r, name)
                    expect_eq(first.poll(), None, "the first run is still at work after the " + name + " refusal")
            finally:
                s.expect_installed(first, "first")


@case
def uninstall_prepare_during_an_install_is_refused():
    with TempDir() as d:
        s = Scene(d)
        with update_server(s.packages, rate=RATE):
            first = s.start_downloading("first")
            try:
                r = run_helper(["uninstall-prepare", "-dir", winpath(s.launcher), "-status",
                                winpath(s.result("uninstall"))])
                s.expect_refused(r, "uninstall")
            finally:
                s.expect_installed(first, "first")


@case
def a_killed_run_leaves_no_lock_behind():
    with TempDir() as d:
        s = Scene(d)
        with update_server(s.packages, rate=RATE):
            first = s.start_downloading("killed")
            first.kill()
            first.wait()
        with update_server(s.packages):
            second = start_helper(s.install_args("second"))
            s.expect_installed(second, "second")


harness.finish()
