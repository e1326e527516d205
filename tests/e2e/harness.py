"""Whole-program test support: runs the built helper (natively or under Wine), converts
paths for it, reads result files, and starts the reference update server."""

import argparse
import atexit
import contextlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import traceback
import zipfile
from urllib.parse import unquote

ARGS = None
SERVER_PORT = 18475  # the built-in development server configuration
_OWN_SERVER = False  # the prefix is this file's own, and its server is ended when the file exits


def parse_args(private_wine_prefix=False):
    """Reads the command line. Under Wine, private_wine_prefix gives the test file a prefix
    of its own (see use_private_wine_prefix)."""
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("--exe", required=True)
    p.add_argument("--runner", choices=["native", "wine"], required=True)
    p.add_argument("--host-build", required=True)
    p.add_argument("--source", required=True)
    # The helper built with other server configurations (tests/fixtures/server-*.json).
    p.add_argument("--https-exe")
    p.add_argument("--named-exe")
    ARGS = p.parse_args()
    if ARGS.runner == "wine":
        if private_wine_prefix:
            use_private_wine_prefix()
        ensure_wine_prefix()
    return ARGS


def use_second_drive(name):
    """For the runs that cross volumes: the recycle bin (the freedesktop trash below
    XDG_DATA_HOME, in a private Wine prefix) and a folder that Wine sees as drive Y: both lie
    on /dev/shm, a tmpfs, while the temporary folder is elsewhere. Reads the command line, so
    it comes first; gives (trash home, drive folder). All of it is removed, and the prefix's
    server ended, when the test file exits."""
    global SECOND_DRIVE, TRASH_HOME
    shm = tempfile.mkdtemp(prefix=f"veko-e2e-{name}-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    base = tempfile.mkdtemp(prefix=f"veko-e2e-{name}-")
    TRASH_HOME = os.path.join(shm, "xdg")
    os.makedirs(TRASH_HOME)  # Wine's recycle bin refuses to work below a missing XDG_DATA_HOME
    # Set before the first Wine start, so that every process of the prefix uses them.
    os.environ.update({"WINEPREFIX": os.path.join(base, "prefix"), "XDG_DATA_HOME": TRASH_HOME,
                       "HOME": os.path.join(base, "home")})
    os.makedirs(os.environ["HOME"])
    global _OWN_SERVER
    _OWN_SERVER = True
    parse_args()
    SECOND_DRIVE = os.path.join(shm, "drive")
    os.makedirs(SECOND_DRIVE)
    if ARGS.runner == "wine":
        os.symlink(SECOND_DRIVE, os.path.join(os.environ["WINEPREFIX"], "dosdevices", "y:"))

    def end():
        if ARGS.runner == "wine":
            subprocess.run(["wineserver", "-k"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, check=False)
        shutil.rmtree(shm, ignore_errors=True)
        shutil.rmtree(base, ignore_errors=True)

    atexit.register(end)
    return TRASH_HOME, SECOND_DRIVE


def drive_path(p):
    """A path as the helper is given it: below the second drive as Y:\\..., else winpath."""
    if ARGS.runner == "wine" and (p + "/").startswith(SECOND_DRIVE + "/"):
        return "Y:" + p[len(SECOND_DRIVE):].replace("/", "\\")
    return winpath(p)


def trash_origins():
    """The original paths of the items in the recycle bin of use_second_drive, by trash name,
    with links resolved (Wine may record a path through its dosdevices links); an item without
    a record shows as "(no record)"."""
    out = {}
    info = os.path.join(TRASH_HOME, "Trash", "info")
    for n in os.listdir(info) if os.path.isdir(info) else []:
        with open(os.path.join(info, n), encoding="utf-8") as f:
            for line in f:
                if line.startswith("Path="):
                    out[n[:-len(".trashinfo")]] = os.path.realpath(unquote(line[5:].strip()))
    files = os.path.join(TRASH_HOME, "Trash", "files")
    for n in os.listdir(files) if os.path.isdir(files) else []:
        out.setdefault(n, "(no record)")
    return out


def use_private_wine_prefix():
    """Makes a fresh Wine prefix whose processes all start with XDG_DATA_HOME and HOME inside
    its folder: Wine's recycle bin is the freedesktop trash below XDG_DATA_HOME, and a prefix
    whose server was started with another value would put items elsewhere. The prefix's
    server is ended and its folder removed when the test file exits."""
    base = tempfile.mkdtemp(prefix="veko-e2e-wine-")
    os.environ.update({"WINEPREFIX": os.path.join(base, "prefix"), "XDG_DATA_HOME": os.path.join(base, "xdg"),
                       "HOME": os.path.join(base, "home")})
    # Made now: the recycle bin refuses every item while XDG_DATA_HOME is missing, and the only
    # other process that makes it (Wine's menu builder) runs late, at a time that load decides.
    os.makedirs(os.environ["XDG_DATA_HOME"])
    os.makedirs(os.environ["HOME"])
    global _OWN_SERVER
    _OWN_SERVER = True

    def end():
        subprocess.run(["wineserver", "-k"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False)
        shutil.rmtree(base, ignore_errors=True)

    atexit.register(end)


def ensure_wine_prefix():
    # The first Wine start builds the prefix and leaves services holding its pipes open:
    # make that start with no pipes attached.
    if "WINEPREFIX" not in os.environ:
        os.environ["WINEPREFIX"] = tempfile.mkdtemp(prefix="veko-e2e-wine-")
    os.environ.setdefault("WINEDEBUG", "-all")
    if _OWN_SERVER:
        # A prefix of this file's own gets one server for the whole file, started before any
        # program: a server a program starts itself shuts the prefix down a few seconds after
        # the last program ends, so the next one waits for it all to start again, or hangs if
        # it arrives while the old server is going down. It also keeps the server and its
        # services out of every helper's process group, which a kill ends.
        os.makedirs(os.environ["WINEPREFIX"], exist_ok=True)
        subprocess.run(["wineserver", "-p"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False)
    subprocess.run(["wine", "cmd", "/c", "exit"], stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)


def winpath(p):
    """The path as the program under test sees it."""
    if ARGS.runner == "wine" and p.startswith("/"):
        return "Z:" + p.replace("/", "\\")
    return p


def server_exe():
    return os.path.join(ARGS.host_build, "veko-update-server")


_dev_key_copy = []


def dev_key():
    """The development signing key as the update server takes it: a copy only its owner can
    read (git keeps no such mode), made once per test program."""
    if not _dev_key_copy:
        folder = tempfile.mkdtemp(prefix="veko-devkey-")
        atexit.register(shutil.rmtree, folder, True)
        path = os.path.join(folder, "dev-signing.key")
        shutil.copyfile(os.path.join(ARGS.source, "tests", "fixtures", "dev-signing.key"), path)
        os.chmod(path, 0o600)
        _dev_key_copy.append(path)
    return _dev_key_copy[0]


@contextlib.contextmanager
def update_server(packages_dir, port=SERVER_PORT, rate=None):
    """The reference update server on loopback, serving the packages in packages_dir
    (files named VEKO-Launcher-X.Y.Z.zip), signing with the development key; rate, when
    given, is how many bytes per second a package download gets. The process's port
    attribute is the port it listens on (port 0 picks a free one)."""
    cmd = [server_exe(), "serve", "--key", dev_key(), "--packages", packages_dir,
           "--port", str(port), "--host", "127.0.0.1"]
    if rate:
        cmd += ["--rate", str(rate)]
    p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        line = p.stdout.readline().decode(errors="replace")
        if "listening" not in line:
            raise RuntimeError("update server did not start: " + line + p.stdout.read().decode(errors="replace"))
        p.port = int(line.split()[-1])
        yield p
    finally:
        p.terminate()
        p.wait(timeout=10)


def make_package(path, files):
    """Writes a launcher package: files maps entry names to bytes (a name ending in "/"
    is a folder entry)."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files.items():
            z.writestr(name, data)


def read_result(path):
    """The result file's lines without their CR LF ends."""
    data = read_bytes(path)
    assert data.endswith(b"\r\n"), data
    return data.decode().split("\r\n")[:-1]


class Run:
    def __init__(self, status, stdout, stderr):
        self.status, self.stdout, self.stderr = status, stdout, stderr


def helper_command(args, exe=None):
    """The command line that runs the helper (exe, else the one under test) with args."""
    exe = exe or ARGS.exe
    return ([exe] if ARGS.runner == "native" else ["wine", exe]) + list(args)


def run_helper(args, env=None, timeout=600, exe=None):
    full_env = dict(os.environ)
    if env:
        full_env.update(env)
    p = subprocess.run(helper_command(args, exe), stdin=subprocess.DEVNULL, capture_output=True,
                       env=full_env, timeout=timeout)
    return Run(p.returncode, p.stdout, p.stderr)


def start_helper(args):
    """Starts the helper without waiting for it; the caller waits or kills it."""
    return subprocess.Popen(helper_command(args), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


class TempDir:
    def __enter__(self):
        self.path = tempfile.mkdtemp(prefix="veko-e2e-")
        return self.path

    def __exit__(self, *exc):
        shutil.rmtree(self.path, ignore_errors=True)


def fake_powershell_dir():
    """The folder of the PowerShell stand-in of the build under test: the cross-compiled
    powershell.exe beside the Windows test programs, or the host script in the sources."""
    if ARGS.runner == "wine":
        return os.path.join(os.path.dirname(os.path.abspath(ARGS.exe)), "tests", "fake_powershell")
    return os.path.join(ARGS.source, "tests", "support", "fake_powershell")


def fake_powershell_env():
    """Makes the PowerShell stand-in the system's, where the helper starts PowerShell from, and
    gives the environment entries that this needs: under Wine the stand-in is copied over the
    prefix's stub in C:\\windows\\system32\\WindowsPowerShell\\v1.0 (no entries); the host
    build's system folder is the variable VEKO_HOST_SYSTEM_DIR, laid out by the build."""
    if ARGS.runner == "wine":
        dest = os.path.join(os.environ["WINEPREFIX"], "drive_c", "windows", "system32", "WindowsPowerShell",
                            "v1.0", "powershell.exe")
        src = os.path.join(fake_powershell_dir(), "powershell.exe")
        if not os.path.exists(dest) or read_bytes(dest) != read_bytes(src):
            os.makedirs(os.path.dirname(dest), exist_ok=True)
            shutil.copyfile(src, dest + ".tmp")
            os.replace(dest + ".tmp", dest)
        return {}
    return {"VEKO_HOST_SYSTEM_DIR": os.path.join(os.path.dirname(os.path.abspath(ARGS.exe)), "tests", "fake_system")}


def ps_quote(s):
    """The text as a single-quoted PowerShell literal: each of PowerShell's five single quotes
    doubled."""
    return "'" + "".join(c + c if c in "'\u2018\u2019\u201a\u201b" else c for c in s) + "'"


def make_shortcut(lnk, target):
    """Creates the shortcut lnk pointing at target, in the form the stand-in reads: a real
    .lnk written by the stand-in under Wine, its plain-text form on the host."""
    if ARGS.runner == "native":
        with open(lnk, "w", encoding="utf-8") as f:
            f.write(f"target={target}\nworkdir={os.path.dirname(target)}\n")
        return
    t = winpath(target)
    script = ("[Console]::OutputEncoding=[Text.Encoding]::UTF8; "
              "$s=(New-Object -ComObject WScript.Shell).CreateShortcut(" + ps_quote(winpath(lnk)) +
              "); $s.TargetPath=" + ps_quote(t) + "; $s.WorkingDirectory=" + ps_quote(t.rsplit("\\", 1)[0]) +
              "; $s.Save()")
    exe = os.path.join(fake_powershell_dir(), "powershell.exe")
    subprocess.run(["wine", exe, "-NoProfile", "-NonInteractive", "-Command", script],
                   stdin=subprocess.DEVNULL, capture_output=True, check=True, timeout=120)


def short_names(folder):
    """The 8.3 short names that the system keeps for the entries of folder (a path as the
    helper sees it), long name to short name, as "dir /x" lists them; empty on the host,
    which has none."""
    if ARGS.runner != "wine":
        return {}
    p = subprocess.run(["wine", "cmd", "/c", "dir", "/x", folder], stdin=subprocess.DEVNULL,
                       capture_output=True, check=True, timeout=120)
    names = {}
    # date and time, "<DIR>" or the size, the short name (listed only where one differs from
    # the long name), the long name
    for line in p.stdout.decode(errors="replace").splitlines():
        m = re.search(r"(?:<DIR>|[\d,]+)\s+(\S*~\S*)\s+(\S.*?)\s*$", line)
        if m:
            names[m.group(2)] = m.group(1)
    return names


def start_program_copy(exe):
    """Starts a long-lived program copied to exe (Wine's ping under Wine, sleep natively) and
    returns the process once the system lists it; the caller kills it."""
    if ARGS.runner == "wine":
        ping = os.path.join(os.environ["WINEPREFIX"], "drive_c", "windows", "system32", "ping.exe")
        shutil.copy(ping, exe)
        p = subprocess.Popen(["wine", exe, "-n", "300", "127.0.0.1"], stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    else:
        shutil.copy("/bin/sleep", exe)
        p = subprocess.Popen([exe, "300"])
    deadline = time.time() + 60
    while time.time() < deadline and not _listed(exe):
        time.sleep(0.2)
    if ARGS.runner == "wine":
        time.sleep(1)  # the process registers with the Wine server after it appears
    return p


def _listed(exe):
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                if exe.encode() in read_bytes(os.path.join("/proc", pid, "cmdline")):
                    return True
            except OSError:
                pass
    return False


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
