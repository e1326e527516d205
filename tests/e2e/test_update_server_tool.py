"""The reference update server's own commands as a publisher uses them: help, a new key pair
with the server.json to build in, the server.json of an existing key, and the refusals that
keep a key from being lost or a broken address from being built in; publishing and withdrawing
packages with the helper's own checks; and the server as a service: what it refuses, what it
logs, and honest checks answered while slow clients hold connections."""

import contextlib
import hashlib
import os
import re
import shutil
import socket
import stat
import subprocess
import threading
import time
import urllib.error
import urllib.request

import harness
from harness import TempDir, case, expect_eq, make_package, server_exe

harness.parse_args()


def tool(*args, cwd=None):
    return subprocess.run([server_exe()] + list(args), stdin=subprocess.DEVNULL, capture_output=True,
                          cwd=cwd, timeout=60)


def server_json(base, pubkey):
    return f'{{\n  "base": "{base}",\n  "pubkey": "{pubkey}"\n}}\n'.encode()


def pubkey_of(text):
    return text.decode().split('"pubkey": "')[1].split('"')[0]


@case
def help_and_usage():
    # (arguments, exit status, text expected on standard output, on standard error)
    rows = [
        (["help"], 0, b"keygen --out KEYFILE [--base URL]", b""),
        (["--help"], 0, b"VEKO-Launcher-X.Y.Z.zip", b""),
        (["-h"], 0, b"TLS", b""),
        ([], 2, b"", b"usage: veko-update-server keygen"),
        (["serve", "--key"], 2, b"", b"usage:"),
        (["keygen", "--base", "https://x.example.com"], 1, b"", b"keygen needs --out KEYFILE"),
        (["server-json", "--key", "k"], 1, b"", b"server-json needs --base"),
        (["publish"], 1, b"", b"publish needs the package file first"),
        (["publish", "p.zip", "--dir", "d"], 1, b"", b"publish needs --version"),
        (["publish", "p.zip", "--version"], 2, b"", b"usage:"),
        (["withdraw", "1.0.0"], 2, b"", b"usage:"),
    ]
    for args, status, out, err in rows:
        r = tool(*args)
        expect_eq(r.returncode, status, f"{args} status")
        assert out in r.stdout, (args, r.stdout)
        assert err in r.stderr, (args, r.stderr)


@case
def keygen_writes_a_private_key_for_its_owner_and_prints_server_json():
    with TempDir() as d:
        key = os.path.join(d, "update.key")
        r = tool("keygen", "--out", key, "--base", "https://updates.example.com")
        expect_eq(r.returncode, 0, "status " + r.stderr.decode())
        expect_eq(stat.S_IMODE(os.stat(key).st_mode), 0o600, "key file mode")
        expect_eq(len(open(key, "rb").read().strip()), 43, "key length (32 bytes as base64url)")
        pub = pubkey_of(r.stdout)
        expect_eq(r.stdout, server_json("https://updates.example.com", pub), "server.json")
        again = tool("server-json", "--key", key, "--base", "http://127.0.0.1:18475")
        expect_eq(again.stdout, server_json("http://127.0.0.1:18475", pub), "server.json of the same key")


@case
def keygen_default_address_is_the_development_server():
    with TempDir() as d:
        r = tool("keygen", "--out", os.path.join(d, "k"))
        expect_eq(r.stdout, server_json("http://127.0.0.1:18475", pubkey_of(r.stdout)), "server.json")


@case
def keygen_never_replaces_a_key():
    with TempDir() as d:
        key = os.path.join(d, "update.key")
        with open(key, "w") as f:
            f.write("the key in use\n")
        r = tool("keygen", "--out", key)
        expect_eq(r.returncode, 1, "status")
        assert b"not replacing a key" in r.stderr, r.stderr
        expect_eq(open(key).read(), "the key in use\n", "key file")


@case
def addresses_the_helper_would_refuse_make_no_key():
    for base in ["ftp://updates.example.com", "https://updates.example.com/", "updates.example.com",
                 " https://updates.example.com", "HTTPS://updates.example.com", 'https://a"b']:
        with TempDir() as d:
            key = os.path.join(d, "update.key")
            r = tool("keygen", "--out", key, "--base", base)
            expect_eq(r.returncode, 1, f"{base!r} status")
            assert b"--base must be" in r.stderr, (base, r.stderr)
            expect_eq(os.path.exists(key), False, f"{base!r} key written")
            expect_eq(r.stdout, b"", f"{base!r} output")


@case
def serve_refuses_numbers_it_would_misread():
    # std::stoull read "-1" as the largest rate, "5x" as 5 and "1e3" as 1; such a server
    # would silently serve at a rate nobody asked for.
    rows = [("--rate", v, b"--rate needs a whole number") for v in ["-1", "5x", "1e3", "", " 5", "18446744073709551616"]]
    rows += [("--port", v, b"--port needs a number from 0 to 65535") for v in ["-1", "80x", "65536", "", "0x50"]]
    with TempDir() as d:
        for flag, value, message in rows:
            numbers = {"--port": "0", flag: value}
            r = tool("serve", "--key", harness.dev_key(), "--packages", d, *[a for kv in numbers.items() for a in kv])
            expect_eq(r.returncode, 1, f"{flag} {value!r} status")
            assert message in r.stderr, (flag, value, r.stderr)
            expect_eq(r.stdout, b"", f"{flag} {value!r} output")


def check(port, nonce="0123456789abcdef"):
    """POSTs an update check as the helper does; (status, body)."""
    body = f"nonce={nonce}&product=VEKO-Launcher&ver=0.0.0".encode()
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/update/check", data=body, timeout=30) as r:
            return r.status, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()


@contextlib.contextmanager
def serving(packages, log):
    """The server on a free port with its log lines going to the file log; yields the port."""
    with open(log, "wb") as err:
        p = subprocess.Popen([server_exe(), "serve", "--key", harness.dev_key(), "--packages", packages, "--port", "0"],
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=err)
    try:
        line = p.stdout.readline().decode()
        assert line.startswith("listening on "), line
        yield int(line.split()[-1])
    finally:
        p.terminate()
        p.wait(timeout=10)


LAUNCHER = {"VEKO-Launcher.exe": b"MZ launcher", "lib/runtime.dll": b"dll"}


def release_folder(d):
    """An empty package folder and a launcher package beside it; (folder, package path)."""
    pkgs = os.path.join(d, "packages")
    os.mkdir(pkgs)
    zip_path = os.path.join(d, "p.zip")
    make_package(zip_path, LAUNCHER)
    return pkgs, zip_path


@case
def publish_refuses_a_package_the_helper_would_not_install():
    # (package entries, or raw bytes; a text the refusal names)
    rows = [
        ({"VEKO-Launcher-1.6.0/VEKO-Launcher.exe": b"MZ", "VEKO-Launcher-1.6.0/lib/a.dll": b"x"},
         b"no VEKO-Launcher.exe at the top of the package"),
        ({"launcher.exe": b"MZ"}, b"no VEKO-Launcher.exe at the top"),
        ({"VEKO-Launcher.exe": b"MZ", "../evil.dll": b"x"}, b"the helper would refuse this package"),
        ({"VEKO-Launcher.exe": b"MZ", "data./x": b"x"}, b"the helper would refuse this package"),
        ({"VEKO-Launcher.exe": b"MZ", "Lib/A": b"1", "lib/a": b"2"}, b"the helper would refuse this package"),
        (b"PK\x03\x04 cut short", b"the helper would refuse this package"),
    ]
    with TempDir() as d:
        pkgs = os.path.join(d, "packages")
        os.mkdir(pkgs)
        zip_path = os.path.join(d, "p.zip")
        for content, message in rows:
            if isinstance(content, bytes):
                with open(zip_path, "wb") as f:
                    f.write(content)
            else:
                make_package(zip_path, content)
            r = tool("publish", zip_path, "--version", "1.6.0", "--dir", pkgs, cwd=d)
            expect_eq(r.returncode, 1, f"{content!r} status")
            assert message in r.stderr, (content, r.stderr)
            expect_eq(os.listdir(pkgs), [], f"{content!r} left in the package folder")
        # A damaged entry (its CRC-32 no longer matches) is found by reading the package to its end.
        make_package(zip_path, {"VEKO-Launcher.exe": b"MZ" * 1000})
        data = bytearray(open(zip_path, "rb").read())
        data[30 + len("VEKO-Launcher.exe") + 4] ^= 0xFF  # inside the deflated data
        open(zip_path, "wb").write(bytes(data))
        r = tool("publish", zip_path, "--version", "1.6.0", "--dir", pkgs)
        expect_eq(r.returncode, 1, "damaged status")
        expect_eq(os.listdir(pkgs), [], "damaged package left in the package folder")


@case
def publish_places_the_whole_file_and_prints_the_next_offer():
    with TempDir() as d:
        pkgs, zip_path = release_folder(d)
        data = open(zip_path, "rb").read()
        r = tool("publish", zip_path, "--version", "1.6.0", "--dir", pkgs)
        expect_eq(r.returncode, 0, "status " + r.stderr.decode())
        digest = hashlib.sha256(data).hexdigest()
        assert f"the next check offers: version 1.6.0, {len(data)} bytes, sha256 {digest}".encode() in r.stdout, r.stdout
        expect_eq(os.listdir(pkgs), ["VEKO-Launcher-1.6.0.zip"], "package folder")
        expect_eq(open(os.path.join(pkgs, "VEKO-Launcher-1.6.0.zip"), "rb").read(), data, "published bytes")
        with serving(pkgs, os.path.join(d, "log")) as port:
            status, body = check(port)
        expect_eq(status, 200, "check status")
        assert f'"version":"1.6.0","sha256":"{digest}"'.encode() in body, body
        assert f'"size":{len(data)},'.encode() in body, body


@case
def publish_keeps_versions_in_order_and_never_replaces_one():
    with TempDir() as d:
        pkgs, zip_path = release_folder(d)
        expect_eq(tool("publish", zip_path, "--version", "1.6.0", "--dir", pkgs).returncode, 0, "first")
        published = open(os.path.join(pkgs, "VEKO-Launcher-1.6.0.zip"), "rb").read()
        make_package(zip_path, dict(LAUNCHER, **{"VEKO-Launcher.exe": b"MZ other"}))
        # (arguments, status, text on standard error or output)
        rows = [
            (["--version", "1.5.9"], 1, b"1.5.9 is lower than 1.6.0, the newest published"),
            (["--version", "1.6.0"], 1, b"1.6.0 is published already"),
            (["--version", "1.06.0"], 1, b"--version needs X.Y.Z"),
            (["--version", "1.6"], 1, b"--version needs X.Y.Z"),
            (["--version", "1.5.9", "--allow-downgrade"], 0, b"the next check offers: version 1.6.0,"),
            (["--version", "1.10.0"], 0, b"the next check offers: version 1.10.0,"),
        ]
        for args, status, text in rows:
            r = tool("publish", zip_path, *args, "--dir", pkgs)
            expect_eq(r.returncode, status, f"{args} status {r.stderr}")
            assert text in r.stdout + r.stderr, (args, r.stdout, r.stderr)
        expect_eq(open(os.path.join(pkgs, "VEKO-Launcher-1.6.0.zip"), "rb").read(), published, "1.6.0 unchanged")
        expect_eq(sorted(os.listdir(pkgs)), ["VEKO-Launcher-1.10.0.zip", "VEKO-Launcher-1.5.9.zip",
                                             "VEKO-Launcher-1.6.0.zip"], "package folder")

        r = tool("withdraw", "1.10.0", "--dir", pkgs)
        expect_eq(r.returncode, 0, "withdraw status")
        assert b"the next check offers: version 1.6.0," in r.stdout, r.stdout
        assert os.path.exists(os.path.join(pkgs, "VEKO-Launcher-1.10.0.zip.withdrawn"))
        r = tool("withdraw", "1.10.0", "--dir", pkgs)
        expect_eq(r.returncode, 1, "second withdraw status")
        assert b"no published package of 1.10.0" in r.stderr, r.stderr


@case
def serve_refuses_a_key_that_others_can_read():
    with TempDir() as d:
        key = os.path.join(d, "update.key")
        shutil.copyfile(harness.dev_key(), key)
        for mode in [0o640, 0o604, 0o644, 0o660]:
            os.chmod(key, mode)
            r = tool("serve", "--key", key, "--packages", d, "--port", "0")
            expect_eq(r.returncode, 1, f"{mode:o} status")
            assert f"readable by group or others (mode {mode:04o}); make it its owner's only: chmod 600".encode() \
                in r.stderr, (mode, r.stderr)
            expect_eq(r.stdout, b"", f"{mode:o} output")


@case
def serve_signs_only_helper_nonces_and_logs_each_request():
    with TempDir() as d:
        pkgs = os.path.join(d, "packages")
        os.mkdir(pkgs)
        make_package(os.path.join(pkgs, "VEKO-Launcher-1.6.0.zip"), LAUNCHER)
        log = os.path.join(d, "log")
        with serving(pkgs, log) as port:
            expect_eq(check(port)[0], 200, "helper nonce")
            # A "|" would let a man in the middle shift the fields of the signed text.
            for nonce in ["0123456789ABCDEF", "0123456789abcde", "0123456789abcdef0", "01234567|9abcdef", "",
                          "0123456789abcdeg"]:
                status, body = check(port, nonce)
                expect_eq(status, 400, f"{nonce!r} status")
                assert b"sig" not in body, body
            urllib.request.urlopen(f"http://127.0.0.1:{port}/update/download?v=1.6.0", timeout=30).read()
            for _ in range(100):  # the line of a streamed reply follows its last byte
                lines = open(log, encoding="ascii").read().splitlines()
                if len(lines) == 8:
                    break
                time.sleep(0.1)
        line = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z 127\.0\.0\.1 (\S+) (\S+) (\d+) (\S+) \d+\.\dms$")
        fields = [line.match(text).groups() for text in lines]
        expect_eq(fields[0], ("POST", "/update/check", "200", "1.6.0"), "check line")
        expect_eq(fields[1], ("POST", "/update/check", "400", "-"), "refused check line")
        expect_eq(fields[-1], ("GET", "/update/download?v=1.6.0", "200", "-"), "download line")


@case
def serve_neither_offers_nor_serves_a_link():
    with TempDir() as d:
        pkgs = os.path.join(d, "packages")
        os.mkdir(pkgs)
        make_package(os.path.join(pkgs, "VEKO-Launcher-1.0.0.zip"), LAUNCHER)
        secret = os.path.join(d, "secret.zip")
        make_package(secret, {"VEKO-Launcher.exe": b"not published"})
        os.symlink(secret, os.path.join(pkgs, "VEKO-Launcher-9.0.0.zip"))
        with serving(pkgs, os.path.join(d, "log")) as port:
            assert b'"version":"1.0.0"' in check(port)[1]
            try:
                urllib.request.urlopen(f"http://127.0.0.1:{port}/update/download?v=9.0.0", timeout=30)
                raise AssertionError("a link was served")
            except urllib.error.HTTPError as e:
                expect_eq(e.code, 404, "link download")


@case
def service_unit_passes_systemd_analyze():
    # Rendered as the build renders it, naming the server built here, which verify looks for.
    if not shutil.which("systemd-analyze"):
        print("SKIP service_unit_passes_systemd_analyze: no systemd-analyze (scripts/install-deps.sh installs it)")
        return
    with open(os.path.join(harness.ARGS.source, "tools", "publish", "veko-update-server.service.in")) as f:
        unit = f.read().replace("@VEKO_SERVER_BINARY@", os.path.abspath(server_exe()))
    assert "@" not in unit.replace("@system-service", "").replace("@privileged", "").replace("@resources", ""), unit
    with TempDir() as d:
        path = os.path.join(d, "veko-update-server.service")
        with open(path, "w") as f:
            f.write(unit)
        r = subprocess.run(["systemd-analyze", "verify", path], capture_output=True, timeout=120)
        text = (r.stdout + r.stderr).decode(errors="replace")
        if r.returncode != 0 and ("chroot" in text or "Failed to connect" in text or "System has not been booted" in text):
            print(f"SKIP service_unit_passes_systemd_analyze: systemd-analyze cannot run here: {text.strip()}")
            return
        # verify reports unknown keys and bad values as warnings and still exits 0.
        expect_eq((r.returncode, text), (0, ""), "systemd-analyze verify")


def raw_request(port, data):
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall(data)
        return s.recv(200)


@case
def serve_refuses_a_large_body_unread():
    # Before, a request announcing 800 MB was read into memory before it was refused.
    with TempDir() as d:
        with serving(d, os.path.join(d, "log")) as port:
            rows = [b"Content-Length: 800000000\r\n", b"Content-Length: 4097\r\n", b"Transfer-Encoding: chunked\r\n"]
            for header in rows:
                reply = raw_request(port, b"POST /update/check HTTP/1.1\r\nHost: x\r\n" + header + b"\r\n" + b"n" * 100)
                assert reply.startswith(b"HTTP/1.1 413 "), (header, reply)
            form = b"nonce=0123456789abcdef&product=VEKO-Launcher&ver=0.0.0"
            reply = raw_request(port, b"POST /update/check HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n"
                                b"Content-Type: application/x-www-form-urlencoded\r\n\r\n%s" % (len(form), form))
            assert reply.startswith(b"HTTP/1.1 200 "), reply


@case
def honest_checks_are_answered_while_slow_clients_hold_connections():
    # Forty clients sending a header byte every second held every thread of the old fixed
    # pool, and honest checks were never answered. scripts/bench-slow-clients.py prints times.
    with TempDir() as d:
        stop = threading.Event()
        with serving(d, os.path.join(d, "log")) as port:
            slow = [socket.create_connection(("127.0.0.1", port)) for _ in range(40)]
            dropped = []

            def trickle():
                while not stop.wait(1):
                    for s in slow:
                        try:
                            s.send(b"X")
                        except OSError as e:
                            dropped.append(e)
            for s in slow:
                s.send(b"POST /update/check HTTP/1.1\r\nX-Slow: ")
            t = threading.Thread(target=trickle)
            t.start()
            try:
                time.sleep(1)
                for _ in range(5):
                    expect_eq(check(port)[0], 200, "honest check")
                expect_eq(dropped, [], "slow clients dropped (they must hold their connections)")
            finally:
                stop.set()
                t.join()
                for s in slow:
                    s.close()


harness.finish()
