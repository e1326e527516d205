"""uninstall-prepare from end to end: product folders and their desktop shortcuts go to the
recycle bin (the freedesktop trash below XDG_DATA_HOME, natively and under Wine), kept and
foreign things stay, and the result file tells the setup program the rest."""

import json
import os
import shutil
from urllib.parse import unquote

import harness
from harness import TempDir, case, expect_eq, fake_powershell_env, make_shortcut, read_bytes, run_helper, winpath

harness.parse_args(private_wine_prefix=True)
WINE = harness.ARGS.runner == "wine"
# Under Wine every run shares the trash of the file's own prefix; natively each scene has one.
XDG = os.environ["XDG_DATA_HOME"] if WINE else None

RUNNING = "还有程序开着，请先关掉再卸载"


def write(path, data=b"x"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


class Sandbox:
    """A sandbox folder d with a desktop and a recycle bin of its own, and a launcher folder."""

    def __init__(self, d, launcher):
        self.d = d
        self.sb = os.path.join(d, "sb")
        self.desktop = os.path.join(self.sb, "Desktop")
        self.launcher = launcher
        self.xdg = XDG or os.path.join(d, "xdg")
        self.result = os.path.join(d, "result.txt")
        os.makedirs(self.desktop, exist_ok=True)

    def shortcut(self, name, target):
        lnk = os.path.join(self.desktop, name)
        make_shortcut(lnk, target)
        return lnk

    def run(self, keep=None, extra_env=None):
        args = ["uninstall-prepare", "-dir", winpath(self.launcher), "-status", winpath(self.result)]
        if keep is not None:
            args += ["-keep", keep]
        env = {"VEKO_SETUP_SANDBOX": winpath(self.sb), **fake_powershell_env(), **(extra_env or {})}
        if not WINE:
            env.update({"XDG_DATA_HOME": self.xdg, "HOME": os.path.join(self.d, "home")})
        return run_helper(args, env)

    def lines(self):
        return read_bytes(self.result).decode().split("\r\n")

    def trash(self):
        """The names in the trash, with the original path each came from."""
        info = os.path.join(self.xdg, "Trash", "info")
        out = {}
        if not os.path.isdir(info):
            return out
        for n in os.listdir(info):
            with open(os.path.join(info, n), encoding="utf-8", errors="replace") as f:
                for line in f:
                    if line.startswith("Path="):
                        out[n[: -len(".trashinfo")]] = line[5:].strip()
        return out


class Scene(Sandbox):
    """A sandbox with a launcher folder, product folders and desktop shortcuts.

    Products: 3406联动 (deletable, present), 3406联动#2 (present, kept with -keep),
    MOSS SIFTER (deletable, folder missing), VEKO(AI) (its own folder of another name: left
    to the user) and Other (no known folder: left to the user). With software=False the
    configuration names no software folder and the products live in Downloads\\VEKO."""

    def __init__(self, d, software=True):
        super().__init__(d, os.path.join(d, "Launcher"))
        self.apps = os.path.join(d, "apps") if software else os.path.join(self.sb, "Downloads", "VEKO")
        self.other = os.path.join(d, "games", "Other")

        write(os.path.join(self.launcher, "VEKO-Launcher.exe"))
        write(os.path.join(self.launcher, "unins000.exe"))
        write(os.path.join(self.launcher, "unins000.dat"))
        write(os.path.join(self.launcher, "resources", "ui.pak"))
        write(os.path.join(self.launcher, "data", "setup-install.json"),
              json.dumps({"created": False, "files": ["VEKO-Launcher.exe", "resources"]}))
        products = {
            "3406联动": {"installedVer": "1.0.0", "pkgTitle": ""},
            "3406联动#2": {"installedVer": "1.0.0"},
            "MOSS SIFTER": {"installedVer": "1.0.0"},
            "VEKO(AI)": {"installedVer": "1.0.0", "installDir": winpath(self.other)},
            "Other": {"installedVer": "1.0.0"},
        }
        config = {"products": products, "theme": "dark"}
        if software:
            config["installDir"] = winpath(self.apps)
        write(os.path.join(self.launcher, "data", "config.json"), json.dumps(config, ensure_ascii=False))
        write(os.path.join(self.apps, "3406", "game.exe"))
        write(os.path.join(self.apps, "3406", "save", "slot1.dat"))
        write(os.path.join(self.apps, "3406_2", "game.exe"))
        write(os.path.join(self.other, "VEKO.exe"))
        write(os.path.join(d, "elsewhere", "tool.exe"))

    def edit_products(self, change):
        """Rewrites the launcher's configuration after change(products) edited its products."""
        path = os.path.join(self.launcher, "data", "config.json")
        with open(path, encoding="utf-8") as f:
            cfg = json.load(f)
        change(cfg["products"])
        write(path, json.dumps(cfg, ensure_ascii=False))


def trashed_from(scene, path):
    """True when the trash holds the item that was at path."""
    want = os.path.normpath(path)
    for name, origin in scene.trash().items():
        if os.path.normpath(unquote(origin)) == want:
            return os.path.lexists(os.path.join(scene.xdg, "Trash", "files", name))
    return False


def clear_trash(scene):
    shutil.rmtree(os.path.join(scene.xdg, "Trash"), ignore_errors=True)


@case
def products_and_shortcuts_go_to_the_trash():
    with TempDir() as d:
        s = Scene(d)
        clear_trash(s)
        game = s.shortcut("game.lnk", os.path.join(s.apps, "3406", "game.exe"))
        folder = s.shortcut("folder.lnk", os.path.join(s.apps, "3406"))
        kept = s.shortcut("kept.lnk", os.path.join(s.apps, "3406_2", "game.exe"))
        launcher = s.shortcut("launcher.lnk", os.path.join(s.launcher, "VEKO-Launcher.exe"))
        other = s.shortcut("other.lnk", os.path.join(d, "elsewhere", "tool.exe"))

        r = s.run(keep=" 3406联动#2 | ")
        expect_eq(r.status, 0, "status " + r.stdout.decode(errors="replace"))
        expect_eq(s.lines(), ["manual=Other", "manual=VEKO(AI) " + winpath(s.other), "whole=1",
                              "own=VEKO-Launcher.exe", "own=data", "own=resources", "own=unins000.dat",
                              "own=unins000.exe", "ok=1", ""], "result lines")

        expect_eq(os.path.exists(os.path.join(s.apps, "3406")), False, "3406 left its place")
        assert trashed_from(s, os.path.join(s.apps, "3406")), s.trash()
        assert os.path.isfile(os.path.join(s.xdg, "Trash", "files", "3406", "save", "slot1.dat")), "contents kept"
        for lnk in (game, launcher):
            expect_eq(os.path.exists(lnk), False, lnk + " left the desktop")
            assert trashed_from(s, lnk), (lnk, s.trash())
        for lnk in (folder, kept, other):
            expect_eq(os.path.exists(lnk), True, lnk + " stays")
        for stays in (os.path.join(s.apps, "3406_2", "game.exe"), os.path.join(s.other, "VEKO.exe"),
                      os.path.join(s.launcher, "VEKO-Launcher.exe"), os.path.join(s.launcher, "data", "config.json")):
            expect_eq(os.path.exists(stays), True, stays + " stays")
        expect_eq(len(s.trash()), 3, "nothing else in the trash")


@case
def legacy_downloads_folder():
    with TempDir() as d:
        s = Scene(d, software=False)
        clear_trash(s)
        r = s.run()
        expect_eq(r.status, 0, "status " + r.stdout.decode(errors="replace"))
        expect_eq(s.lines()[:2], ["manual=Other", "manual=VEKO(AI) " + winpath(s.other)], "manual lines")
        for sub in ("3406", "3406_2"):
            expect_eq(os.path.exists(os.path.join(s.apps, sub)), False, sub + " left Downloads\\VEKO")
            assert trashed_from(s, os.path.join(s.apps, sub)), s.trash()


@case
def running_product_stops_before_anything_moves():
    with TempDir() as d:
        s = Scene(d)
        clear_trash(s)
        game = s.shortcut("game.lnk", os.path.join(s.apps, "3406", "game.exe"))
        ai = os.path.join(s.apps, "VEKO-AI")
        os.makedirs(ai)
        # VEKO(AI) in the software folder, where it is deletable and its program runs.
        s.edit_products(lambda products: products["VEKO(AI)"].pop("installDir"))
        p = harness.start_program_copy(os.path.join(ai, "VEKO.exe"))
        try:
            r = s.run()
            expect_eq(r.status, 1, "status")
            expect_eq(s.lines(), ["whole=1", "own=VEKO-Launcher.exe", "own=data", "own=resources", "own=unins000.dat",
                                  "own=unins000.exe", "code=running", "error=" + RUNNING + "：VEKO.exe", ""],
                      "result lines")
            expect_eq(os.path.isdir(os.path.join(s.apps, "3406")), True, "3406 stays")
            expect_eq(os.path.exists(game), True, "shortcut stays")
            expect_eq(s.trash(), {}, "trash")

            # Kept, the running product no longer stops the others.
            r = s.run(keep="VEKO(AI)")
            expect_eq(r.status, 0, "kept: status " + r.stdout.decode(errors="replace"))
            expect_eq(os.path.exists(os.path.join(s.apps, "3406")), False, "kept: 3406 recycled")
            expect_eq(os.path.exists(os.path.join(ai, "VEKO.exe")), True, "kept: VEKO-AI stays")
        finally:
            p.kill()
            p.wait()


@case
def curly_quotes_in_shortcut_names_stay_names():
    # PowerShell ends a single-quoted literal at a typographic quote too: such a name must
    # neither run code inside the batched read nor break it for the other shortcuts.
    with TempDir() as d:
        s = Scene(d)
        clear_trash(s)
        game = os.path.join(s.apps, "3406", "game.exe")
        names = ["a\u2019+(Start-Process calc)+\u2019.lnk", "Tom\u2019s game.lnk", "plain.lnk"]
        lnks = [s.shortcut(n, game) for n in names]
        r = s.run(keep="3406联动#2")
        expect_eq(r.status, 0, "status " + r.stdout.decode(errors="replace"))
        for lnk in lnks:
            expect_eq(os.path.exists(lnk), False, lnk + " left the desktop")
            assert trashed_from(s, lnk), (lnk, s.trash())


@case
def desktop_that_powershell_may_not_read_is_reported():
    # Under AppLocker or WDAC PowerShell runs in Constrained Language Mode and refuses the shell
    # object: no shortcut can be read, and the user must hear that the desktop went unchecked.
    with TempDir() as d:
        s = Scene(d)
        clear_trash(s)
        game = s.shortcut("game.lnk", os.path.join(s.apps, "3406", "game.exe"))
        r = s.run(keep="3406联动#2", extra_env={"FAKE_PS_LANGUAGE": "ConstrainedLanguage"})
        expect_eq(r.status, 0, "status " + r.stdout.decode(errors="replace"))
        expect_eq(s.lines()[0], "manual=桌面上的快捷方式没法读取，请手动检查（PowerShell 没有读出快捷方式，可能受系统策略限制）",
                  "the first result line")
        expect_eq(os.path.exists(game), True, "the shortcut stays for the user")


@case
def line_break_in_a_product_key_cannot_forge_a_result_line():
    with TempDir() as d:
        s = Scene(d)
        clear_trash(s)
        write(os.path.join(s.launcher, "notes.txt"), "the user's own file: the folder is not wholly ours")
        s.edit_products(lambda products: products.update({"NEWGAME\r\nwhole=1": {"installedVer": "1.0.0"}}))
        r = s.run(keep="3406联动#2")
        expect_eq(r.status, 0, "status " + r.stdout.decode(errors="replace"))
        lines = s.lines()
        assert "whole=1" not in lines, lines
        expect_eq(lines[0], "manual=NEWGAME  whole=1", "the key stays inside its manual line")
        for line in lines[:-1]:
            assert line.split("=", 1)[0] in ("manual", "own", "ok"), lines


@case
def product_folder_with_trailing_backslash_is_recycled():
    with TempDir() as d:
        s = Scene(d)
        clear_trash(s)
        s.edit_products(lambda products: products["3406联动"].update(
            installDir=winpath(os.path.join(s.apps, "3406")) + "\\"))
        r = s.run(keep="3406联动#2")
        expect_eq(r.status, 0, "status " + r.stdout.decode(errors="replace"))
        expect_eq(os.path.exists(os.path.join(s.apps, "3406")), False, "3406 left its place")
        # In the recycle bin under its own name, contents included.
        assert os.path.isfile(os.path.join(s.xdg, "Trash", "files", "3406", "save", "slot1.dat")), s.trash()


@case
def not_a_launcher_folder():
    with TempDir() as d:
        s = Scene(d)
        os.remove(os.path.join(s.launcher, "VEKO-Launcher.exe"))
        r = s.run()
        expect_eq(r.status, 1, "status")
        expect_eq(s.lines(), ["code=notlauncher", "error=这个文件夹里没有 VEKO 启动器，请选你原来装启动器的文件夹", ""],
                  "result lines")
        expect_eq(os.path.isdir(os.path.join(s.apps, "3406")), True, "3406 stays")


def nested_run(d, launcher_rel, created, products, keep):
    """Runs uninstall-prepare on a launcher folder at d/launcher_rel whose configuration names
    each product (key to folder relative to d) with a folder of its own; gives the run, the
    result lines and the trash of the sandbox."""
    launcher = os.path.join(d, launcher_rel)
    write(os.path.join(launcher, "VEKO-Launcher.exe"))
    write(os.path.join(launcher, "data", "setup-install.json"), json.dumps({"created": created, "files": []}))
    cfg = {"products": {k: {"installedVer": "1", "installDir": winpath(os.path.join(d, rel))}
                        for k, rel in products.items()}}
    write(os.path.join(launcher, "data", "config.json"), json.dumps(cfg, ensure_ascii=False))
    for key, rel in products.items():
        write(os.path.join(d, rel, "game.exe"), key)
    s = Sandbox(d, launcher)
    clear_trash(s)
    r = s.run(keep=keep)
    return r, s.lines(), s.trash()


@case
def kept_product_inside_another_products_folder_stays():
    with TempDir() as d:
        r, lines, trash = nested_run(d, "Launcher", False,
                                     {"3406联动": os.path.join("Games", "3406"),
                                      "VEKO(AI)": os.path.join("Games", "3406", "VEKO-AI")}, "VEKO(AI)")
        expect_eq(r.status, 0, "status " + r.stdout.decode(errors="replace"))
        expect_eq(lines[0], "manual=3406联动 " + winpath(os.path.join(d, "Games", "3406")) +
                  "（里面有要保留的产品 VEKO(AI)，请手动处理）", "manual line")
        for rel in (("Games", "3406", "game.exe"), ("Games", "3406", "VEKO-AI", "game.exe")):
            expect_eq(os.path.isfile(os.path.join(d, *rel)), True, os.path.join(*rel) + " stays")
        expect_eq(trash, {}, "trash")


@case
def product_folder_holding_the_launcher_folder_stays():
    with TempDir() as d:
        launcher = os.path.join("3406", "Launcher")
        r, lines, trash = nested_run(d, launcher, False, {"3406联动": "3406"}, None)
        expect_eq(r.status, 0, "status " + r.stdout.decode(errors="replace"))
        expect_eq(lines, ["manual=3406联动 " + winpath(os.path.join(d, "3406")) + "（里面有启动器的文件夹，请手动处理）",
                          "whole=1", "own=VEKO-Launcher.exe", "own=data", "ok=1", ""], "result lines")
        for rel in (("3406", "game.exe"), (launcher, "VEKO-Launcher.exe"), (launcher, "data", "config.json")):
            expect_eq(os.path.isfile(os.path.join(d, *rel)), True, os.path.join(*rel) + " stays")
        expect_eq(trash, {}, "trash")


@case
def kept_product_inside_a_created_launcher_folder_is_not_offered_whole():
    with TempDir() as d:
        r, lines, trash = nested_run(d, "Launcher", True, {"VEKO(AI)": os.path.join("Launcher", "VEKO-AI")},
                                     "VEKO(AI)")
        expect_eq(r.status, 0, "status " + r.stdout.decode(errors="replace"))
        expect_eq(lines, ["own=VEKO-Launcher.exe", "own=data", "ok=1", ""], "result lines")
        expect_eq(os.path.isfile(os.path.join(d, "Launcher", "VEKO-AI", "game.exe")), True, "kept product stays")
        expect_eq(trash, {}, "trash")


harness.finish()
