"""An HTTP relay in front of the reference update server that slows package downloads down, can
hold them still, and can hide their length: what a slow or odd link looks like to the helper,
so that tests see its progress reports as a person on such a link would."""

import http.client
import http.server
import socket
import threading
import time


class _RelayServer(http.server.ThreadingHTTPServer):
    """Binds the way the update server does (SO_REUSEPORT as well as SO_REUSEADDR): the
    connections a just-stopped update server closed first linger in TIME_WAIT on the same
    port, and Linux lets a new socket share the port with them only when it sets the option
    they were made with."""

    def server_bind(self):
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
        super().server_bind()


class SlowRelay:
    """Listens on 127.0.0.1:port and passes requests to the server on upstream_port. Download
    bodies go out at about rate bytes per second in blocks of block bytes; pause() holds them
    until resume(). The update check is answered check_delay seconds late. With hide_length
    the download answers carry no Content-Length: their bodies go out in chunked encoding (a
    body that ended with the connection would leave this port waiting out TIME_WAIT, which
    keeps the next server off it)."""

    def __init__(self, port, upstream_port, rate=1 << 20, block=65536, hide_length=False, check_delay=0.5):
        self.upstream_port, self.rate, self.block, self.hide_length = upstream_port, rate, block, hide_length
        self.check_delay = check_delay
        self._go = threading.Event()
        self._go.set()
        relay = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_POST(self):
                relay._forward(self, "POST")

            def do_GET(self):
                relay._forward(self, "GET")

        self._server = _RelayServer(("127.0.0.1", port), Handler)
        self._server.daemon_threads = True
        self._server.handle_error = lambda *args: None  # a client that went away mid-download
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._go.set()
        self._server.shutdown()
        self._server.server_close()

    def pause(self):
        self._go.clear()

    def resume(self):
        self._go.set()

    def _forward(self, handler, method):
        body = None
        if method == "POST":
            body = handler.rfile.read(int(handler.headers.get("Content-Length", "0")))
        headers = {k: v for k, v in handler.headers.items() if k.lower() in ("content-type", "range")}
        up = http.client.HTTPConnection("127.0.0.1", self.upstream_port, timeout=60)
        up.request(method, handler.path, body=body, headers=headers)
        reply = up.getresponse()
        download = handler.path.startswith("/update/download")
        if not download:
            time.sleep(self.check_delay)
        handler.send_response(reply.status)
        for k, v in reply.getheaders():
            if k.lower() in ("connection", "keep-alive", "transfer-encoding"):
                continue
            if k.lower() == "content-length" and download and self.hide_length:
                continue
            handler.send_header(k, v)
        chunked = download and self.hide_length
        if chunked:
            handler.send_header("Transfer-Encoding", "chunked")
        handler.end_headers()
        # The whole body is taken from the server first: a server that has to wait for a held
        # download would end the connection on its own write time limit.
        body = reply.read()
        up.close()
        step = self.block if download else len(body) or 1
        for start in range(0, len(body), step):
            chunk = body[start:start + step]
            if download:
                self._go.wait()
                time.sleep(len(chunk) / self.rate)
            handler.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk) if chunked else chunk)
            handler.wfile.flush()
        if chunked:
            handler.wfile.write(b"0\r\n\r\n")
            handler.wfile.flush()
