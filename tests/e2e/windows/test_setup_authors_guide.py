"""The setup authors' guide (docs/setup-authors.md) against the Windows build under Wine: every
example block of the guide is run as it is written, and what the program printed, wrote to its
result file (while running and at the end) and to its log must match the block. Each example
has a scene here that prepares the folders and the update server before the run.

The blocks are written for a machine where C:\\VEKO, C:\\Temp and the user folder C:\\Users\\me
exist; the runs map these three onto a scratch folder and map the scratch folder's paths in the
output back. Values that differ from run to run are compared by their form, as the guide says
in "How the examples are checked"."""

import contextlib
import hashlib
import json
import os
import re
import subprocess
import sys
import threading
import time
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import harness  # noqa: E402
from harness import (TempDir, case, expect_eq, fake_powershell_env, read_bytes, start_program_copy,  # noqa: E402
                     update_server, winpath)
from slow_relay import SlowRelay  # noqa: E402

harness.parse_args(private_wine_prefix=True)
GUIDE = os.path.join(harness.ARGS.source, "docs", "setup-authors.md")
PORT = harness.SERVER_PORT


def deterministic_bytes(n, seed):
    out = bytearray()
    block = seed.encode()
    while len(out) < n:
        block = hashlib.sha256(block).digest()
        out += block
    return bytes(out[:n])


def write_package(path, top=""):
    """The guide's launcher package 1.4.2: stored entries with a fixed date, so its size is the
    same in every run; with top, all of them below that folder, as a careless packer makes it."""
    files = {
        "VEKO-Launcher.exe": b"MZ" + deterministic_bytes(3 << 20, "launcher"),
        "resources/": b"",
        "resources/ui.pak": deterministic_bytes(200000, "ui"),
        "data/config.json": b"{}",
    }
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        for name, data in files.items():
            z.writestr(zipfile.ZipInfo(top + name, (2026, 1, 1, 0, 0, 0)), data)


def write(path, data=b"x"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


# ---- the guide's blocks

BLOCK = re.compile(r"^```text example=([a-z0-9-]+)\n(.*?)^```$", re.M | re.S)


class Example:
    def __init__(self, name, text):
        self.name = name
        lines = text.rstrip("\n").split("\n")
        assert lines[0].startswith("> veko-setup-helper.exe"), f"{name}: the first line is the command"
        self.args = split_command(lines[0][len("> veko-setup-helper.exe"):])
        self.status = None
        self.sections = []  # (target, while_running, lines)
        for line in lines[1:]:
            if line.startswith("exit status "):
                self.status = int(line[len("exit status "):])
            elif line.startswith("--- "):
                target = line[4:]
                running = target.endswith(" while it runs")
                self.sections.append([target[: -len(" while it runs")] if running else target, running, []])
            else:
                assert self.sections, f"{name}: a line before the first section: {line!r}"
                self.sections[-1][2].append(line)


def split_command(text):
    """Arguments separated by blanks; double quotes group an argument with blanks in it."""
    return [m.group(1) if m.group(1) is not None else m.group(2) for m in re.finditer(r'"([^"]*)"|(\S+)', text)]


def guide_examples():
    with open(GUIDE, encoding="utf-8") as f:
        return {m.group(1): Example(m.group(1), m.group(2)) for m in BLOCK.finditer(f.read())}


# ---- mapping between the guide's machine and the scratch folder

class Machine:
    def __init__(self, d):
        self.d = d
        self.places = [("C:\\Users\\me", os.path.join(d, "me")), ("C:\\VEKO", os.path.join(d, "VEKO")),
                       ("C:\\Temp", os.path.join(d, "Temp"))]
        os.makedirs(os.path.join(d, "Temp"))
        os.makedirs(os.path.join(d, "me", "Desktop"))
        os.makedirs(os.path.join(d, "me", "Downloads"))

    def local(self, shown):
        """The scratch path for a path of the guide's machine."""
        for guide, real in self.places:
            if shown == guide or shown.startswith(guide + "\\"):
                return os.path.join(real, *shown[len(guide) + 1:].split("\\")) if shown != guide else real
        raise AssertionError("not a path of the guide's machine: " + shown)

    def to_program(self, arg):
        for guide, real in self.places:
            arg = arg.replace(guide, winpath(real))
        return arg

    def to_guide(self, text):
        for guide, real in self.places:
            w = winpath(real)
            text = text.replace(w.replace("\\", "\\\\"), guide.replace("\\", "\\\\")).replace(w, guide)
        return text

    def env(self):
        return {"VEKO_SETUP_SANDBOX": winpath(os.path.join(self.d, "me")), **fake_powershell_env()}


# ---- comparison

STAMP = re.compile(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d ")


def line_matches(want, got, running):
    if want.endswith("…"):
        return got.startswith(want[:-1])
    if running and (want.startswith("done=") or want.startswith("beat=")):
        key = want.split("=", 1)[0] + "="
        return got.startswith(key) and re.fullmatch(r"-?\d+", got[len(key):]) is not None
    if STAMP.match(want):
        return STAMP.match(got) is not None and STAMP.sub("", want) == STAMP.sub("", got)
    return want == got


def lines_match(want, got, running):
    if len(want) != len(got) or not all(line_matches(w, g, running) for w, g in zip(want, got)):
        return False
    if running:
        fields = dict(line.split("=", 1) for line in got)
        done, total = int(fields["done"]), int(fields["total"])
        return done >= 0 and (total <= 0 or done <= total)
    return True


def result_lines(data):
    text = data.decode()
    assert text.endswith("\r\n"), text
    return text.split("\r\n")[:-1]


class Outcome:
    def __init__(self, status, stdout, stderr, files, snapshots):
        self.status, self.stdout, self.stderr = status, stdout, stderr
        self.files, self.snapshots = files, snapshots


def run_example(ex, m, during=None):
    """Runs the example's command on the scratch machine; records the result file's distinct
    progress contents while it runs, then its final content, the log and standard output."""
    targets = {t: m.local(t) for t, _, _ in ex.sections if t != "stdout"}
    cmd = ["wine", harness.ARGS.exe] + [m.to_program(a) for a in ex.args]
    p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         env={**os.environ, **m.env()})
    out = {}
    reader = threading.Thread(target=lambda: out.update(stdout=p.stdout.read(), stderr=p.stderr.read()))
    reader.start()
    helper = threading.Thread(target=during, args=(m,)) if during else None
    if helper:
        helper.start()
    snapshots = []
    while p.poll() is None:
        for path in targets.values():
            try:
                data = read_bytes(path)
            except OSError:
                continue
            if data.startswith(b"stage=") and (not snapshots or snapshots[-1] != data):
                snapshots.append(data)
        time.sleep(0.02)
    reader.join()
    if helper:
        helper.join()
    files = {}
    for t, path in targets.items():
        data = read_bytes(path) if os.path.exists(path) else b""
        files[t] = data[3:] if data.startswith(b"\xef\xbb\xbf") else data
    return Outcome(p.returncode, out["stdout"], out["stderr"], files, [m.to_guide(s.decode()) for s in snapshots])


def check_example(ex, outcome, m):
    if ex.status is not None:
        expect_eq(outcome.status, ex.status,
                  f"{ex.name}: exit status (stdout {outcome.stdout!r}, stderr {outcome.stderr[-2000:]!r}, "
                  f"files {outcome.files!r})")
    for target, running, want in ex.sections:
        if target == "stdout":
            got = m.to_guide(outcome.stdout.decode()).split("\n")[:-1]
        elif running:
            seen = [s.split("\r\n")[:-1] for s in outcome.snapshots]
            if not any(lines_match(want, g, True) for g in seen):
                raise AssertionError(f"{ex.name}: no progress content like {want!r} among {seen!r}")
            continue
        elif target.endswith(".log"):
            got = m.to_guide(outcome.files[target].decode()).split("\n")[:-1]
        else:
            got = m.to_guide("\r\n".join(result_lines(outcome.files[target])))
            got = got.split("\r\n")
        if not lines_match(want, got, False):
            raise AssertionError(f"{ex.name}: {target}:\n  guide:   {want!r}\n  program: {got!r}")


# ---- the scenes: what each example needs before it runs

@contextlib.contextmanager
def nothing(m):
    yield None


@contextlib.contextmanager
def serving(m, package=True, top=""):
    pkgs = os.path.join(m.d, "packages")
    os.makedirs(pkgs, exist_ok=True)
    if package:
        write_package(os.path.join(pkgs, "VEKO-Launcher-1.4.2.zip"), top)
    with update_server(pkgs) as s:
        yield s


@contextlib.contextmanager
def relayed(m, hide_length=False):
    """The update server behind a relay that sends the package at 1 MiB/s."""
    pkgs = os.path.join(m.d, "packages")
    os.makedirs(pkgs, exist_ok=True)
    write_package(os.path.join(pkgs, "VEKO-Launcher-1.4.2.zip"))
    with update_server(pkgs, port=0) as s, SlowRelay(PORT, s.port, hide_length=hide_length) as relay:
        m.relay = relay
        yield s


def hold_download(m):
    """Holds the download still for 5 seconds once it has started, so the heartbeat shows."""
    deadline = time.time() + 120
    path = m.local("C:\\Temp\\result.txt")
    while time.time() < deadline:
        try:
            if b"stage=download" in read_bytes(path):
                break
        except OSError:
            pass
        time.sleep(0.02)
    m.relay.pause()
    time.sleep(5)
    m.relay.resume()


def heartbeat_seen(outcome):
    """Two progress contents with the same stage and counts and a higher beat."""
    seen = [dict(line.split("=", 1) for line in s.split("\r\n")[:-1]) for s in outcome.snapshots]
    for a, b in zip(seen, seen[1:]):
        if (a["stage"], a["done"], a["total"]) == (b["stage"], b["done"], b["total"]) and int(b["beat"]) > int(a["beat"]):
            return True
    raise AssertionError("no heartbeat while the download stood still: " + repr(seen))


@contextlib.contextmanager
def folder_with_notes(m):
    write(os.path.join(m.d, "VEKO", "Launcher", "notes.txt"), "mine")
    with serving(m) as s:
        yield s


@contextlib.contextmanager
def launcher_running(m):
    launcher = os.path.join(m.d, "VEKO", "Launcher")
    os.makedirs(launcher)
    p = start_program_copy(os.path.join(launcher, "VEKO-Launcher.exe"))
    try:
        with serving(m) as s:
            yield s
    finally:
        p.kill()
        p.wait(timeout=30)


def installed_launcher(m, products=True):
    """A launcher folder as an earlier install left it, with two products in C:\\VEKO\\Apps."""
    launcher = os.path.join(m.d, "VEKO", "Launcher")
    apps = os.path.join(m.d, "VEKO", "Apps")
    write(os.path.join(launcher, "VEKO-Launcher.exe"), b"MZ old")
    write(os.path.join(launcher, "unins000.exe"), b"MZ uninstaller")
    write(os.path.join(launcher, "unins000.dat"), b"uninstaller data")
    write(os.path.join(launcher, "data", "setup-install.json"),
          json.dumps({"created": True, "files": ["VEKO-Launcher.exe", "resources"]}))
    write(os.path.join(launcher, "resources", "ui.pak"), b"ui")
    config = {"installDir": winpath(apps)}
    if products:
        config["products"] = {"3406联动": {"installedVer": "1.0.0", "pkgTitle": ""},
                              "VEKO(AI)": {"installedVer": "2.1.0", "pkgTitle": "体验版"},
                              "MOSS SIFTER": {"installedVer": "1.0.0", "installDir": winpath(os.path.join(m.d, "me", "Games"))}}
        write(os.path.join(apps, "3406", "game.exe"), b"MZ game")
        write(os.path.join(apps, "VEKO-AI", "VEKO.exe"), b"MZ ai")
        write(os.path.join(m.d, "me", "Games", "MossTally.exe"), b"MZ moss")
    write(os.path.join(launcher, "data", "config.json"), json.dumps(config, ensure_ascii=False))


@contextlib.contextmanager
def for_repair(m):
    installed_launcher(m, products=False)
    with serving(m) as s:
        yield s


@contextlib.contextmanager
def with_products(m):
    installed_launcher(m)
    yield None


@contextlib.contextmanager
def old_launcher_in_downloads(m):
    old = os.path.join(m.d, "me", "Downloads", "VEKO-Launcher")
    write(os.path.join(old, "VEKO-Launcher.exe"), b"MZ old launcher")
    write(os.path.join(old, "data", "config.json"),
          json.dumps({"products": {"3406联动": {"installedVer": "1.0.0"}}}, ensure_ascii=False))
    write(os.path.join(m.d, "me", "Downloads", "VEKO", "3406", "game.exe"), b"MZ game")
    yield None


@contextlib.contextmanager
def old_launcher_to_migrate(m):
    with old_launcher_in_downloads(m), serving(m) as s:
        yield s


# example name: (scene, what runs beside the command, a check of its own)
SCENES = {
    "check": (serving, None, None),
    "check-to-standard-output": (serving, None, None),
    "usage-unknown-flag": (nothing, None, None),
    "usage-no-command": (nothing, None, None),
    "unknown-command": (nothing, None, None),
    "version": (nothing, None, None),
    "check-root-ok": (nothing, None, None),
    "check-root-protected": (nothing, None, None),
    "check-root-pathchars": (nothing, None, None),
    "check-root-driveroot": (nothing, None, None),
    "check-root-notabs": (nothing, None, None),
    "install": (serving, None, None),
    "install-progress": (relayed, None, None),
    "install-heartbeat": (relayed, hold_download, heartbeat_seen),
    "install-unknown-size": (lambda m: relayed(m, hide_length=True), None, None),
    "install-notempty": (folder_with_notes, None, None),
    "install-launcherrunning": (launcher_running, None, None),
    "install-norelease": (lambda m: serving(m, package=False), None, None),
    "install-nolauncher": (lambda m: serving(m, top="VEKO-Launcher-1.4.2/"), None, None),
    "install-network": (nothing, None, None),
    "repair": (for_repair, None, None),
    "repair-notlauncher": (nothing, None, None),
    "detect": (old_launcher_in_downloads, None, None),
    "products": (with_products, None, None),
    "migrate": (old_launcher_to_migrate, None, None),
    "uninstall-prepare": (with_products, None, None),
}


@case
def every_example_has_a_scene_and_every_scene_an_example():
    expect_eq(sorted(guide_examples()), sorted(SCENES), "examples in the guide")


def example_case(name):
    def run():
        ex = guide_examples()[name]
        scene, during, own_check = SCENES[name]
        with TempDir() as d:
            m = Machine(d)
            with scene(m):
                outcome = run_example(ex, m, during)
            check_example(ex, outcome, m)
            if own_check:
                own_check(outcome)
    run.__name__ = "example_" + name.replace("-", "_")
    return run


for _name in sorted(set(guide_examples()) & set(SCENES)):
    case(example_case(_name))

harness.finish()
