"""The command line, usage errors and the result file of whole-program runs."""

import os
import re

import harness
from harness import TempDir, case, expect_eq, read_bytes, run_helper, short_names, winpath

harness.parse_args()


@case
def no_arguments():
    r = run_helper([])
    expect_eq(r.status, 2, "status")
    expect_eq(r.stdout, "error=用法: veko-setup-helper <命令> ...\n".encode(), "stdout")


@case
def version_prints_the_version_without_a_result_file():
    # Before, "--version" was an unknown command: code=unknown in the result file, exit 1.
    with open(os.path.join(harness.ARGS.source, "CMakeLists.txt"), encoding="utf-8") as f:
        version = re.search(r"project\(veko-setup-helper VERSION (\d+\.\d+\.\d+)", f.read()).group(1)
    with TempDir() as d:
        for args in (["version"], ["--version"], ["version", "-status", winpath(os.path.join(d, "r.txt"))]):
            r = run_helper(args)
            expect_eq((r.status, r.stdout), (0, f"version={version}\n".encode()), f"{args}")
        expect_eq(os.listdir(d), [], "no result file")
        log = os.path.join(d, "setup.log")
        run_helper(["check-root", "-root", "C:\\VEKO", "-status", winpath(os.path.join(d, "r.txt")), "-log", winpath(log)])
        assert f"开始 check-root version={version} ".encode() in read_bytes(log), read_bytes(log)


@case
def usage_errors():
    table = [
        (["check", "-status"], "flag needs an argument: -status"),
        (["check", "-x"], "flag provided but not defined: -x"),
        (["check", "-h"], "flag: help requested"),
        (["check", "-reset=maybe"], 'invalid boolean value "maybe" for -reset: parse error'),
        (["check", "---dir"], "bad flag syntax: ---dir"),
    ]
    with TempDir() as d:
        for args, msg in table:
            r = run_helper(args + ["-log", winpath(os.path.join(d, "app.log"))] if args[-1] != "-status" else args)
            expect_eq(r.status, 2, f"{args} status")
            expect_eq(r.stdout, ("error=参数不对: " + msg + "\n").encode(), f"{args} stdout")
            if "help" not in msg:
                assert msg.encode() in r.stderr, f"{args}: parser message on stderr"
            assert b"-status" in r.stderr, f"{args}: usage listing on stderr"
        expect_eq(os.listdir(d), [], "no result file and no log on a usage error")


@case
def line_break_in_a_bad_flag_stays_in_the_error_line():
    for brk, blanks in (("\r", " "), ("\n", " "), ("\r\n", "  ")):
        r = run_helper(["check", "-x" + brk + "ok=1"])
        expect_eq(r.status, 2, f"{brk!r} status")
        # The parser takes "=1" as the flag's value, so the name it reports ends before it.
        expect_eq(r.stdout, ("error=参数不对: flag provided but not defined: -x" + blanks + "ok\n").encode(),
                  f"{brk!r} stdout")


@case
def unknown_and_capitalised_words():
    for word in ["CHECK", "frobnicate", "-status"]:
        with TempDir() as d:
            res = os.path.join(d, "r.txt")
            r = run_helper([word, "-status", winpath(res)])
            expect_eq(r.status, 1, f"{word} status")
            want = f"code=unknown\r\nerror=不认识的命令: {word}\r\n".encode()
            expect_eq(read_bytes(res), want, f"{word} result file")
            expect_eq(os.path.exists(res + ".tmp"), False, "no temporary file left")


@case
def parsing_stops_at_first_non_flag():
    with TempDir() as d:
        res = os.path.join(d, "r.txt")
        r = run_helper(["nosuch", "extra", "-status", winpath(res)])
        expect_eq(r.status, 1, "status")
        expect_eq(os.path.exists(res), False, "-status stayed empty")
        expect_eq(r.stdout, "code=unknown\nerror=不认识的命令: nosuch\n".encode(), "stdout")


@case
def log_receives_start_and_end_lines():
    with TempDir() as d:
        log = os.path.join(d, "logs", "setup.log")
        run_helper(["nosuch", "-log", winpath(log), "-dir", "C:\\VEKO\\Launcher", "-reset"])
        text = read_bytes(log)
        assert text.startswith(b"\xef\xbb\xbf"), "byte-order mark"
        lines = text[3:].decode().splitlines()
        expect_eq(len(lines), 2, "two lines")
        expect_eq(lines[0][20:], 'nosuch 开始'.split()[1] + ' nosuch version=1.0.0 dir="C:\\\\VEKO\\\\Launcher" apps="" root="" old="" reset=true', "start line")
        expect_eq(lines[1][20:], "失败 nosuch: 不认识的命令: nosuch", "end line")


def expect_check_root(root, code):
    """Runs check-root on root and expects ok=1 (code None) or that code."""
    with TempDir() as d:
        res = os.path.join(d, "r.txt")
        r = run_helper(["check-root", "-root", root, "-status", winpath(res)])
        got = read_bytes(res)
        if code is None:
            expect_eq((r.status, got), (0, b"ok=1\r\n"), root)
        else:
            expect_eq(r.status, 1, root)
            assert got.startswith(f"code={code}\r\nerror=".encode()), (root, got)


@case
def check_root_answers_with_its_codes():
    table = [
        ("C:\\VEKO", None),
        ("D:\\Games\\VEKO", None),
        ("", "notabs"),
        ("games\\x", "notabs"),
        ("C:\\", "driveroot"),
        ("C:\\游戏", "pathchars"),
        ("C:\\Program Files\\VEKO", "protected"),
        ("C:\\VEKO:", "pathchars"),  # a stream, not a folder
        ("C:\\VEKO\\con", "notabs"),  # a device, not a folder
    ]
    for root, code in table:
        expect_check_root(root, code)


@case
def check_root_judges_short_names_by_their_long_names():
    """The system's 8.3 short names (Windows under Wine; the host has none) name the folders
    of their long names: PROGRA~1 is Program Files."""
    drive = short_names("C:\\")
    if harness.ARGS.runner == "wine":
        assert "Program Files" in drive, drive
    for folder in ("Program Files", "Program Files (x86)", "ProgramData"):
        if folder in drive:
            expect_check_root("C:\\" + drive[folder] + "\\VEKO", "protected")
            expect_check_root("C:\\" + drive[folder] + "\\NEWVEK~1\\VEKO", "protected")
    with TempDir() as d:
        os.mkdir(os.path.join(d, "A Folder With A Long Name"))
        own = short_names(winpath(d)).get("A Folder With A Long Name")
        if harness.ARGS.runner == "wine":
            assert own, "Wine keeps a short name for a long one"
            expect_check_root(winpath(d) + "\\" + own + "\\VEKO", None)


harness.finish()
