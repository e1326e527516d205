"""Kills at every step: install over a launcher with user data, repair with reset, and a
migration across two volumes are each killed at many points of their run (when the result
file first shows a stage, some time after that, and at a spread of times after the start),
and then run again. After the second run the command has succeeded, the launcher folder
holds the package's files and the user's own untouched, the data folder and every product
are intact or moved whole, no temporary folder is left and the recycle bin holds only what
the command was asked to remove.

The reference server sends the package at a limited rate, so that the download lasts long
enough to be cut. The process is killed with SIGKILL: natively the helper itself, under Wine the Wine
process that runs the exe (with its process group), so that it dies mid-step as on a power
cut. Like the migration test, the old launcher lives on /dev/shm (drive Y: under Wine)
while the new root lies in the temporary folder."""

import json
import os
import random
import shutil
import signal
import subprocess
import tempfile
import threading
import time

import harness
from harness import TempDir, make_package, read_bytes, trash_origins, update_server, winpath

XDG, DRIVE = harness.use_second_drive("kills")
WINE = harness.ARGS.runner == "wine"
wp = harness.drive_path

RATE = 2 * 1024 * 1024  # bytes per second from the server to the helper
_rng = random.Random(7)
PACKAGE = {
    "VEKO-Launcher.exe": b"new launcher" * 1000,
    "resources/": b"",
    "resources/ui.pak": _rng.randbytes(1024 * 1024),  # incompressible: the download takes its time
    **{f"resources/lang/{i:03}.json": (f"{{\"lang\": {i}}}" * 50).encode() for i in range(150)},
    "data/server.json": b"{\"base\": \"http://package.invalid\"}",
    "data/config.json": b"{\"theme\": \"from the package\"}",
    "readme.txt": b"new readme",
}
PROGRAM = {n: b for n, b in PACKAGE.items() if not n.endswith("/") and not n.startswith("data/")}
RESET = ("palette", "theme", "lum", "bgImage", "bgKind", "bgDim", "customColors", "selfUpdateTries",
         "pendingSelfUpdate")
STAGES = ["check", "download", "extract", "place"]
NOTLAUNCHER = "这个文件夹里没有 VEKO 启动器，请选你原来装启动器的文件夹"
BUILTIN_SERVER = read_bytes(os.path.join(harness.ARGS.source, "config", "server.json"))


def write(path, data=b"x"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def tree(root):
    """Every file below root: relative path with "/" to content."""
    out = {}
    for d, _, names in os.walk(root):
        for n in names:
            p = os.path.join(d, n)
            out[os.path.relpath(p, root).replace(os.sep, "/")] = read_bytes(p)
    return out


def start_helper(args, env, stderr=subprocess.DEVNULL):
    """Starts the helper in a process group of its own, so that a kill also ends whatever
    it started."""
    cmd = ([harness.ARGS.exe] if not WINE else ["wine", harness.ARGS.exe]) + list(args)
    return subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=stderr,
                            env={**os.environ, **env}, start_new_session=True)


def current_stage(result):
    """The stage the result file shows: "start" before its first write, "end" once the
    command has written its answer."""
    try:
        text = read_bytes(result).decode(errors="replace")
    except OSError:
        return "start"
    for line in text.split("\r\n"):
        if line.startswith("stage="):
            return line[len("stage="):]
        if line.startswith(("ok=", "code=")):
            return "end"
    return "start"


def rank(stage):
    return STAGES.index(stage) + 1 if stage in STAGES else (0 if stage == "start" else len(STAGES) + 1)


def kill(p):
    try:
        os.killpg(p.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    p.wait(timeout=60)
    if WINE:
        # The Wine server notices the death and lets go of the process's files and its lock;
        # 0.3 s was too short on a loaded machine (the rerun found both still held).
        time.sleep(1.5)


def killed_run(scene, stage, delay):
    """Runs the command, kills it delay seconds after the result file first shows stage (or
    after the start when stage is None), and gives the stage that the file showed then."""
    p = start_helper(scene.args(), scene.env())
    t = time.monotonic()
    if stage:
        while p.poll() is None and rank(current_stage(scene.result)) < rank(stage):
            time.sleep(0.002)
        t = time.monotonic()
    while p.poll() is None and time.monotonic() < t + delay:
        time.sleep(0.002)
    reached = current_stage(scene.result)
    if p.poll() is not None:
        p.wait()
        return reached + " (ended)"
    kill(p)
    return reached


def calibrate(scene):
    """One run without a kill: the times at which the stages first showed and the whole run."""
    p = start_helper(scene.args(), scene.env())
    t0 = time.monotonic()
    seen = {}
    while p.poll() is None:
        s = current_stage(scene.result)
        seen.setdefault(s, time.monotonic() - t0)
        time.sleep(0.002)
    total = time.monotonic() - t0
    for s in STAGES:
        seen.setdefault(s, seen.get(STAGES[STAGES.index(s) - 1], 0) if s != "check" else 0)
    return seen, total


def kill_points(seen, total):
    """(label, stage, delay): at each stage's first showing and spread over its length, and
    at a spread of times after the start."""
    ends = {s: seen[STAGES[i + 1]] if i + 1 < len(STAGES) else total for i, s in enumerate(STAGES)}
    spread = {"check": (0, 0.5), "download": (0, 0.25, 0.5, 0.75), "extract": (0, 0.5),
              "place": tuple(i / 14 for i in range(10))}
    points = []
    for s in STAGES:
        length = max(ends[s] - seen[s], 0)
        for f in spread[s]:
            points.append((f"{s}+{int(f * length * 1000)}ms", s, f * length))
    for i in range(8):
        delay = total * (i + 0.5) / 8
        points.append((f"start+{int(delay * 1000)}ms", None, delay))
    return points


class LauncherScene:
    """A launcher folder with its program files, data, the user's own files and a product
    in the software folder; install goes over it, or a repair with reset."""

    USER = {"plugins/mine.dll": b"user plugin", "logs/launcher.log": b"old log"}
    OLD = {"VEKO-Launcher.exe": b"old launcher", "resources/ui.pak": b"old ui", "resources/lang/000.json": b"old",
           "readme.txt": b"old readme"}

    def __init__(self, d, command):
        self.command = command
        shutil.rmtree(os.path.join(XDG, "Trash"), ignore_errors=True)
        self.launcher = os.path.join(d, "VEKO", "Launcher")
        self.apps = os.path.join(d, "VEKO", "Apps")
        self.result = os.path.join(d, "result.txt")
        self.config = ("{\"installDir\": " + json.dumps(winpath(self.apps)) + ", \"theme\": \"dark\", \"palette\": 3, "
                       "\"products\": {\"3406联动\": {\"installedVer\": \"1.0.0\"}}, \"window\": {\"x\": 2}}").encode()
        self.data = {"config.json": self.config, "server.json": BUILTIN_SERVER,
                     "settings/window.json": b"{\"x\": 1}", "setup-install.json": b"{\"created\": true}"}
        self.product = {"3406/game.exe": b"3406", "3406/save/slot1.dat": b"slot"}
        for files, root in ((self.USER, self.launcher), (self.OLD, self.launcher), (self.product, self.apps),
                            (self.data, os.path.join(self.launcher, "data"))):
            for rel, data in files.items():
                write(os.path.join(root, *rel.split("/")), data)

    def args(self):
        args = [self.command, "-dir", winpath(self.launcher), "-status", winpath(self.result)]
        return args + (["-apps", winpath(self.apps)] if self.command == "install" else ["-reset"])

    def env(self):
        return {}

    def faults(self, lines):
        out = []
        if lines != ["ok=1"]:
            out.append("result " + " | ".join(lines))
        files = tree(self.launcher)
        data = {n[len("data/"):]: b for n, b in files.items() if n.startswith("data/")}
        rest = {n: b for n, b in files.items() if not n.startswith("data/")}
        if rest != {**PROGRAM, **self.USER}:
            extra = sorted(set(rest) - set(PROGRAM) - set(self.USER))
            wrong = sorted(n for n in set(PROGRAM) | set(self.USER) if rest.get(n) != {**PROGRAM, **self.USER}[n])
            out.append(f"launcher folder: extra {extra}, missing or changed {wrong}")
        if "setup-install.json" not in data:
            out.append("no setup record")
        kept = dict(self.data)
        del kept["setup-install.json"]
        if self.command == "repair":
            del kept["config.json"]
            want = {k: v for k, v in json.loads(self.config).items() if k not in RESET}
            try:
                if json.loads(data.get("config.json", b"")) != want:
                    out.append("config.json not reset: " + data["config.json"].decode())
            except ValueError:
                out.append("config.json unreadable")
            backups = [n for n in data if n.startswith("config.json.bak-setup-")]
            if not any(data[n] == self.config for n in backups):
                out.append("no backup holds the old config.json")
            for n in backups:
                del data[n]
        for n, b in kept.items():
            if data.get(n) != b:
                out.append("data/" + n + " changed or missing")
        extra = sorted(set(data) - set(kept) - {"config.json", "setup-install.json"})
        if extra:
            out.append(f"data: extra {extra}")
        if tree(self.apps) != self.product:
            out.append("product changed")
        if trash_origins():
            out.append(f"recycle bin: {sorted(trash_origins().values())}")
        return out


class MigrateScene:
    """An old launcher in the sandbox downloads folder with its data and products, and a new
    root in the temporary folder: 3406联动 in the legacy apps folder (copied across volumes),
    VEKO(AI) in a folder of its own (renamed), MOSS SIFTER left to the user."""

    def __init__(self, d):
        shutil.rmtree(os.path.join(XDG, "Trash"), ignore_errors=True)
        self.sb = tempfile.mkdtemp(prefix="sb-", dir=DRIVE)
        self.downloads = os.path.join(self.sb, "Downloads")
        self.old = os.path.join(self.downloads, "VEKO-Launcher-old")
        self.legacy = os.path.join(self.downloads, "VEKO")
        self.root = os.path.join(d, "VEKO")
        self.launcher = os.path.join(self.root, "Launcher")
        self.apps = os.path.join(self.root, "Apps")
        self.ai = os.path.join(d, "games", "VEKO-AI")
        self.tally = os.path.join(d, "games", "Tally")
        self.result = os.path.join(d, "result.txt")
        os.makedirs(os.path.join(self.sb, "Desktop"))
        self.old_files = {"VEKO-Launcher.exe": b"old launcher", "unins000.exe": b"uninstaller",
                          "resources/ui.pak": b"old ui", "data/server.json": b"{\"base\": \"http://old.invalid\"}",
                          "data/setup-install.json": b"{\"created\": true}", "data/settings/window.json": b"{\"x\": 1}"}
        self.config = ("{\"theme\": \"dark\", \"products\": {"
                       "\"3406联动\": {\"installedVer\": \"1.0.0\"}, "
                       "\"VEKO(AI)\": {\"installedVer\": \"1.0.0\", \"installDir\": " + json.dumps(wp(self.ai)) + "}, "
                       "\"MOSS SIFTER\": {\"installedVer\": \"1.0.0\", \"installDir\": " + json.dumps(wp(self.tally)) +
                       "}}, \"window\": {\"y\": 1, \"x\": 2}}").encode()
        self.old_files["data/config.json"] = self.config
        rng = random.Random(3)
        self.game = {"game.exe": b"3406", "save/slot1.dat": b"slot",
                     **{f"assets/{i:02}.bin": rng.randbytes(32 * 1024) for i in range(40)}}
        self.ai_files = {"VEKO.exe": b"ai"}
        self.tally_files = {"MossTally.exe": b"tally"}
        for files, root in ((self.old_files, self.old), (self.game, os.path.join(self.legacy, "3406")),
                            (self.ai_files, self.ai), (self.tally_files, self.tally)):
            for rel, data in files.items():
                write(os.path.join(root, *rel.split("/")), data)

    def args(self):
        return ["migrate", "-old", wp(self.old), "-root", wp(self.root), "-status", winpath(self.result)]

    def env(self):
        return {"VEKO_SETUP_SANDBOX": wp(self.sb), **harness.fake_powershell_env()}

    def faults(self, lines):
        out = []
        # A kill after the old launcher went to the recycle bin leaves a finished migration:
        # the rerun finds no old launcher, and the checks below show that nothing is lost.
        done = lines == ["code=notlauncher", "error=" + NOTLAUNCHER] and not os.path.exists(self.old)
        if lines != ["manual=MOSS SIFTER " + wp(self.tally), "ok=1"] and not done:
            out.append("result " + " | ".join(lines))
        self.note = " (already migrated: notlauncher)" if done else ""
        files = tree(self.launcher)
        rest = {n: b for n, b in files.items() if not n.startswith("data/")}
        if rest != PROGRAM:
            out.append(f"launcher folder: extra {sorted(set(rest) - set(PROGRAM))}, "
                       f"missing or changed {sorted(n for n in PROGRAM if rest.get(n) != PROGRAM[n])}")
        if files.get("data/settings/window.json") != b"{\"x\": 1}":
            out.append("settings not carried over")
        if files.get("data/server.json") != BUILTIN_SERVER:
            out.append("data/server.json is not the install's")
        try:
            cfg = json.loads(files.get("data/config.json", b""))
            products = cfg.get("products", {})
            apps = wp(os.path.normpath(self.apps)).replace("/", "\\")  # as the helper joins it
            if (cfg.get("installDir") != apps or "installDir" in products.get("3406联动", {})
                    or "installDir" in products.get("VEKO(AI)", {})
                    or products.get("MOSS SIFTER", {}).get("installDir") != wp(self.tally)
                    or cfg.get("theme") != "dark" or cfg.get("window") != {"y": 1, "x": 2}):
                out.append("config.json: " + json.dumps(cfg, ensure_ascii=False))
        except ValueError:
            out.append("config.json unreadable")
        legacy_game = os.path.join(self.legacy, "3406")
        for name, files_, old, new in (("3406", self.game, legacy_game, os.path.join(self.apps, "3406")),
                                       ("VEKO-AI", self.ai_files, self.ai, os.path.join(self.apps, "VEKO-AI"))):
            if tree(new) != files_:
                out.append(f"{name} not whole in the new apps folder")
            if os.path.exists(old):
                out.append(f"{name} left at its old place")
        if tree(self.tally) != self.tally_files:
            out.append("MOSS SIFTER changed")
        origins = trash_origins()
        allowed = {os.path.realpath(self.old), os.path.realpath(legacy_game)}
        if set(origins.values()) - allowed:
            out.append(f"recycle bin: {sorted(set(origins.values()) - allowed)}")
        old_in_trash = [n for n, o in origins.items() if o == os.path.realpath(self.old)]
        if os.path.exists(self.old):
            out.append("old launcher left in place")
        elif len(old_in_trash) != 1 or tree(os.path.join(XDG, "Trash", "files", old_in_trash[0])) != self.old_files:
            out.append("the old launcher is not whole in the recycle bin")
        return out


def read_lines(path):
    try:
        data = read_bytes(path)
    except OSError:
        return ["(no result file)"]
    return data.decode(errors="replace").split("\r\n")[:-1]


def rerun(scene):
    """The rerun's result lines; when its answer is missing, its exit status, log and error
    output (Wine's own messages among them) follow, so that a failure says what the rerun did."""
    log = scene.result + ".rerun.log"
    with open(scene.result + ".rerun.stderr", "w+b") as stderr:
        p = start_helper(scene.args() + ["-log", winpath(log)], scene.env(), stderr)
        try:
            status = p.wait(timeout=600)
        except subprocess.TimeoutExpired:
            kill(p)
            return ["(rerun hung)"]
        lines = read_lines(scene.result)
        if not lines or not lines[-1].startswith(("ok=", "error=")):
            lines.append(f"(rerun exit status {status})")
            try:
                lines += ["(log) " + line for line in read_bytes(log).decode(errors="replace").splitlines()[-8:]]
            except OSError:
                lines.append("(no log)")
            stderr.seek(0)
            lines += ["(stderr) " + line for line in stderr.read().decode(errors="replace").splitlines()[-8:]]
    return lines


def flow(name, make_scene):
    """Calibrates the flow, then kills and reruns it at each kill point; gives the rows of the
    outcome table."""
    with TempDir() as d:
        s = make_scene(d)
        seen, total = calibrate(s)
        base = s.faults(read_lines(s.result))
    rows = [(name, "no kill", "end", "; ".join(base) or "ok")]
    points = kill_points(seen, total)
    print(f"{name}: {len(points)} kill points over a run of {int(total * 1000)} ms (stages first shown at "
          + ", ".join(f"{s} {int(seen[s] * 1000)} ms" for s in STAGES) + ")", flush=True)
    for label, stage, delay in points:
        with TempDir() as d:
            s = make_scene(d)
            reached = killed_run(s, stage, delay)
            problems = s.faults(rerun(s))
        rows.append((name, label, reached, "; ".join(problems) or "ok" + getattr(s, "note", "")))
        print(f"  {label:<20} {reached:<16} {rows[-1][3]}", flush=True)
    return rows


with TempDir() as packages:
    make_package(os.path.join(packages, "VEKO-Launcher-2.3.4.zip"), PACKAGE)
    table = []
    with update_server(packages, rate=RATE) as server:
        threading.Thread(target=server.stdout.read, daemon=True).start()  # its request log
        for flow_name, make in (("migrate", MigrateScene), ("install", lambda d: LauncherScene(d, "install")),
                                ("repair -reset", lambda d: LauncherScene(d, "repair"))):
            table += flow(flow_name, make)

print("\nflow           kill point           stage reached    outcome of the rerun")
for row in table:
    print(f"{row[0]:<14} {row[1]:<20} {row[2]:<16} {row[3]}")
failed = [r for r in table if not r[3].startswith("ok")]
for flow_name in ("install", "repair -reset", "migrate"):
    n = sum(1 for r in table if r[0] == flow_name and r[1] != "no kill")
    print(f"{flow_name}: {n} kill points, {sum(1 for r in failed if r[0] == flow_name)} faulty outcomes")
raise SystemExit(1 if failed else 0)
