"""migrate from end to end against the reference update server: a fresh launcher under the
new root with the old launcher's data, products moved under the root's Apps folder (one of
them across drives), the configuration rewritten byte for byte, desktop shortcuts repointed,
and the old launcher (or its parent) in the recycle bin.

The sandbox with the old launcher and the recycle bin (the freedesktop trash below
XDG_DATA_HOME) live on /dev/shm, a tmpfs, while the new root lies in the temporary folder:
moving a product from the sandbox to the root crosses file systems, and under Wine the
sandbox is a drive of its own (Y:), so the move is a copy followed by the recycle bin."""

import json
import os
import shutil
import subprocess
import tempfile

import harness
from harness import (TempDir, case, expect_eq, fake_powershell_dir, fake_powershell_env, make_package,
                     make_shortcut, ps_quote, read_bytes, read_result, run_helper, short_names, trash_origins,
                     update_server, winpath)

XDG, DRIVE = harness.use_second_drive("migrate")
WINE = harness.ARGS.runner == "wine"
wp = harness.drive_path

PACKAGE = {
    "VEKO-Launcher.exe": b"new launcher",
    "resources/": b"",
    "resources/ui.pak": b"ui" * 5000,
    "data/server.json": b"{\"base\": \"http://package.invalid\"}",
    "readme.txt": b"new readme",
}


def write(path, data=b"x"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def shown(p):
    """A path as the helper builds it by joining: cleaned, with "\\" separators."""
    return wp(os.path.normpath(p)).replace("/", "\\")


def _lnk_working_dir(data):
    """The WORKING_DIR string of a shell link (the .lnk format's StringData section)."""
    flags = int.from_bytes(data[20:24], "little")
    pos = 76
    if flags & 0x1:  # HasLinkTargetIDList
        pos += 2 + int.from_bytes(data[pos:pos + 2], "little")
    if flags & 0x2:  # HasLinkInfo
        pos += int.from_bytes(data[pos:pos + 4], "little")
    unicode = flags & 0x80
    for bit in (0x4, 0x8, 0x10):  # name, relative path, working folder
        if not flags & bit:
            continue
        n = int.from_bytes(data[pos:pos + 2], "little")
        size = 2 * n if unicode else n
        text = data[pos + 2:pos + 2 + size].decode("utf-16-le" if unicode else "latin-1")
        pos += 2 + size
        if bit == 0x10:
            return text.rstrip("\0")  # Wine counts the terminating NUL
    return ""


def read_shortcut(lnk):
    """(target, working folder) of a desktop shortcut: the plain-text form of the host's
    PowerShell stand-in, or a real .lnk read through the Windows stand-in."""
    if not WINE:
        fields = dict(line.split("=", 1) for line in read_bytes(lnk).decode().splitlines() if "=" in line)
        return fields.get("target"), fields.get("workdir")
    script = ("[Console]::OutputEncoding=[Text.Encoding]::UTF8; $w=New-Object -ComObject WScript.Shell; "
              "foreach($p in @(" + ps_quote(wp(lnk)) +
              ")){ try { $p + [char]9 + $w.CreateShortcut($p).TargetPath } catch {} }")
    out = subprocess.run(["wine", os.path.join(fake_powershell_dir(), "powershell.exe"), "-NoProfile",
                          "-NonInteractive", "-Command", script], stdin=subprocess.DEVNULL, capture_output=True,
                         check=True, timeout=120).stdout.decode()
    return out.strip().split("\t", 1)[1], _lnk_working_dir(read_bytes(lnk))


class Scene:
    """An old launcher in the sandbox downloads folder with its data and products, and a new
    root in the temporary folder.

    Products: 3406联动 in the legacy apps folder Downloads\\VEKO (on the sandbox's file
    system: moved by copying), VEKO(AI) in a folder of its own next to the root (moved by a
    rename), MOSS SIFTER in a folder of another name (left to the user), 3406联动#2 with no
    folder on disk (neither moved nor reported)."""

    def __init__(self, d, old_rel="Downloads/VEKO-Launcher-old"):
        self.d = d
        shutil.rmtree(os.path.join(XDG, "Trash"), ignore_errors=True)
        self.sb = tempfile.mkdtemp(prefix="sb-", dir=DRIVE)
        self.downloads = os.path.join(self.sb, "Downloads")
        self.desktop = os.path.join(self.sb, "Desktop")
        self.old = os.path.join(self.sb, *old_rel.split("/"))
        self.legacy = os.path.join(self.downloads, "VEKO")
        self.root = os.path.join(d, "VEKO")
        self.launcher = os.path.join(self.root, "Launcher")
        self.apps = os.path.join(self.root, "Apps")
        self.ai = os.path.join(d, "games", "VEKO-AI")
        self.tally = os.path.join(d, "games", "Tally")
        self.result = os.path.join(d, "result.txt")
        self.packages = os.path.join(d, "packages")
        os.makedirs(self.packages)
        make_package(os.path.join(self.packages, "VEKO-Launcher-2.3.4.zip"), PACKAGE)

        write(os.path.join(self.old, "VEKO-Launcher.exe"), b"old launcher")
        write(os.path.join(self.old, "unins000.exe"), b"uninstaller")
        write(os.path.join(self.old, "unins000.dat"), b"uninstaller data")
        write(os.path.join(self.old, "resources", "ui.pak"), b"old ui")
        write(os.path.join(self.old, "data", "server.json"), b"{\"base\": \"http://old.invalid\"}")
        write(os.path.join(self.old, "data", "setup-install.json"), b"{\"created\": true}")
        write(os.path.join(self.old, "data", "settings", "window.json"), b"{\"x\": 1}")
        self.config = ("{\"theme\": \"dark\", \"products\": {"
                       "\"3406联动\": {\"installedVer\": \"1.0.0\"}, "
                       "\"3406联动#2\": {\"installedVer\": \"1.0.0\"}, "
                       "\"VEKO(AI)\": {\"installedVer\": \"1.0.0\", \"installDir\": " + json.dumps(wp(self.ai)) + "}, "
                       "\"MOSS SIFTER\": {\"installedVer\": \"1.0.0\", \"installDir\": " + json.dumps(wp(self.tally)) +
                       "}}, \"window\": {\"y\": 1, \"x\": 2}}").encode()
        write(os.path.join(self.old, "data", "config.json"), self.config)
        write(os.path.join(self.legacy, "3406", "game.exe"), b"3406")
        write(os.path.join(self.legacy, "3406", "save", "slot1.dat"), b"slot")
        write(os.path.join(self.ai, "VEKO.exe"), b"ai")
        write(os.path.join(self.tally, "MossTally.exe"), b"tally")
        os.makedirs(self.desktop)

    def shortcut(self, name, target):
        lnk = os.path.join(self.desktop, name)
        make_shortcut(lnk, wp(target) if WINE else target)
        return lnk

    def run(self):
        env = {"VEKO_SETUP_SANDBOX": wp(self.sb), **fake_powershell_env()}
        with update_server(self.packages):
            return run_helper(["migrate", "-old", wp(self.old), "-root", wp(self.root), "-status",
                               winpath(self.result)], env)

    def expected_config(self):
        return ("{\n"
                "  \"installDir\": " + json.dumps(shown(self.apps)) + ",\n"
                "  \"products\": {\n"
                "    \"3406联动\": {\n"
                "      \"installedVer\": \"1.0.0\"\n"
                "    },\n"
                "    \"3406联动#2\": {\n"
                "      \"installedVer\": \"1.0.0\"\n"
                "    },\n"
                "    \"MOSS SIFTER\": {\n"
                "      \"installDir\": " + json.dumps(wp(self.tally)) + ",\n"
                "      \"installedVer\": \"1.0.0\"\n"
                "    },\n"
                "    \"VEKO(AI)\": {\n"
                "      \"installedVer\": \"1.0.0\"\n"
                "    }\n"
                "  },\n"
                "  \"theme\": \"dark\",\n"
                "  \"window\": {\n"
                "    \"y\": 1,\n"
                "    \"x\": 2\n"
                "  }\n"
                "}").encode()

    def expect_moved(self):
        at = lambda *p: os.path.join(self.launcher, *p)  # noqa: E731
        expect_eq(read_bytes(at("VEKO-Launcher.exe")), PACKAGE["VEKO-Launcher.exe"], "new launcher")
        expect_eq(read_bytes(at("readme.txt")), PACKAGE["readme.txt"], "readme")
        expect_eq(read_bytes(at("data", "settings", "window.json")), b"{\"x\": 1}", "copied settings")
        expect_eq(read_bytes(at("data", "server.json")),
                  read_bytes(os.path.join(harness.ARGS.source, "config", "server.json")), "the install's server.json")
        assert b"\"created\": true" in read_bytes(at("data", "setup-install.json")), "the install's record"
        expect_eq(read_bytes(at("data", "config.json")), self.expected_config(), "config.json")
        expect_eq(read_bytes(os.path.join(self.apps, "3406", "save", "slot1.dat")), b"slot", "3406 moved")
        expect_eq(read_bytes(os.path.join(self.apps, "VEKO-AI", "VEKO.exe")), b"ai", "VEKO-AI moved")
        expect_eq(os.path.exists(os.path.join(self.legacy, "3406")), False, "3406 left the sandbox")
        expect_eq(os.path.exists(self.ai), False, "VEKO-AI left its folder")
        expect_eq(read_bytes(os.path.join(self.tally, "MossTally.exe")), b"tally", "MOSS SIFTER stays")


@case
def migration_moves_everything():
    with TempDir() as d:
        s = Scene(d)
        launcher_lnk = s.shortcut("launcher.lnk", os.path.join(s.old, "VEKO-Launcher.exe"))
        game_lnk = s.shortcut("game.lnk", os.path.join(s.legacy, "3406", "game.exe"))
        ai_lnk = s.shortcut("ai.lnk", os.path.join(s.ai, "VEKO.exe"))
        folder_lnk = s.shortcut("folder.lnk", s.old)
        tally_lnk = s.shortcut("tally.lnk", os.path.join(s.tally, "MossTally.exe"))
        before = {lnk: read_shortcut(lnk) for lnk in (folder_lnk, tally_lnk)}

        r = s.run()
        expect_eq(read_result(s.result), ["manual=MOSS SIFTER " + wp(s.tally), "ok=1"],
                  "result " + r.stdout.decode(errors="replace"))
        expect_eq(r.status, 0, "status")
        s.expect_moved()

        for lnk, target in ((launcher_lnk, os.path.join(s.launcher, "VEKO-Launcher.exe")),
                            (game_lnk, os.path.join(s.apps, "3406", "game.exe")),
                            (ai_lnk, os.path.join(s.apps, "VEKO-AI", "VEKO.exe"))):
            expect_eq(read_shortcut(lnk), (shown(target), shown(os.path.dirname(target))), os.path.basename(lnk))
        for lnk, was in before.items():
            expect_eq(read_shortcut(lnk), was, os.path.basename(lnk) + " unchanged")

        # The old folder goes whole (its parent is the downloads folder), and so does the
        # sandbox copy of 3406 that had to be copied across.
        origins = sorted(trash_origins().values())
        expect_eq(origins, sorted([os.path.realpath(os.path.join(s.legacy, "3406")), os.path.realpath(s.old)]),
                  "trash")
        expect_eq(os.path.exists(s.old), False, "old launcher left its place")
        name = [n for n, o in trash_origins().items() if o == os.path.realpath(s.old)][0]
        expect_eq(read_bytes(os.path.join(XDG, "Trash", "files", name, "data", "config.json")), s.config,
                  "the old data is kept in the trash")
        expect_eq(os.path.isdir(s.downloads), True, "downloads folder stays")


@case
def parent_holding_only_the_old_launcher_goes_too():
    with TempDir() as d:
        s = Scene(d, old_rel="Games/Old/Launcher")
        r = s.run()
        expect_eq(read_result(s.result), ["manual=MOSS SIFTER " + wp(s.tally), "ok=1"],
                  "result " + r.stdout.decode(errors="replace"))
        s.expect_moved()
        parent = os.path.realpath(os.path.dirname(s.old))
        assert parent in trash_origins().values(), trash_origins()
        expect_eq(os.path.exists(parent), False, "parent left its place")


@case
def foreign_file_keeps_the_old_folder():
    with TempDir() as d:
        s = Scene(d)
        write(os.path.join(s.old, "my notes.txt"), b"mine")
        r = s.run()
        expect_eq(r.status, 0, "status " + r.stdout.decode(errors="replace"))
        expect_eq(sorted(os.listdir(s.old)), ["my notes.txt"], "only the foreign file stays")
        own = sorted(os.path.realpath(os.path.join(s.old, n))
                     for n in ("VEKO-Launcher.exe", "data", "resources", "unins000.dat", "unins000.exe"))
        expect_eq(sorted(o for o in trash_origins().values() if o.startswith(os.path.realpath(s.old))), own,
                  "own entries one by one")


@case
def refused_root_changes_nothing():
    roots = ["C:\\Program Files\\VEKO"]
    # The system's short name of the same folder (under Wine; the host has none).
    short = short_names("C:\\").get("Program Files")
    if WINE:
        assert short, "Wine keeps a short name for Program Files"
        roots.append("C:\\" + short + "\\VEKO")
    for root in roots:
        with TempDir() as d:
            s = Scene(d)
            s.root = root
            r = s.run()
            expect_eq(read_result(s.result),
                      ["code=protected", "error=这个位置要管理员权限才能写，启动器以后自动更新会失败，请换一个（比如 C:\\VEKO）"],
                      root + " result")
            expect_eq(r.status, 1, root + " status")
            expect_eq(read_bytes(os.path.join(s.old, "data", "config.json")), s.config, root + " old configuration")
            expect_eq(trash_origins(), {}, root + " trash")
            if WINE:
                expect_eq(os.path.exists(os.path.join(os.environ["WINEPREFIX"], "drive_c", "Program Files", "VEKO")),
                          False, root + " nothing installed")


@case
def running_product_stops_after_install_and_data_copy():
    with TempDir() as d:
        s = Scene(d)
        p = harness.start_program_copy(os.path.join(s.ai, "VEKO.exe"))
        try:
            r = s.run()
            expect_eq(read_result(s.result), ["code=running", "error=还有程序开着，请先关掉再卸载：VEKO.exe"], "result")
            expect_eq(r.status, 1, "status")
        finally:
            p.kill()
            p.wait(timeout=30)
        expect_eq(read_bytes(os.path.join(s.launcher, "VEKO-Launcher.exe")), PACKAGE["VEKO-Launcher.exe"],
                  "new launcher installed")
        expect_eq(read_bytes(os.path.join(s.launcher, "data", "config.json")), s.config, "data copied, not rewritten")
        expect_eq(os.path.isdir(os.path.join(s.legacy, "3406")), True, "nothing moved")
        write(os.path.join(s.ai, "VEKO.exe"), b"ai")

        r = s.run()
        expect_eq(read_result(s.result), ["manual=MOSS SIFTER " + wp(s.tally), "ok=1"],
                  "second run " + r.stdout.decode(errors="replace"))
        s.expect_moved()


harness.finish()
