"""detect from end to end: older launcher folders found below the sandbox downloads folder,
in walk order, without the launcher under the new root and the one given with -dir."""

import os

import harness
from harness import TempDir, case, expect_eq, read_result, run_helper, winpath

harness.parse_args(private_wine_prefix=True)


def write(path, data=b"x"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def shown(p):
    """A folder as the helper reports it: its own path form, cleaned, with "\\" separators."""
    return winpath(os.path.normpath(p)).replace("/", "\\")


def detect(d, *extra):
    res = os.path.join(d, "result.txt")
    r = run_helper(["detect", "-status", winpath(res)] + list(extra),
                   {"VEKO_SETUP_SANDBOX": winpath(os.path.join(d, "sb"))})
    return r, read_result(res)


@case
def finds_in_walk_order_within_three_levels():
    with TempDir() as d:
        dl = os.path.join(d, "sb", "Downloads")
        for rel in ("b/VEKO-Launcher.exe", "a/x/y/VEKO-Launcher.exe", "a/x/y/z/VEKO-Launcher.exe",
                    "a/veko-launcher.EXE", ".setup-tmp/VEKO-Launcher.exe", ".Setup-Tmp/VEKO-Launcher.exe",
                    "c/notes.txt"):
            write(os.path.join(dl, *rel.split("/")))
        os.makedirs(os.path.join(dl, "d", "VEKO-Launcher.exe"))  # a folder of that name is no find
        r, lines = detect(d)
        expect_eq(r.status, 0, "status")
        expect_eq(lines, ["old=" + shown(os.path.join(dl, ".Setup-Tmp")), "old=" + shown(os.path.join(dl, "a")),
                          "old=" + shown(os.path.join(dl, "a", "x", "y")), "old=" + shown(os.path.join(dl, "b")),
                          "ok=1"], "result lines")


@case
def leaves_out_the_new_launcher_and_the_current_one():
    with TempDir() as d:
        dl = os.path.join(d, "sb", "Downloads")
        root = os.path.join(dl, "VEKO")
        for rel in ("VEKO/Launcher/VEKO-Launcher.exe", "current/VEKO-Launcher.exe", "old/VEKO-Launcher.exe"):
            write(os.path.join(dl, *rel.split("/")))
        current = winpath(os.path.join(dl, "current")).upper() + "\\"  # case and a trailing separator
        r, lines = detect(d, "-root", winpath(root), "-dir", current)
        expect_eq(r.status, 0, "status")
        expect_eq(lines, ["old=" + shown(os.path.join(dl, "old")), "ok=1"], "result lines")


@case
def nothing_to_find():
    with TempDir() as d:
        r, lines = detect(d)
        expect_eq(r.status, 0, "status")
        expect_eq(lines, ["ok=1"], "result lines without a downloads folder")


harness.finish()
