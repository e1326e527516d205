"""Real network peers for whole-program runs, started by the test on loopback: nginx (from the
publisher's template in tools/publish), tinyproxy, several reference update servers, and a
test certificate authority that only the test's own mount namespace trusts.

Nothing here changes the machine: `enter_private_network` runs the calling script again in new
mount and network namespaces, where /etc/hosts and /etc/ssl/certs are bind-mounted copies and
loopback is the test's alone (so fixed ports such as 80, 443 and 18475 are free there)."""

import contextlib
import os
import re
import shutil
import socket
import subprocess
import sys
import time

_INSIDE = "VEKO_PEERS_NAMESPACE"
SKIPPED = 77  # the exit status ctest counts as a skipped test


def enter_private_network():
    """Runs this script again inside new mount and network namespaces, once; returns inside
    them with loopback up. Needs root (or user namespaces) and unshare(1)."""
    if os.environ.get(_INSIDE) != "1":
        # Without private mounts the test's bind mounts over the certificate store and the
        # hosts file would reach the whole machine: in a chroot, whose root is no mount point,
        # or without the right to make namespaces, the run is skipped (SKIP_RETURN_CODE).
        probe = subprocess.run(["unshare", "--mount", "--net", "--propagation", "private", "--", "true"],
                               capture_output=True, text=True)
        if probe.returncode != 0:
            print("SKIP: no private mount and network namespaces here: " + probe.stderr.strip())
            sys.exit(SKIPPED)
        env = dict(os.environ, **{_INSIDE: "1"})
        argv = ["unshare", "--mount", "--net", "--propagation", "private", "--",
                sys.executable] + sys.argv
        sys.stdout.flush()
        os.execvpe("unshare", argv, env)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)


def _bind_over(copy, target):
    subprocess.run(["mount", "--bind", copy, target], check=True)


def add_hosts(state_dir, names):
    """Makes each name resolve to 127.0.0.1 inside the namespace."""
    path = os.path.join(state_dir, "hosts")
    with open("/etc/hosts", "rb") as f:
        text = f.read()
    with open(path, "wb") as f:
        f.write(text + b"\n" + b"".join(b"127.0.0.1 " + n.encode() + b"\n" for n in names))
    _bind_over(path, "/etc/hosts")


def trust_authority(state_dir, ca_cert):
    """Adds ca_cert to the system certificate store as seen inside the namespace: a copy of
    /etc/ssl/certs with the authority appended to its bundle and linked under its hash, the
    places both libcurl (OpenSSL) and Wine's crypt32 read."""
    copy = os.path.join(state_dir, "certs")
    shutil.copytree("/etc/ssl/certs", copy, symlinks=True)
    pem = open(ca_cert, "rb").read()
    with open(os.path.join(copy, "ca-certificates.crt"), "ab") as f:
        f.write(b"\n" + pem)
    shutil.copy(ca_cert, os.path.join(copy, "veko-test-authority.pem"))
    h = subprocess.run(["openssl", "x509", "-noout", "-subject_hash", "-in", ca_cert],
                       capture_output=True, check=True, text=True).stdout.strip()
    os.symlink("veko-test-authority.pem", os.path.join(copy, h + ".0"))
    _bind_over(copy, "/etc/ssl/certs")


def _openssl(*args):
    subprocess.run(["openssl"] + list(args), stdin=subprocess.DEVNULL, capture_output=True, check=True)


class Authority:
    """A certificate authority made for one test run: a key and a self-signed certificate."""

    def __init__(self, folder, name):
        self.dir = folder
        self.key = os.path.join(folder, name + ".key")
        self.cert = os.path.join(folder, name + ".pem")
        _openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                 "-keyout", self.key, "-out", self.cert, "-days", "2", "-subj", "/CN=" + name,
                 "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign")

    def issue(self, host):
        """A server certificate and key for host (and 127.0.0.1), signed by this authority;
        returns (certificate, key) paths."""
        base = os.path.join(self.dir, host + "." + os.path.basename(self.cert)[:-4])
        key, csr, cert, ext = base + ".key", base + ".csr", base + ".crt", base + ".ext"
        with open(ext, "w") as f:
            f.write(f"subjectAltName=DNS:{host},IP:127.0.0.1\n"
                    "basicConstraints=critical,CA:FALSE\n"
                    "keyUsage=critical,digitalSignature,keyEncipherment\n"
                    "extendedKeyUsage=serverAuth\n")
        _openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                 "-keyout", key, "-out", csr, "-subj", "/CN=" + host)
        _openssl("x509", "-req", "-in", csr, "-CA", self.cert, "-CAkey", self.key, "-CAcreateserial",
                 "-days", "2", "-sha256", "-extfile", ext, "-out", cert)
        return cert, key


def wait_for_port(port, proc, what, host="127.0.0.1", timeout=30):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if proc.poll() is not None:
            raise RuntimeError(f"{what} ended with status {proc.returncode}")
        with socket.socket() as s:
            if s.connect_ex((host, port)) == 0:
                return
        time.sleep(0.05)
    raise RuntimeError(f"{what} does not listen on {port}")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _end(p):
    if p.poll() is None:
        p.terminate()
        try:
            p.wait(timeout=10)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


@contextlib.contextmanager
def update_servers(server_exe, key, packages_dir, count):
    """`count` reference update servers on free loopback ports; yields their ports."""
    procs, ports = [], []
    try:
        for _ in range(count):
            p = subprocess.Popen([server_exe, "serve", "--key", key, "--packages", packages_dir,
                                  "--port", "0", "--host", "127.0.0.1"],
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            procs.append(p)
            line = p.stdout.readline().decode(errors="replace")
            if not line.startswith("listening on "):
                raise RuntimeError("update server did not start: " + line)
            ports.append(int(line.split()[2]))
        yield ports
    finally:
        for p in procs:
            _end(p)


def render_nginx_conf(template, values):
    """The template with every @NAME@ replaced; fails when one is left."""
    text = open(template).read()
    for name, value in values.items():
        text = text.replace("@" + name + "@", str(value))
    body = "\n".join(line for line in text.splitlines() if not line.lstrip().startswith("#"))
    left = sorted(set(re.findall(r"@[A-Z_]+@", body)))
    if left:
        raise ValueError("template values missing: " + " ".join(left))
    return text


class Nginx:
    """nginx run in the foreground from a rendered template, in a state folder of its own."""

    def __init__(self, template, state_dir, values, check_ports, http_port, https_port=None):
        self.state = state_dir
        os.makedirs(state_dir, exist_ok=True)
        self.http_port, self.https_port = http_port, https_port
        full = dict(values, STATE_DIR=state_dir, HTTP_PORT=http_port,
                    HTTPS_PORT=https_port or free_port(),
                    CHECK_SERVERS=" ".join(f"server 127.0.0.1:{p};" for p in check_ports))
        full.setdefault("USER", "root")
        full.setdefault("PACKAGE_RATE", "0")
        self.conf = os.path.join(state_dir, "nginx.conf")
        with open(self.conf, "w") as f:
            f.write(render_nginx_conf(template, full))
        self.proc = None

    def start(self):
        self.proc = subprocess.Popen(["nginx", "-e", os.path.join(self.state, "error.log"), "-c", self.conf,
                                      "-g", "daemon off;"],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for_port(self.http_port, self.proc, "nginx")
        return self

    def stop(self):
        if self.proc:
            _end(self.proc)
            self.proc = None

    def worker_pids(self):
        """The worker processes (children of the master)."""
        out = subprocess.run(["ps", "-o", "pid=", "--ppid", str(self.proc.pid)], capture_output=True, text=True)
        return [int(x) for x in out.stdout.split()]

    def access_log(self):
        path = os.path.join(self.state, "access.log")
        return open(path, encoding="utf-8", errors="replace").read().splitlines() if os.path.exists(path) else []

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


class Tinyproxy:
    """tinyproxy in the foreground with a configuration of the test's own. `allow` is the
    client address it serves; any other client is refused."""

    def __init__(self, state_dir, port=None, allow="127.0.0.1"):
        os.makedirs(state_dir, exist_ok=True)
        self.port = port or free_port()
        self.log = os.path.join(state_dir, "tinyproxy.log")
        self.conf = os.path.join(state_dir, "tinyproxy.conf")
        with open(self.conf, "w") as f:
            f.write(f"Port {self.port}\nListen 127.0.0.1\nTimeout 60\nMaxClients 20\n"
                    f"Allow {allow}\nLogFile \"{self.log}\"\nLogLevel Info\nDisableViaHeader Yes\n")
        self.proc = None

    def start(self):
        self.proc = subprocess.Popen(["tinyproxy", "-d", "-c", self.conf], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for_port(self.port, self.proc, "tinyproxy")
        return self

    def stop(self):
        if self.proc:
            _end(self.proc)
            self.proc = None

    def kill(self):
        """Ends the proxy at once, cutting every connection through it."""
        self.proc.kill()
        self.proc.wait()
        self.proc = None

    def log_text(self):
        return open(self.log, encoding="utf-8", errors="replace").read() if os.path.exists(self.log) else ""

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

