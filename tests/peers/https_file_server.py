#!/usr/bin/env python3
"""HTTPS file server with fault injection, for tests run inside tests/support/sandbox.

Serves the files below --root by URL path (GET and HEAD, "Range: bytes=a-b" and
"bytes=a-" with 206 and Content-Range, 416 when unsatisfiable), with
Content-Length, Last-Modified (the file's mtime) and Accept-Ranges. A POST to
any path answers 200 with the request body echoed back. Every answer closes its
connection. The server ends with SIGTERM, or by itself when the process
that started it is gone.

Flags:
  --root DIR        folder whose files are served (required)
  --bind ADDR       default 127.0.0.1          --port N   default 443 (0: any free port)
  --cert PEM --key KEY   default $VYX_TEST_CA_DIR/server.pem and server.key
  --log FILE        one JSON line per request: method, path, range, headers,
                    status, body (POST, first 64 KiB); written before the answer
                    leaves, so a client that has its answer finds the line
  --ready FILE      written with the port number once the server listens
  --control FILE    JSON object of fault settings (below); re-read whenever the
                    file changes, which also restarts every countdown
  --set KEY=JSON    a fault setting given on the command line (repeatable)

Fault settings (counts: the next N file requests; -1 means every one):
  "not_found": N          answer 404
  "server_error": N       answer 500 that still carries all download headers
  "no_accept_ranges": true   send no Accept-Ranges and ignore Range (200, whole file)
  "accept_ranges": TEXT   Accept-Ranges value (default "bytes")
  "full_on_range": N      answer a ranged request with 200 and the whole file
  "change_after": N       after N file requests, serve "<file>.next" in place of
                          "<file>" (other bytes, its own Last-Modified)
  "stall": {"count": N, "after": B, "seconds": S}
                          send B body bytes, then hang S seconds and close
  "cut": {"count": N, "after": B}
                          send B body bytes, then close (the length promised more)
  "overrun": N            a ranged answer's Content-Length and body carry 16 bytes
                          more than its Content-Range names
  "rate": BYTES_PER_S     per-connection send rate limit
"""
import argparse
import email.utils
import http.server
import json
import os
import re
import socketserver
import ssl
import sys
import threading
import time

from fault_engine import FaultEngine

CHUNK = 256 * 1024


def _file_countdowns(settings):
    left = {}
    for key in ("not_found", "server_error", "full_on_range", "overrun"):
        left[key] = int(settings.get(key, 0))
    for key in ("stall", "cut"):
        left[key] = int(settings.get(key, {}).get("count", 0)) if key in settings else 0
    return left


class Faults(FaultEngine):
    """Fault settings and their countdowns; reloaded when the control file changes."""

    def __init__(self, control, initial):
        self.file_requests = 0
        super().__init__(control, "https_file_server", _file_countdowns, initial)
        self.reload(force=True)

    def on_reload(self):
        self.file_requests = 0


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "peer"
    sys_version = ""

    def log_message(self, fmt, *args):  # quiet: the JSON log is the record
        pass

    def record(self, status, rng=None, body=None):
        if not self.server.log_path:
            return
        entry = {
            "method": self.command,
            "path": self.path,
            "range": rng,
            "headers": {k: v for k, v in self.headers.items()},
            "status": status,
        }
        if body is not None:
            entry["body"] = body[:65536].decode("utf-8", "replace")
        line = json.dumps(entry) + "\n"
        with self.server.log_lock:
            with open(self.server.log_path, "a") as f:
                f.write(line)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        self.record(200, body=body)
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True

    def do_HEAD(self):
        self.serve(head=True)

    def do_GET(self):
        self.serve(head=False)

    def simple(self, status, extra=None, body=b""):
        self.send_response(status)
        for k, v in (extra or {}).items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)
        self.close_connection = True

    def serve(self, head):
        faults = self.server.faults
        path = self.path.split("?", 1)[0].split("#", 1)[0]
        rel = os.path.normpath(path.lstrip("/"))
        rng = self.headers.get("Range")
        if rel.startswith("..") or os.path.isabs(rel):
            self.record(404, rng)
            self.simple(404)
            return
        with faults.lock:
            faults.reload()
            faults.file_requests += 1
            change_after = faults.get("change_after")
            swapped = change_after is not None and faults.file_requests > int(change_after)
            not_found = faults.take("not_found")
            server_error = faults.take("server_error")
            no_ranges = bool(faults.get("no_accept_ranges", False))
            accept = faults.get("accept_ranges", "bytes")
            full_on_range = rng is not None and not no_ranges and faults.take("full_on_range")
            overrun = rng is not None and faults.take("overrun")
            stall = faults.get("stall") if faults.take("stall") else None
            cut = faults.get("cut") if faults.take("cut") else None
            rate = faults.get("rate")
        file_path = os.path.join(self.server.root, rel)
        if swapped and os.path.isfile(file_path + ".next"):
            file_path += ".next"
        if not_found or not os.path.isfile(file_path):
            self.record(404, rng)
            self.simple(404, body=b"not found")
            return
        st = os.stat(file_path)
        size = st.st_size
        headers = {"Last-Modified": email.utils.formatdate(st.st_mtime, usegmt=True),
                   "Content-Type": "application/octet-stream"}
        if not no_ranges:
            headers["Accept-Ranges"] = accept
        if server_error:
            page = b"<html>server error</html>"
            self.record(500, rng)
            self.send_response(500)
            for k, v in headers.items():
                self.send_header(k, v)
            self.send_header("Content-Length", str(len(page)))
            self.send_header("Connection", "close")
            self.end_headers()
            if not head:
                self.wfile.write(page)
            self.close_connection = True
            return

        start, end, status = 0, size - 1, 200
        if rng is not None and not no_ranges and not full_on_range:
            m = re.fullmatch(r"\s*bytes\s*=\s*(\d+)\s*-\s*(\d*)\s*", rng)
            if not m or int(m.group(1)) >= size or (m.group(2) and int(m.group(2)) < int(m.group(1))):
                self.record(416, rng)
                self.simple(416, {"Content-Range": "bytes */%d" % size})
                return
            start = int(m.group(1))
            end = min(int(m.group(2)), size - 1) if m.group(2) else size - 1
            status = 206
            headers["Content-Range"] = "bytes %d-%d/%d" % (start, end, size)
        length = max(0, end - start + 1)
        self.record(status, rng)
        self.send_response(status)
        for k, v in headers.items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(length + (16 if overrun else 0)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        sent = 0
        if head:
            return
        limit = length
        if stall is not None:
            limit = min(limit, int(stall.get("after", 0)))
        if cut is not None:
            limit = min(limit, int(cut.get("after", 0)))
        try:
            with open(file_path, "rb") as f:
                f.seek(start)
                began = time.monotonic()
                while sent < limit:
                    data = f.read(min(CHUNK, limit - sent))
                    if not data:
                        break
                    self.wfile.write(data)
                    sent += len(data)
                    if rate:
                        ahead = sent / float(rate) - (time.monotonic() - began)
                        if ahead > 0:
                            time.sleep(ahead)
                if overrun and sent == length:
                    self.wfile.write(b"\0" * 16)
            self.wfile.flush()
            if stall is not None:
                deadline = time.monotonic() + float(stall.get("seconds", 30))
                while time.monotonic() < deadline and not self.server.stopping:
                    time.sleep(0.05)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 128

    def __init__(self, address, context, **kw):
        super().__init__(address, Handler)
        self.context = context
        self.stopping = False
        self.log_lock = threading.Lock()
        for k, v in kw.items():
            setattr(self, k, v)

    def get_request(self):
        sock, addr = self.socket.accept()
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), addr

    def finish_request(self, request, client_address):
        try:
            request.do_handshake()
        except (ssl.SSLError, OSError):
            return
        super().finish_request(request, client_address)


def main():
    ca_dir = os.environ.get("VYX_TEST_CA_DIR", "")
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--root", required=True)
    p.add_argument("--bind", default="127.0.0.1")
    p.add_argument("--port", type=int, default=443)
    p.add_argument("--cert", default=os.path.join(ca_dir, "server.pem"))
    p.add_argument("--key", default=os.path.join(ca_dir, "server.key"))
    p.add_argument("--log")
    p.add_argument("--ready")
    p.add_argument("--control")
    p.add_argument("--set", action="append", default=[])
    a = p.parse_args()
    initial = {}
    for item in a.set:
        key, _, value = item.partition("=")
        initial[key] = json.loads(value)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(a.cert, a.key)
    server = Server((a.bind, a.port), context, root=os.path.abspath(a.root), log_path=a.log,
                    faults=Faults(a.control, initial))
    port = server.server_address[1]
    # A test that crashed never stops its server: leave with the parent.
    parent = os.getppid()

    def watch_parent():
        while os.getppid() == parent:
            time.sleep(0.5)
        os._exit(0)

    threading.Thread(target=watch_parent, daemon=True).start()
    if a.ready:
        tmp = a.ready + ".tmp"
        with open(tmp, "w") as f:
            f.write("%d\n" % port)
        os.replace(tmp, a.ready)
    try:
        server.serve_forever(poll_interval=0.1)
    except KeyboardInterrupt:
        pass
    finally:
        server.stopping = True


if __name__ == "__main__":
    import signal
    signal.signal(signal.SIGTERM, lambda *_: (_ for _ in ()).throw(KeyboardInterrupt()))
    main()
