"""The sample setup program (examples/setup-sample) as a person sees it: its window on a virtual
display (Xvfb) under Wine, driven to a refused folder and to a finished install against the
reference update server behind a slow relay. The window's controls are read from outside by
window-probe (texts, progress bar position), and screenshots of the display are kept
in the build folder (tests/setup-sample-screens) at a progress point, with a frozen helper,
after a refusal and at the end."""

import glob
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))


def start_display():
    """A virtual display of its own; Wine's windows go there. Ended when the test ends."""
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "800x600x24", "-nolisten", "tcp"],
                            pass_fds=(w,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    os.close(w)
    with os.fdopen(r) as f:
        number = f.readline().strip()
    if not number:
        raise RuntimeError("Xvfb did not start")
    os.environ["DISPLAY"] = ":" + number
    return xvfb


XVFB = start_display()

import harness  # noqa: E402
from harness import TempDir, case, update_server, winpath  # noqa: E402
from slow_relay import SlowRelay  # noqa: E402

harness.parse_args(private_wine_prefix=True)
BUILD = os.path.dirname(os.path.abspath(harness.ARGS.exe))
SAMPLE = os.path.join(BUILD, "veko-setup-sample.exe")
PROBE = os.path.join(BUILD, "tests", "window-probe.exe")
SCREENS = os.path.join(BUILD, "tests", "setup-sample-screens")
STAGE, PROGRESS, MESSAGE, INSTALL = 104, 105, 106, 103


def wine_quiet(*args):
    """Runs a Wine program to its end; a registry write can lose a race with the prefix's
    services just after the prefix was made, so it gets a few tries."""
    for _ in range(3):
        if subprocess.run(["wine"] + list(args), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=120).returncode == 0:
            return
        time.sleep(1)
    raise RuntimeError("wine " + " ".join(args) + " failed")


def prepare_prefix():
    """One Wine desktop of 800x600 that Wine draws itself (title bars included), and Chinese
    text in the standard dialog font through the system's CJK font, as on a Chinese Windows."""
    wine_quiet("reg", "add", r"HKCU\Software\Wine\Explorer", "/v", "Desktop", "/d", "Default", "/f")
    wine_quiet("reg", "add", r"HKCU\Software\Wine\Explorer\Desktops", "/v", "Default", "/d", "800x600", "/f")
    for face in ("Tahoma", "Tahoma Bold", "MS Shell Dlg", "MS Shell Dlg 2", "Microsoft Sans Serif", "SimSun"):
        wine_quiet("reg", "add", r"HKCU\Software\Wine\Fonts\Replacements", "/v", face, "/d", "WenQuanYi Micro Hei", "/f")
    subprocess.run(["wineserver", "-k"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=False)
    subprocess.run(["wineserver", "-w"], stdin=subprocess.DEVNULL, check=False, timeout=60)
    harness.ensure_wine_prefix()


prepare_prefix()
os.makedirs(SCREENS, exist_ok=True)


def screenshot(name):
    path = os.path.join(SCREENS, name + ".png")
    subprocess.run(["import", "-window", "root", path], check=True, timeout=60,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    print("screenshot:", path)
    return path


class Window:
    """The sample's window as window-probe reads it."""

    def __init__(self, text):
        self.controls = {}
        self.title = None
        for line in text.splitlines():
            if line.startswith("window text="):
                self.title = line[len("window text="):]
            elif line.startswith("control "):
                head, _, label = line.partition(" text=")
                fields = dict(f.split("=", 1) for f in head.split()[1:])
                fields["text"] = label
                self.controls[int(fields["id"])] = fields

    def text(self, cid):
        return self.controls.get(cid, {}).get("text", "")

    def bar(self):
        c = self.controls.get(PROGRESS, {"pos": "-1", "max": "-1", "state": "0", "marquee": "0"})
        return int(c["pos"]), int(c["max"]), int(c["state"]), c["marquee"] == "1"

    def __repr__(self):
        return f"Window({self.title!r}, {self.controls!r})"


LAST_PROBE_FAILURE = None


def probe():
    """The sample's window, or None; why it was None stays in LAST_PROBE_FAILURE."""
    global LAST_PROBE_FAILURE
    try:
        r = subprocess.run(["wine", PROBE, "VekoSetupSample"], stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=60)
    except subprocess.TimeoutExpired:
        LAST_PROBE_FAILURE = "the probe took longer than 60 s"
        return None
    if r.returncode != 0:
        LAST_PROBE_FAILURE = f"probe exit status {r.returncode}: {r.stderr.decode(errors='replace')[-2000:]!r}"
        return None
    return Window(r.stdout.decode())


SAMPLE_PROCESS = None


def sample_state():
    """What became of the sample, for a failure's message."""
    p = SAMPLE_PROCESS
    state = "not started" if p is None else "running" if p.poll() is None else f"ended with {p.returncode}"
    try:
        with open(SAMPLE_ERRORS, "rb") as f:
            errors = f.read()[-3000:].decode(errors="replace")
    except OSError:
        errors = ""
    return f"sample {state}; last probe failure: {LAST_PROBE_FAILURE}; sample's error output: {errors!r}"


def wait_for(what, cond, timeout=180):
    """Probes the window until cond holds for it; gives the window. A sample that ended
    fails at once."""
    deadline = time.time() + timeout
    last = None
    while time.time() < deadline:
        last = probe()
        if last and cond(last):
            return last
        if SAMPLE_PROCESS is not None and SAMPLE_PROCESS.poll() is not None:
            break
        time.sleep(0.3)
    try:
        screenshot("failed")
    except (subprocess.SubprocessError, OSError) as e:
        print("no screenshot:", e)
    raise AssertionError(f"window never showed {what}: {last!r}; {sample_state()}")


SAMPLE_ERRORS = os.path.join(SCREENS, "sample-errors.txt")


def start_sample(root, *extra):
    """Starts the sample; Wine's error messages for it go to SAMPLE_ERRORS."""
    global SAMPLE_PROCESS
    env = dict(os.environ, WINEDEBUG="fixme-all")
    with open(SAMPLE_ERRORS, "wb") as errors:
        SAMPLE_PROCESS = subprocess.Popen(["wine", SAMPLE, "/root", winpath(root)] + list(extra), env=env,
                                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=errors)
    return SAMPLE_PROCESS


def stop(p):
    """Ends the sample, a helper it left running and the prefix's desktop, so that the next
    case starts on a clean display."""
    p.kill()
    p.wait(timeout=30)
    subprocess.run(["wineserver", "-k"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=False)
    subprocess.run(["wineserver", "-w"], stdin=subprocess.DEVNULL, check=False, timeout=60)
    harness.ensure_wine_prefix()


def helper_pids():
    """The helper's processes: those whose program (the first argument) is the helper's exe."""
    out = []
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    if f.read().split(b"\0")[0].endswith(b"\\veko-setup-helper.exe"):
                        out.append(int(pid))
            except OSError:
                pass
    return out


def sample_result_file():
    """The result file the sample gave the helper last: below the Wine user's temporary folder."""
    found = glob.glob(os.path.join(os.environ["WINEPREFIX"], "drive_c", "users", "**", "veko-setup-*", "result.txt"),
                      recursive=True)
    assert found, "no result file"
    return max(found, key=os.path.getmtime)


def read_progress(path):
    data = open(path, "rb").read().decode()
    return dict(line.split("=", 1) for line in data.split("\r\n") if "=" in line)


def settled_progress(path, quiet=2.5, timeout=60):
    """The progress in the result file once its byte count has held still for `quiet`
    seconds: after a pause in the transfer, the bytes already on their way still arrive, and
    a count held back by the 200 ms spacing of writes comes with the next heartbeat (2 s)."""
    deadline = time.time() + timeout
    last, since = None, time.time()
    while time.time() < deadline:
        status = read_progress(path)
        if status.get("done") != (last or {}).get("done"):
            last, since = status, time.time()
        elif time.time() - since >= quiet:
            return status
        time.sleep(0.1)
    raise AssertionError(f"the progress never held still: {last!r}")


def write_package(path, size):
    import zipfile
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        z.writestr("VEKO-Launcher.exe", b"MZ" + os.urandom(size))
        z.writestr("resources/ui.pak", b"ui" * 1000)


@case
def refused_folder_shows_the_helpers_message_and_offers_another_try():
    with TempDir() as d:
        p = start_sample(os.path.join(d, "游戏"), "/auto")
        try:
            w = wait_for("the refusal", lambda w: "代码：pathchars" in w.text(MESSAGE))
            screenshot("refused")
            assert w.text(MESSAGE) == "路径里不能有中文或 & ^ % ! 这些符号\\n请换一个文件夹，再点「重试」。（代码：pathchars）", w
            assert w.bar()[0] == 0, w
            assert w.text(INSTALL) == "重试" and w.controls[INSTALL]["enabled"] == "1", w
            assert w.text(STAGE) == "安装没有完成", w
        finally:
            stop(p)


@case
def install_with_progress_a_frozen_helper_and_the_end():
    with TempDir() as d:
        pkgs = os.path.join(d, "packages")
        os.makedirs(pkgs)
        write_package(os.path.join(pkgs, "VEKO-Launcher-1.4.2.zip"), 6 << 20)
        root = os.path.join(d, "VEKO")
        with update_server(pkgs, port=0) as server, SlowRelay(harness.SERVER_PORT, server.port, rate=1 << 20) as relay:
            p = start_sample(root, "/auto", "/stall-seconds", "8")
            try:
                # A progress point: the download held still a little past its start.
                wait_for("the download", lambda w: w.text(STAGE).startswith("正在下载启动器") and w.bar()[0] > 100)
                relay.pause()
                # On a loaded machine the window may take a while to read the settled file.
                status = settled_progress(sample_result_file())
                done, total = int(status["done"]), int(status["total"])
                w = wait_for("the settled progress", lambda w: w.bar()[0] == 50 + int(850 * done / total), timeout=30)
                screenshot("progress")
                pos, top, _, marquee = w.bar()
                assert status["stage"] == "download" and 0 < done < total, status
                assert (pos, top, marquee) == (50 + int(850 * done / total), 1000, False), (w, status)
                assert w.text(STAGE) == f"正在下载启动器：{done / 1048576:.1f} / {total / 1048576:.1f} MB", w
                assert w.text(MESSAGE) == "", w

                # The helper frozen: its heartbeat stops, and the window says so.
                pids = helper_pids()
                assert pids, "no helper process"
                for pid in pids:
                    os.kill(pid, signal.SIGSTOP)
                try:
                    w = wait_for("the frozen helper", lambda w: "没有响应" in w.text(MESSAGE), timeout=60)
                    screenshot("stalled")
                    assert w.text(MESSAGE) == "安装助手没有响应了。可以再等一会儿，或点「取消」停止安装。", w
                    assert w.bar()[0] == pos, w
                finally:
                    for pid in pids:
                        os.kill(pid, signal.SIGCONT)
                wait_for("the helper alive again", lambda w: w.text(MESSAGE) == "")

                relay.resume()
                w = wait_for("the end", lambda w: w.text(STAGE) == "安装完成")
                screenshot("done")
                assert w.bar()[0::3] == (1000, False), w
                assert w.text(MESSAGE) == "VEKO 启动器已经装好了：" + winpath(os.path.join(root, "Launcher")), w
                assert w.controls[INSTALL]["enabled"] == "0", w
                assert os.path.isfile(os.path.join(root, "Launcher", "VEKO-Launcher.exe")), os.listdir(root)
                assert not os.path.exists(os.path.join(root, "Launcher", ".setup-tmp"))
                with open(sample_result_file(), "rb") as f:
                    assert f.read() == b"ok=1\r\n", "final result file"
            finally:
                relay.resume()
                stop(p)


try:
    harness.finish()
finally:
    XVFB.terminate()
