"""install and repair from end to end against the reference update server: the package's
files land in the launcher folder, the data folder is fixed and not replaced, the setup record
is written, and refused folders end with their code before any download."""

import json
import os

import harness
from harness import (TempDir, case, expect_eq, make_package, read_bytes, read_result, run_helper,
                     start_program_copy, update_server, winpath)

harness.parse_args()

NOTEMPTY = "这个文件夹里已经有别的东西了，请换一个空文件夹"
UNSAFEDIR = "这个文件夹不能当启动器文件夹（盘符根目录、桌面、下载、文档这类），请把启动器放进一个单独的文件夹"
NOTLAUNCHER = "这个文件夹里没有 VEKO 启动器，请选你原来装启动器的文件夹"
RUNNING = "启动器正在运行，请先关掉启动器再继续"

PACKAGE = {
    "VEKO-Launcher.exe": b"new launcher",
    "resources/": b"",
    "resources/ui.pak": b"ui" * 5000,
    "data/server.json": b"{\"base\": \"http://package.invalid\"}",
    "data/config.json": b"{\"theme\": \"from the package\"}",
    "readme.txt": b"new readme",
}
RECORD_FILES = ["VEKO-Launcher.exe", "resources", "readme.txt"]


def write(path, data=b"x"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def builtin_server_json():
    return read_bytes(os.path.join(harness.ARGS.source, "config", "server.json"))


def record_bytes(created, files):
    """The setup record as the helper writes it: two-blank indentation, no final line end."""
    lines = ["{", f"  \"created\": {'true' if created else 'false'},"]
    if files:
        lines.append("  \"files\": [")
        lines += [f"    {json.dumps(n)}" + ("," if i < len(files) - 1 else "") for i, n in enumerate(files)]
        lines.append("  ]")
    else:
        lines.append("  \"files\": null")
    lines.append("}")
    return "\n".join(lines).encode()


class Scene:
    """A launcher folder, a software folder and a package directory for the update server."""

    def __init__(self, d):
        self.d = d
        self.launcher = os.path.join(d, "VEKO", "Launcher")
        self.apps = os.path.join(d, "VEKO", "Apps")
        self.result = os.path.join(d, "result.txt")
        self.packages = os.path.join(d, "packages")
        os.makedirs(self.packages)
        make_package(os.path.join(self.packages, "VEKO-Launcher-2.3.4.zip"), PACKAGE)

    def at(self, rel):
        return os.path.join(self.launcher, *rel.split("/"))

    def run(self, command, *extra):
        args = [command, "-dir", winpath(self.launcher), "-status", winpath(self.result)]
        if command == "install":
            args += ["-apps", winpath(self.apps)]
        with update_server(self.packages):
            return run_helper(args + list(extra))

    def expect_ok(self, r):
        expect_eq(read_result(self.result), ["ok=1"], "result " + r.stdout.decode(errors="replace"))
        expect_eq(r.status, 0, "status")

    def expect_failure(self, r, code, message):
        expect_eq(read_result(self.result), ["code=" + code, "error=" + message], "result")
        expect_eq(r.status, 1, "status")

    def expect_package_placed(self):
        expect_eq(read_bytes(self.at("VEKO-Launcher.exe")), PACKAGE["VEKO-Launcher.exe"], "launcher")
        expect_eq(read_bytes(self.at("resources/ui.pak")), PACKAGE["resources/ui.pak"], "resources")
        expect_eq(read_bytes(self.at("readme.txt")), PACKAGE["readme.txt"], "readme")
        expect_eq(os.path.exists(self.at(".setup-tmp")), False, "temporary folder left")

    def new_config(self):
        return ("{\n  \"installDir\": " + json.dumps(winpath(self.apps)) + "\n}").encode()


@case
def install_into_missing_folder():
    with TempDir() as d:
        s = Scene(d)
        s.expect_ok(s.run("install"))
        s.expect_package_placed()
        expect_eq(read_bytes(s.at("data/server.json")), builtin_server_json(), "data/server.json")
        expect_eq(read_bytes(s.at("data/config.json")), s.new_config(), "data/config.json")
        expect_eq(read_bytes(s.at("data/setup-install.json")), record_bytes(True, RECORD_FILES), "record")
        expect_eq(sorted(os.listdir(s.at("data"))), ["config.json", "server.json", "setup-install.json"], "data")


@case
def install_into_folder_with_only_logs():
    with TempDir() as d:
        s = Scene(d)
        write(s.at("logs/launcher.log"), b"old log")
        s.expect_ok(s.run("install"))
        s.expect_package_placed()
        expect_eq(read_bytes(s.at("logs/launcher.log")), b"old log", "log")
        expect_eq(read_bytes(s.at("data/setup-install.json")), record_bytes(True, RECORD_FILES), "record")


@case
def install_over_existing_launcher():
    with TempDir() as d:
        s = Scene(d)
        config = b"{\"installDir\": \"D:\\\\Old\", \"theme\": \"dark\"}"
        write(s.at("VEKO-Launcher.exe"), b"old launcher")
        write(s.at("plugins/mine.dll"), b"user plugin")
        write(s.at("data/config.json"), config)
        s.expect_ok(s.run("install"))
        s.expect_package_placed()
        expect_eq(read_bytes(s.at("plugins/mine.dll")), b"user plugin", "file outside the package")
        expect_eq(read_bytes(s.at("data/config.json")), config, "existing configuration")
        expect_eq(read_bytes(s.at("data/server.json")), builtin_server_json(), "data/server.json")
        expect_eq(read_bytes(s.at("data/setup-install.json")), record_bytes(False, RECORD_FILES), "record")


@case
def install_into_used_folder_is_notempty():
    with TempDir() as d:
        s = Scene(d)
        write(s.at("notes.txt"), b"mine")
        r = s.run("install")
        s.expect_failure(r, "notempty", NOTEMPTY)
        expect_eq(os.listdir(s.launcher), ["notes.txt"], "folder")


def tree_of(root):
    """Every file below root with its bytes, and every folder, by relative path."""
    out = {}
    for here, dirs, files in os.walk(root):
        for n in dirs:
            out[os.path.relpath(os.path.join(here, n), root) + "/"] = b""
        for n in files:
            out[os.path.relpath(os.path.join(here, n), root)] = read_bytes(os.path.join(here, n))
    return out


@case
def setup_tmp_link_is_never_followed():
    """A .setup-tmp that is a link to a folder elsewhere: the install never empties or writes
    into that folder. The host removes the link itself and installs; Wine cannot remove a
    link without resolving it, so there the run may fail, but never at the folder's cost."""
    rows = [
        # name, launcher already there, outcome on the host (None: the install succeeds)
        ("over an existing launcher", True, None),
        ("in a folder that holds nothing else", False, ("notempty", NOTEMPTY)),
    ]
    for name, launcher_there, refusal in rows:
        with TempDir() as d:
            s = Scene(d)
            outside = os.path.join(d, "outside")
            write(os.path.join(outside, "keep.txt"), b"the user's")
            write(os.path.join(outside, "pkg.zip"), b"not a package")
            write(os.path.join(outside, "staging", "deep.txt"), b"deep")
            before = tree_of(outside)
            os.makedirs(s.launcher)
            if launcher_there:
                write(s.at("VEKO-Launcher.exe"), b"old launcher")
            os.symlink(outside, s.at(".setup-tmp"))
            r = s.run("install")
            expect_eq(tree_of(outside), before, name + ": the linked folder")
            if refusal:
                s.expect_failure(r, *refusal)
            elif harness.ARGS.runner == "native":
                s.expect_ok(r)
                s.expect_package_placed()


@case
def repair_without_launcher_is_notlauncher():
    with TempDir() as d:
        s = Scene(d)
        write(s.at("notes.txt"), b"mine")
        s.expect_failure(s.run("repair"), "notlauncher", NOTLAUNCHER)


@case
def repair_without_and_with_reset():
    with TempDir() as d:
        s = Scene(d)
        s.expect_ok(s.run("install"))
        config = ("{\"theme\": \"dark\", \"palette\": 3, \"products\": {}, \"installDir\": "
                  + json.dumps(winpath(s.apps)) + "}").encode()
        write(s.at("data/config.json"), config)
        write(s.at("data/server.json"), b"{\"base\": \"http://127.0.0.1:1\", \"pubkey\": \"x\"}")
        write(s.at("VEKO-Launcher.exe"), b"damaged")

        s.expect_ok(s.run("repair"))
        s.expect_package_placed()
        expect_eq(read_bytes(s.at("data/config.json")), config, "config.json without reset")
        expect_eq(read_bytes(s.at("data/server.json")), builtin_server_json(), "data/server.json")
        backups = [n for n in os.listdir(s.at("data")) if n.startswith("server.json.bak-setup-")]
        expect_eq(len(backups), 1, "server.json backups")
        expect_eq(read_bytes(s.at("data/" + backups[0])), b"{\"base\": \"http://127.0.0.1:1\", \"pubkey\": \"x\"}",
                  "server.json backup")
        expect_eq(read_bytes(s.at("data/setup-install.json")), record_bytes(True, RECORD_FILES),
                  "record keeps created")

        s.expect_ok(s.run("repair", "-reset"))
        expect_eq(read_bytes(s.at("data/config.json")),
                  ("{\n  \"installDir\": " + json.dumps(winpath(s.apps)) + ",\n  \"products\": {}\n}").encode(),
                  "config.json after reset")
        backups = [n for n in os.listdir(s.at("data")) if n.startswith("config.json.bak-setup-")]
        expect_eq(len(backups), 1, "config.json backups")
        expect_eq(read_bytes(s.at("data/" + backups[0])), config, "config.json backup")


@case
def repair_of_the_desktop_in_other_spellings_is_unsafedir():
    """Spellings that Windows resolves to the desktop folder are the desktop folder."""
    with TempDir() as d:
        s = Scene(d)
        sb = os.path.join(d, "sb")
        desktop = os.path.join(sb, "Desktop")
        write(os.path.join(desktop, "VEKO-Launcher.exe"), b"old launcher")
        spellings = [winpath(desktop) + ".", winpath(desktop) + ". "]
        if harness.ARGS.runner == "wine":
            spellings.append("\\\\?\\" + winpath(desktop))
        else:
            # The host's file system keeps trailing dots and blanks: give those spellings a
            # launcher of their own, as Windows would find one there.
            for name in ("Desktop.", "Desktop. "):
                write(os.path.join(sb, name, "VEKO-Launcher.exe"), b"old launcher")
        for spelling in spellings:
            with update_server(s.packages):
                r = run_helper(["repair", "-dir", spelling, "-status", winpath(s.result)],
                               {"VEKO_SETUP_SANDBOX": winpath(sb)})
            s.expect_failure(r, "unsafedir", UNSAFEDIR)
            for folder in os.listdir(sb):
                expect_eq(os.listdir(os.path.join(sb, folder)), ["VEKO-Launcher.exe"], spelling + ": " + folder)


@case
def running_launcher_is_launcherrunning():
    with TempDir() as d:
        s = Scene(d)
        os.makedirs(s.launcher)
        p = start_program_copy(s.at("VEKO-Launcher.exe"))
        try:
            s.expect_failure(s.run("install"), "launcherrunning", RUNNING)
            expect_eq(sorted(os.listdir(s.launcher)), ["VEKO-Launcher.exe"], "folder")
        finally:
            p.kill()
            p.wait(timeout=30)


harness.finish()
