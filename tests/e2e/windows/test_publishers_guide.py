"""The publisher's guide (docs/publishers.md) run as written: a key pair, a Windows build with the
new server.json, an Authenticode signature made with a throw-away certificate and verified, the
update server with the new key, and a package published, kept and withdrawn. Every shell block
of the guide runs in order with its places mapped onto a scratch folder, as the guide's last
section says; the checks after each step are what the guide promises."""

import contextlib
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import urllib.request
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import harness  # noqa: E402
from harness import TempDir, case, expect_eq, read_result, run_helper, winpath  # noqa: E402

harness.parse_args(private_wine_prefix=True)
GUIDE = os.path.join(harness.ARGS.source, "docs", "publishers.md")
STEP = re.compile(r"^```sh step=([a-z-]+)\n(.*?)^```$", re.M | re.S)
ORDER = ["keygen", "build", "test-certificate", "sign", "verify", "serve", "publish", "withdraw"]


def guide_steps():
    with open(GUIDE, encoding="utf-8") as f:
        return {m.group(1): m.group(2) for m in STEP.finditer(f.read())}


class Scratch:
    def __init__(self, d):
        self.d = d
        self.keys, self.release = os.path.join(d, "keys"), os.path.join(d, "release")
        self.codesign = os.path.join(d, "codesign")
        self.srv, self.build = os.path.join(d, "srv"), os.path.join(d, "release-build")
        self.work = os.path.join(d, "work")
        os.makedirs(self.work)

    def script(self, text):
        """The block with the guide's places replaced by the scratch folder's."""
        for guide, real in [("~/veko-keys", self.keys), ("~/veko-codesign", self.codesign), ("~/veko-release", self.release),
                            ("$HOME/veko-release", self.release), ("/srv/veko", self.srv),
                            ("build/release", self.build), ("https://updates.example.com", f"http://127.0.0.1:{harness.SERVER_PORT}"),
                            ("--port 8080", f"--port {harness.SERVER_PORT}")]:
            text = text.replace(guide, real)
        return re.sub(r" -t \S+", "", text)  # no time-stamp server on loopback

    def env(self):
        env = dict(os.environ)
        env["PATH"] = os.path.abspath(harness.ARGS.host_build) + os.pathsep + env["PATH"]
        if shutil.which("ccache"):
            env.setdefault("CMAKE_CXX_COMPILER_LAUNCHER", "ccache")
            env.setdefault("CMAKE_C_COMPILER_LAUNCHER", "ccache")
        return env

    def run(self, name, cwd=None):
        r = subprocess.run(["bash", "-euo", "pipefail", "-c", self.script(guide_steps()[name])],
                           cwd=cwd or self.work, env=self.env(), stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=1800)
        if r.returncode != 0:
            raise AssertionError(f"step {name} failed ({r.returncode}):\n{r.stdout.decode()}\n{r.stderr.decode()}")
        return r

    @contextlib.contextmanager
    def serving(self):
        p = subprocess.Popen(["bash", "-euo", "pipefail", "-c", self.script(guide_steps()["serve"])],
                             cwd=self.work, env=self.env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            line = p.stdout.readline().decode()
            assert "listening on" in line, line
            yield p
        finally:
            os.killpg(p.pid, signal.SIGTERM)
            p.wait(timeout=30)


def write_package(path, marker):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("VEKO-Launcher.exe", b"MZ " + marker.encode())
        z.writestr("resources/ui.pak", marker.encode() * 100)


def check(exe, d):
    """Runs check with exe under Wine; gives the exit status and the result lines."""
    res = os.path.join(d, "check.txt")
    if os.path.exists(res):
        os.remove(res)
    saved = harness.ARGS.exe
    harness.ARGS.exe = exe
    try:
        r = run_helper(["check", "-status", winpath(res)])
    finally:
        harness.ARGS.exe = saved
    if not os.path.exists(res):
        raise AssertionError(f"{exe}: no result file; exit status {r.status}, stdout {r.stdout[-2000:]!r}, "
                             f"stderr {r.stderr[-2000:]!r}")
    return r.status, read_result(res)


def offered(packages, version):
    return [f"version={version}", f"size={os.path.getsize(os.path.join(packages, f'VEKO-Launcher-{version}.zip'))}",
            "ok=1"]


@case
def every_step_of_the_guide_is_run_here():
    expect_eq(sorted(guide_steps()), sorted(ORDER), "steps in the guide")


@case
def release_from_key_to_withdrawn_package():
    with TempDir() as d:
        s = Scratch(d)

        s.run("keygen")
        key = os.path.join(s.keys, "update.key")
        expect_eq(stat.S_IMODE(os.stat(key).st_mode), 0o600, "key file mode")
        server_json = open(os.path.join(s.release, "server.json"), "rb").read()
        assert server_json.startswith(b'{\n  "base": "http://127.0.0.1:18475",\n  "pubkey": "'), server_json

        s.run("build", cwd=harness.ARGS.source)
        built = os.path.join(s.build, "veko-setup-helper.exe")
        exe_bytes = open(built, "rb").read()
        assert server_json in exe_bytes, "server.json not built in"
        seed = open(key, "rb").read().strip()
        assert seed not in exe_bytes, "private key in the exe"

        s.run("test-certificate")
        s.run("sign")
        signed = os.path.join(s.release, "veko-setup-helper.exe")
        r = s.run("verify")
        assert b"Signature verification: ok" in r.stdout, r.stdout
        tampered = bytearray(open(signed, "rb").read())
        tampered[len(tampered) // 2] ^= 0xFF
        with open(os.path.join(d, "tampered.exe"), "wb") as f:
            f.write(tampered)
        r = subprocess.run(["osslsigncode", "verify", "-CAfile", os.path.join(s.codesign, "codesign.crt"),
                            "-in", os.path.join(d, "tampered.exe")], capture_output=True, stdin=subprocess.DEVNULL)
        assert r.returncode != 0, r.stdout

        packages = os.path.join(s.srv, "packages")
        os.makedirs(packages)
        write_package(os.path.join(packages, "VEKO-Launcher-1.4.2.zip"), "1.4.2")
        write_package(os.path.join(s.work, "VEKO-Launcher-1.5.0.zip"), "1.5.0")
        with s.serving():
            expect_eq(check(signed, d), (0, offered(packages, "1.4.2")), "signed exe with the new key")
            status, lines = check(harness.ARGS.exe, d)
            expect_eq((status, lines[0]), (1, "code=badsig"), "exe built with another key")

            s.run("publish")
            expect_eq(check(signed, d), (0, offered(packages, "1.5.0")), "after publish")
            url = f"http://127.0.0.1:{harness.SERVER_PORT}/update/download?v=1.4.2"
            with urllib.request.urlopen(url, timeout=30) as reply:
                expect_eq(reply.read(), open(os.path.join(packages, "VEKO-Launcher-1.4.2.zip"), "rb").read(),
                          "older package still served")
            write_package(os.path.join(packages, ".incoming.zip"), "9.9.9")
            expect_eq(check(signed, d), (0, offered(packages, "1.5.0")), "a copy under another name")
            os.remove(os.path.join(packages, ".incoming.zip"))

            s.run("withdraw")
            expect_eq(check(signed, d), (0, offered(packages, "1.4.2")), "after withdraw")

        # A package zipped with its folder installs no launcher: publish refuses it, places nothing.
        nested = os.path.join(s.work, "VEKO-Launcher-1.6.0.zip")
        with zipfile.ZipFile(nested, "w") as z:
            z.writestr("VEKO-Launcher-1.6.0/VEKO-Launcher.exe", b"MZ")
        before = sorted(os.listdir(packages))
        r = subprocess.run([harness.server_exe(), "publish", nested, "--version", "1.6.0", "--dir", packages],
                           capture_output=True, stdin=subprocess.DEVNULL)
        expect_eq(r.returncode, 1, "publish of a package in a folder")
        assert b"no VEKO-Launcher.exe at the top" in r.stderr, r.stderr
        expect_eq(sorted(os.listdir(packages)), before, "package folder after a refused publish")


harness.finish()
