"""The products command from end to end: the installed products of a launcher folder whose
folders exist, with their labels, in byte order."""

import json
import os

import harness
from harness import TempDir, case, expect_eq, read_bytes, run_helper, winpath

harness.parse_args()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data.encode() if isinstance(data, str) else data)


def products(d, config):
    """Runs products for the launcher folder d/Launcher with the sandbox d/sb; config is the
    text of data\\config.json, or None for none. Gives the status and the result lines."""
    launcher = os.path.join(d, "Launcher")
    write(os.path.join(launcher, "VEKO-Launcher.exe"), "exe")
    if config is not None:
        write(os.path.join(launcher, "data", "config.json"), config)
    res = os.path.join(d, "result.txt")
    r = run_helper(["products", "-dir", winpath(launcher), "-status", winpath(res)],
                   {"VEKO_SETUP_SANDBOX": winpath(os.path.join(d, "sb"))})
    return r.status, read_bytes(res).decode().split("\r\n")


@case
def listing_with_labels():
    with TempDir() as d:
        apps = os.path.join(d, "apps")
        for sub in ("3406", "3406_2", "own"):
            os.makedirs(os.path.join(apps, sub))
        config = {
            "installDir": winpath(apps),
            "products": {
                "3406联动": {"installedVer": "1.0.0", "pkgTitle": ""},
                "3406联动#2": {"installedVer": "1.0.0", "pkgTitle": "测试版"},
                "VEKO(AI)": {"installedVer": "1.0.0"},  # folder missing
                "MOSS SIFTER": {"installedVer": None, "installDir": winpath(os.path.join(apps, "own"))},
                "Other": {"installedVer": "1.0.0"},  # no known folder
                "3406联动#gone": {"installedVer": None},  # not installed
            },
        }
        status, lines = products(d, "\ufeff" + json.dumps(config, ensure_ascii=False))
        expect_eq(status, 0, "status")
        expect_eq(lines, ["product=3406联动#2|3406联动（测试版）", "product=3406联动|3406联动",
                          "product=MOSS SIFTER|MOSS SIFTER", "ok=1", ""], "result lines")


@case
def legacy_folder_in_sandbox_downloads():
    with TempDir() as d:
        os.makedirs(os.path.join(d, "sb", "Downloads", "VEKO", "VEKO-AI"))
        config = {"products": {"VEKO(AI)": {"installedVer": "", "pkgTitle": "体验版"},
                               "3406联动": {"installedVer": "1"}}}
        status, lines = products(d, json.dumps(config, ensure_ascii=False))
        expect_eq(status, 0, "status")
        expect_eq(lines, ["product=VEKO(AI)|VEKO(AI)（体验版）", "ok=1", ""], "result lines")


@case
def line_break_in_a_package_title_cannot_forge_a_result_line():
    with TempDir() as d:
        apps = os.path.join(d, "apps")
        os.makedirs(os.path.join(apps, "3406"))
        config = {"installDir": winpath(apps),
                  "products": {"3406联动": {"installedVer": "1.0.0", "pkgTitle": "beta\r\nok=1\r\ncode=x"}}}
        status, lines = products(d, json.dumps(config, ensure_ascii=False))
        expect_eq(status, 0, "status")
        expect_eq(lines, ["product=3406联动|3406联动（beta  ok=1  code=x）", "ok=1", ""], "result lines")


@case
def no_configuration():
    with TempDir() as d:
        status, lines = products(d, None)
        expect_eq(status, 0, "status")
        expect_eq(lines, ["ok=1", ""], "result lines")


@case
def configuration_not_json():
    with TempDir() as d:
        status, lines = products(d, "{not json")
        expect_eq(status, 1, "status")
        expect_eq(lines[0], "code=unknown", "code")
        assert lines[1].startswith("error=读不懂启动器配置: "), lines
        expect_eq(lines[2:], [""], "nothing after the error line")


harness.finish()
