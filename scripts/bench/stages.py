"""Watches an install's result file and folder and prints when each stage began (seconds
since the epoch), once the result file holds the closing line or the file DONE exists.

    stages.py STATUS_FILE LAUNCHER_DIR READY DONE

It creates the file READY once it watches, so that the caller can start the helper then.

Stages as the helper reports them: check, download (from the moment its side file appears
until done equals total), then the digest (until extract is reported), extract, place, and
the data fix-up (from the moment the folder's "data" folder appears) up to the closing line. The result file is written at
most every 0.2 s, so a stage start can be seen up to that late; stage ends that the helper
reports as done == total are written at once.
"""
import os
import sys
import time

status, launcher, ready, done = sys.argv[1:5]
seen = {}


def mark(name):
    seen.setdefault(name, time.time())


open(ready, "w").close()
while True:
    try:
        with open(status, encoding="utf-8", errors="replace") as f:
            lines = dict(l.split("=", 1) for l in f.read().splitlines() if "=" in l)
    except OSError:
        lines = {}
    stage = lines.get("stage")
    if stage:
        mark(stage)
        if stage == "download" and lines.get("done") == lines.get("total") != "0":
            mark("download-end")
        # A digest shorter than one look at the file: the download's end shows only as this.
        if stage in ("extract", "place") and "download" in seen:
            mark("download-end")
    # The side file appears with the first bytes, before the throttled report shows.
    if os.path.exists(os.path.join(launcher, ".setup-tmp", "pkg.zip.part")):
        mark("download")
    if "place" in seen and os.path.isdir(os.path.join(launcher, "data")):
        mark("fixup")
    if "ok" in lines or os.path.exists(done):
        mark("end")
        break
    time.sleep(0.01)

order = ["check", "download", "download-end", "extract", "place", "fixup", "end"]
print(" ".join(f"{k}={seen[k]:.3f}" if k in seen else f"{k}=-" for k in order))
