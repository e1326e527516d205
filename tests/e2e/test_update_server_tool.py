"""The reference update server's own commands as a publisher uses them: help, a new key pair
with the server.json to build in, the server.json of an existing key, and the refusals that
keep a key from being lost or a broken address from being built in."""

import os
import stat
import subprocess

import harness
from harness import TempDir, case, expect_eq, server_exe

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
        (["publish"], 2, b"", b"usage:"),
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


harness.finish()
