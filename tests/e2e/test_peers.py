"""install and check through real network peers: nginx set up from the publisher's template
(TLS with a test certificate authority, packages placed by the update server's publish command
and served by nginx with Range, the check spread over two reference update servers) and tinyproxy reached through the proxy variables.
The host build goes through libcurl, the Windows build under Wine through WinHTTP. Runs in
network and mount namespaces of its own (see peers.py), so the machine's trust store, hosts
file and ports stay untouched."""

import atexit
import contextlib
import http.client
import os
import re
import shutil
import signal
import ssl
import subprocess
import tempfile
import time

import peers

peers.enter_private_network()

import harness  # noqa: E402 - the namespaces come first, then the Wine prefix
from harness import TempDir, case, expect_eq, make_package, read_bytes, read_result, winpath  # noqa: E402

HOST = "updates.veko.test"
STATE = tempfile.mkdtemp(prefix="veko-peers-")
atexit.register(shutil.rmtree, STATE, True)
peers.add_hosts(STATE, [HOST])
AUTHORITY = peers.Authority(STATE, "veko-test-authority")
STRANGER = peers.Authority(STATE, "unknown-authority")
peers.trust_authority(STATE, AUTHORITY.cert)

ARGS = harness.parse_args(private_wine_prefix=True)
TEMPLATE = os.path.join(ARGS.source, "tools", "publish", "nginx.conf.template")

VERSION = "2.3.4"
NETWORK = "error=连不上服务器"

# The helper built with each server configuration, and nginx's plain port for it.
PROGRAMS = {
    "default": (ARGS.exe, harness.SERVER_PORT),  # http://127.0.0.1:18475
    "named": (ARGS.named_exe, 80),                # http://updates.veko.test:80
    "https": (ARGS.https_exe, 80),                # https://updates.veko.test:443
}


def package_files(big):
    # Random bytes do not shrink when zipped, so a cut download stays in flight long enough.
    return {"VEKO-Launcher.exe": b"launcher through peers", "resources/": b"",
            "resources/blob.bin": os.urandom(1_500_000 if big else 20_000)}


def publish(zip_path, files, packages):
    """Publishes the package as a publisher does, with the update server's publish command."""
    make_package(zip_path, files)
    r = subprocess.run([harness.server_exe(), "publish", zip_path, "--version", VERSION, "--dir", packages],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    expect_eq(r.returncode, 0, "publish " + r.stderr.decode(errors="replace"))
    assert f"the next check offers: version {VERSION},".encode() in r.stdout, r.stdout


class Scene:
    """A package folder, two update servers and nginx in front of them, optionally a proxy;
    a launcher folder to install into."""

    def __init__(self, d, program, proxy=None, cert=AUTHORITY, rate="0", big=False, proxy_allow="127.0.0.1"):
        self.d, self.proxy_kind = d, proxy
        self.packages = os.path.join(d, "packages")
        os.makedirs(self.packages)
        self.files = package_files(big)
        publish(os.path.join(d, "release.zip"), self.files, self.packages)
        self.launcher = os.path.join(d, "VEKO", "Launcher")
        self.result = os.path.join(d, "result.txt")
        self.cert, self.rate, self.proxy_allow = cert, rate, proxy_allow
        self.exe, self.http_port = PROGRAMS[program]

    def __enter__(self):
        with contextlib.ExitStack() as started:  # ends what started when a later peer fails
            self.server_ports = started.enter_context(
                peers.update_servers(harness.server_exe(), harness.dev_key(), self.packages, 2))
            cert, key = self.cert.issue(HOST)
            self.nginx = started.enter_context(peers.Nginx(
                TEMPLATE, os.path.join(self.d, "nginx"),
                {"SERVER_NAME": HOST, "CERT": cert, "CERT_KEY": key, "PACKAGES_DIR": self.packages,
                 "PACKAGE_RATE": self.rate},
                self.server_ports, self.http_port, 443))
            self.proxy = None
            if self.proxy_kind in ("http", "https"):
                self.proxy = started.enter_context(
                    peers.Tinyproxy(os.path.join(self.d, "proxy"), allow=self.proxy_allow))
            self.peers = started.pop_all()
        return self

    def __exit__(self, *exc):
        self.peers.close()

    def env(self):
        """The proxy variables: lower case for plain HTTP, upper case for HTTPS, as users set them."""
        if self.proxy_kind == "http":
            return {"http_proxy": f"http://127.0.0.1:{self.proxy.port}"}
        if self.proxy_kind == "https":
            return {"HTTPS_PROXY": f"127.0.0.1:{self.proxy.port}"}
        if self.proxy_kind == "closed":  # nothing listens there
            return {"HTTP_PROXY": f"http://127.0.0.1:{peers.free_port()}",
                    "HTTPS_PROXY": f"http://127.0.0.1:{peers.free_port()}"}
        return {}

    def install_args(self):
        return ["install", "-dir", winpath(self.launcher), "-apps", winpath(os.path.join(self.d, "Apps")),
                "-status", winpath(self.result)]

    def run(self, args):
        return harness.run_helper(args, env=self.env(), exe=self.exe, timeout=300)

    def start(self, args):
        env = dict(os.environ, **self.env())
        return subprocess.Popen(harness.helper_command(args, self.exe), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)

    def expect_installed(self, r):
        expect_eq(read_result(self.result), ["ok=1"], "result " + r.stdout.decode(errors="replace"))
        for name, data in self.files.items():
            if not name.endswith("/"):
                expect_eq(read_bytes(os.path.join(self.launcher, *name.split("/"))), data, name)
        expect_eq(os.path.exists(os.path.join(self.launcher, ".setup-tmp")), False, "temporary folder left")

    def expect_network_and_nothing_written(self, r):
        lines = read_result(self.result)
        expect_eq(lines[0], "code=network", "code " + repr(lines))
        assert lines[1].startswith(NETWORK), lines
        expect_eq(r.status, 1, "status")
        expect_eq(os.path.exists(self.launcher), False, "launcher folder made")

    def log(self, method, path):
        """nginx's access log lines of one kind of request, as dicts of status, range and upstream."""
        out = []
        for line in self.nginx.access_log():
            m = re.search(r'"(\S+) (\S+) HTTP/[\d.]+" (\d+) (\d+) range="([^"]*)" upstream=(\S+)', line)
            # WinHTTP under Wine names the whole address in the request line, also in a tunnel.
            target = re.sub(r"^https?://[^/]+", "", m.group(2)) if m else ""
            if m and m.group(1) == method and target.startswith(path):
                out.append({"status": int(m.group(3)), "range": m.group(5), "upstream": m.group(6)})
        return out

    def expect_served_by_layout(self):
        """The check answered by an update server behind nginx, the package by nginx itself."""
        checks = self.log("POST", "/update/check")
        assert checks and all(c["status"] == 200 for c in checks), self.nginx.access_log()
        assert all(c["upstream"] in {f"127.0.0.1:{p}" for p in self.server_ports} for c in checks), checks
        downloads = self.log("GET", "/update/download?v=" + VERSION)
        assert downloads and all(x["upstream"] == "-" for x in downloads), downloads
        if self.proxy:
            assert HOST in self.proxy.log_text(), "the proxy saw no request for " + HOST


# Every way through the peers that a real user meets: program (built-in address), proxy.
ROUTES = [
    ("http_by_address_to_nginx", "default", None),
    ("http_by_name_through_proxy", "named", "http"),
    ("https_direct", "https", None),
    ("https_through_proxy_tunnel", "https", "https"),
]


def install_through(program, proxy):
    def test():
        with TempDir() as d, Scene(d, program, proxy) as s:
            r = s.run(s.install_args())
            s.expect_installed(r)
            s.expect_served_by_layout()
    return test




def wait_for_part_file(s, p, least):
    """Waits until the download's side file holds at least `least` bytes."""
    part = os.path.join(s.launcher, ".setup-tmp", "pkg.zip.part")
    deadline = time.time() + 120
    while time.time() < deadline:
        if p.poll() is not None:
            raise AssertionError("helper ended before the cut: " + p.stdout.read().decode(errors="replace"))
        if os.path.exists(part) and os.path.getsize(part) >= least:
            return
        time.sleep(0.05)
    raise AssertionError("download never started")


def cut_nginx_worker(s):
    for pid in s.nginx.worker_pids():
        os.kill(pid, signal.SIGKILL)  # the master starts new workers


def restart_proxy(s):
    s.proxy.kill()
    s.proxy.start()


# A download cut in the middle resumes with Range from what the side file holds. nginx's rate
# limit keeps the download in flight until the cut.
CUTS = [
    ("resume_after_nginx_worker_dies", "https", None, cut_nginx_worker),
    ("resume_after_proxy_restarts", "named", "http", restart_proxy),
    ("resume_after_proxy_tunnel_restarts", "https", "https", restart_proxy),
]


def resume_after(program, proxy, cut):
    def test():
        with TempDir() as d, Scene(d, program, proxy, rate="300k", big=True) as s:
            p = s.start(s.install_args())
            try:
                wait_for_part_file(s, p, 100_000)
                cut(s)
                out = p.communicate(timeout=300)[0]
            finally:
                if p.poll() is None:
                    p.kill()
                    p.wait()
            s.expect_installed(harness.Run(p.returncode, out, b""))
            downloads = s.log("GET", "/update/download?v=" + VERSION)
            resumed = [x for x in downloads if x["status"] == 206 and re.fullmatch(r"bytes=[1-9]\d*-", x["range"])]
            # The request that was cut may be missing from the log: a worker that dies writes nothing.
            assert resumed, s.nginx.access_log()
    return test


# Refusals end the install before anything is written, with the code for the network.
REFUSALS = [
    ("certificate_from_unknown_authority", "https", None, {"cert": STRANGER}),
    ("proxy_refuses_client", "named", "http", {"proxy_allow": "10.255.255.1"}),
    ("proxy_refuses_tunnel_client", "https", "https", {"proxy_allow": "10.255.255.1"}),
    ("proxy_port_closed", "https", "closed", {}),
]


def refused(program, proxy, options):
    def test():
        with TempDir() as d, Scene(d, program, proxy, **options) as s:
            s.expect_network_and_nothing_written(s.run(s.install_args()))
            r = s.run(["check", "-status", winpath(s.result)])
            lines = read_result(s.result)
            expect_eq(lines[0], "code=network", "check " + repr(lines))
            expect_eq(r.status, 1, "check status")
            expect_eq(s.log("GET", "/update/download"), [], "downloads")
    return test


def named(fn, name):
    fn.__name__ = name
    return fn


for name, program, proxy in ROUTES:
    case(named(install_through(program, proxy), "install_" + name))
for name, program, proxy, cut in CUTS:
    case(named(resume_after(program, proxy, cut), name))
for name, program, proxy, options in REFUSALS:
    case(named(refused(program, proxy, options), name + "_is_network"))


@case
def check_spreads_over_update_servers():
    with TempDir() as d, Scene(d, "https") as s:
        for _ in range(2):
            r = s.run(["check", "-status", winpath(s.result)])
            expect_eq(read_result(s.result)[0], "version=" + VERSION, "check " + r.stdout.decode(errors="replace"))
        expect_eq(sorted(c["upstream"] for c in s.log("POST", "/update/check")),
                  sorted(f"127.0.0.1:{p}" for p in s.server_ports), "update servers asked")


# What the publisher's layout answers besides the helper's own requests, over TLS: Range and
# caching headers on packages, no caching of checks, nothing else served.
LAYOUT_REQUESTS = [
    # method, path, request headers, status, response headers that must be present
    ("GET", "/update/download?v=" + VERSION, {"Range": "bytes=10-"}, 206,
     {"Cache-Control": "public, max-age=31536000, immutable", "Content-Range": "bytes 10-{last}/{size}"}),
    ("GET", "/update/download?v=" + VERSION, {"Range": "bytes={size}-"}, 416, {}),
    ("GET", "/update/download?v=9.9.9", {}, 404, {}),
    ("GET", "/update/download?v=../packages/VEKO-Launcher-" + VERSION, {}, 404, {}),
    ("POST", "/update/check", {"Content-Type": "application/x-www-form-urlencoded"}, 200,
     {"Cache-Control": "no-store"}),
    ("GET", "/update/check", {}, 403, {}),
    ("GET", "/packages/VEKO-Launcher-" + VERSION + ".zip", {}, 404, {}),
]


@case
def layout_answers_range_and_caching_headers():
    with TempDir() as d, Scene(d, "https") as s:
        size = os.path.getsize(os.path.join(s.packages, f"VEKO-Launcher-{VERSION}.zip"))
        fill = {"size": size, "last": size - 1}
        for method, path, headers, status, want in LAYOUT_REQUESTS:
            c = http.client.HTTPSConnection(HOST, 443, context=ssl.create_default_context(cafile=AUTHORITY.cert))
            body = "nonce=0123456789abcdef&product=VEKO-Launcher&ver=0.0.0" if method == "POST" else None
            c.request(method, path, body=body, headers={k: v.format(**fill) for k, v in headers.items()})
            r = c.getresponse()
            r.read()
            expect_eq(r.status, status, f"{method} {path}")
            for name, value in want.items():
                expect_eq(r.getheader(name), value.format(**fill), f"{method} {path} {name}")
            c.close()


harness.finish()
