#!/usr/bin/env python3
"""Fake content web service and country-code service, for tests run inside
tests/support/sandbox (HTTPS on 127.0.0.1, the sandbox's test CA).

Routes (served on every --port):
  POST /developer/api-token-auth/      form body "Token=<access token>"; 200 {"token": "jwt-N"}
                                       for one of the --access-token values, 401 otherwise
  GET  /developer/lumo/v1/profiles/?k=v&...   profiles of the catalogue whose fields equal every
                                       query value (key "category__id__exact" compares the
                                       category), in pages of --page-size:
                                       {"count", "next", "previous", "results"}; "page=N" picks a page
  GET  /developer/lumo/v1/profiles/<id>/      one profile (404 when unknown)
  GET  /developer/lumo/v1/dependencies/<id>/  the dependency list <id> of the catalogue, one page
  GET  /api/v1/app/getcountrycode      body "country_body" of the settings (text/plain)
  GET  /files/<name>                   (also HEAD) a package file below --files, with
                                       "Range: bytes=a-b" / "bytes=a-" (206, Content-Range),
                                       Accept-Ranges and Last-Modified; no token needed
Profile and dependency GETs need "authorization: JWT <a token this server handed out>"
(401 otherwise). In the catalogue, the text "{base}" becomes https://<Host header>.

Flags:
  --catalogue FILE     JSON {"profiles": [...], "dependencies": {"<id>": [...]}} (required)
  --categories FILE    the category list (default: categorylist.ini beside the catalogue, when
                       there); a "category" of the catalogue given as a name is served as that
                       name's "id" there, so the ids agree with the categorylist.ini that the
                       set-up installs from the same file. An unknown name stops the server.
  --port N             repeatable (default 443)          --bind ADDR  default 127.0.0.1
  --plain-port N       also serve the same routes over plain HTTP on N (repeatable)
  --cert PEM --key KEY default $VYX_TEST_CA_DIR/server.pem and server.key
  --access-token T     an accepted access token (repeatable)
  --files DIR          folder of the package files served under /files/ (catalogue rows name
                       them as "{base}/files/<name>")
  --page-size N        profiles per page (default 2)
  --log FILE           one JSON line per request: time (monotonic s), port, method, path,
                       headers, body, status
  --ready FILE         written once every port listens
  --control FILE       JSON object of settings, re-read when the file changes (which also
                       restarts every fault countdown)

Settings:
  "country_body": TEXT, "country_status": N     answer of the country-code route
  "series": {"model": M, "count": N}   N more profiles of model M (ids 1000.., versions
                                       "1.0.0".."1.0.<N-1>", the newest last); with
                                       "versions": [V...] instead of "count", one profile per
                                       version, in that order; "category": C (default 1)
  "endless_pages": {"delay": S}        every list page answers after S seconds (default 0),
                                       counts at least one profile and names a next page,
                                       however far the list is read
  "next_base": URL     the "next" links name this scheme and host instead of the request's
  "answer_parameters": {"Q": "A"}   a profile list asked for parameters Q is answered as one
                                       asked for A (a service that names another device)
  "faults": {ROUTE: {"mode": M, "count": N, "page": P}}
      ROUTE: token, list, profile, dependencies, country, files (only "trickle"). count: the next N requests of
      the route (-1 every one, default -1); page: only list requests for that page;
      skip: the first K requests of the route (since the settings were read) pass.
      M: "500" (status 500, JSON body), "401", "malformed" (200, JSON type, broken JSON),
         "nested" (200, arrays 200,000 deep), "wrong_types" (200, a page and a profile in
         one whose fields have the wrong JSON types),
         "wrong_type" (200, text/html), "stall" (headers never sent; hangs 5 s),
         "reset" (200, JSON type, the length of a whole profile, half of it sent, then
         the connection reset), "body" (200, JSON type, the fault's "body": an object or
         array as JSON, a text as it is; with "charset" C, encoded in C and declared so;
         with "content_type" T, sent as type T, none where T is ""),
         "empty_body" (200, JSON type, no body; with "blanks": TEXT, the body is that white space),
         "trickle" (the route's own answer, chunked, after its headers one byte of white
         space every "interval" seconds (default 0.5) for "seconds" seconds (default 60);
         on the files route the file's bytes come one at a time instead, for "seconds",
         then the rest),
         "empty" (a page with count 0 and no profiles), "token_number" (token as a number),
         "loop" (the page's next names the page itself), "cycle" (the last page's next
         names the first page), "redirect" (status "status" of the fault, default 302,
         Location: the same path and query at "redirect_base"; a request that arrives
         at that host is served as usual and logged, so a followed redirect shows).
  "redirect_base": URL  where "redirect" points (default https://elsewhere.vyxpulse.test)
The server ends with SIGTERM, or by itself when the process that started it is gone.
"""
import argparse
import email.utils
import http.server
import json
import os
import re
import socket
import socketserver
import ssl
import struct
import sys
import threading
import time
import urllib.parse

from fault_engine import FaultEngine


def read_categories(path):
    """Section name -> "id" of a category list (one section per category)."""
    ids = {}
    if not path or not os.path.exists(path):
        return ids
    section = None
    with open(path, encoding="utf-8-sig") as f:
        for raw in f:
            line = raw.strip()
            if not line or line[0] in ";#":
                continue
            if line.startswith("[") and line.endswith("]"):
                section = line[1:-1].strip()
            elif section is not None and "=" in line:
                key, value = (part.strip() for part in line.split("=", 1))
                if key.lower() == "id":
                    ids[section] = int(value)
    return ids


def resolve_categories(catalogue, ids):
    """Replaces category names in profiles and dependency rows by their ids."""
    rows = list(catalogue.get("profiles", []))
    for items in catalogue.get("dependencies", {}).values():
        rows.extend(items)
    for row in rows:
        category = row.get("category")
        if isinstance(category, str):
            if category not in ids:
                sys.exit("content_service: category %r is not in the category list" % category)
            row["category"] = ids[category]


class State:
    def __init__(self, args):
        self.args = args
        with open(args.catalogue) as f:
            self.catalogue = json.load(f)
        resolve_categories(self.catalogue, read_categories(args.categories))
        self.lock = threading.Lock()
        self.tokens = set()
        self.counter = 0
        self.seen = {}  # requests of each route since the settings were read
        self.faults = FaultEngine(
            args.control, "content_service",
            lambda settings: {route: f.get("count", -1) for route, f in settings.get("faults", {}).items()},
            keep_on_error=False)

    def fault(self, route, page=None):
        with self.lock:
            if self.faults.reload():
                self.seen = {}
            f = self.faults.get("faults", {}).get(route)
            if not f:
                return None
            if "page" in f and f["page"] != page:
                return None
            self.seen[route] = self.seen.get(route, 0) + 1
            if self.seen[route] <= f.get("skip", 0):
                return None
            if route in self.faults.left and not self.faults.take(route):
                return None
            return f["mode"]

    def setting(self, key, default):
        with self.lock:
            self.faults.reload()
            return self.faults.get(key, default)

    def new_token(self):
        with self.lock:
            self.counter += 1
            token = "jwt-%d-%x" % (self.counter, int(time.monotonic() * 1e6))
            self.tokens.add(token)
            return token


def make_handler(state, log):
    log_lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def record(self, status, body=b""):
            if not log:
                return
            entry = {"time": time.monotonic(), "port": self.server.server_address[1], "method": self.command,
                     "path": self.path, "headers": {k.lower(): v for k, v in self.headers.items()},
                     "body": body.decode("utf-8", "replace"), "status": status}
            with log_lock:
                with open(log, "a") as f:
                    f.write(json.dumps(entry) + "\n")

        def send(self, status, body, ctype="application/json", request_body=b""):
            if isinstance(body, (dict, list)):
                body = json.dumps(body)
            data = body.encode() if isinstance(body, str) else body
            self.record(status, request_body)
            self.send_response(status)
            if ctype:
                self.send_header("Content-Type", ctype)
            if getattr(self, "trickle", None) is not None:
                return self.send_trickled(data)
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(data)
            self.close_connection = True

        def trickle_bytes(self, chunks):
            """Writes the chunks one every "interval" seconds for "seconds" seconds; False
            when the client went away."""
            interval = float(self.trickle.get("interval", 0.5))
            until = time.monotonic() + float(self.trickle.get("seconds", 60))
            chunks = iter(chunks)
            try:
                while time.monotonic() < until:
                    chunk = next(chunks, None)
                    if chunk is None:
                        return True
                    self.wfile.write(chunk)
                    self.wfile.flush()
                    time.sleep(interval)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
                return False
            return True

        def send_trickled(self, data):
            """The headers of a chunked answer, white space in one-byte chunks, then `data`."""
            self.send_header("Transfer-Encoding", "chunked")
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            if self.trickle_bytes(iter(lambda: b"1\r\n \r\n", None)):
                try:
                    if data:
                        self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
                    self.wfile.write(b"0\r\n\r\n")
                except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
                    pass

        def redirect(self, fault, request_body):
            """A redirect to the same path at "redirect_base"; False for a request already there."""
            base = state.setting("redirect_base", "https://elsewhere.vyxpulse.test")
            target = urllib.parse.urlsplit(base)
            host = (self.headers.get("Host") or "").split(":")[0].lower()
            if host == (target.hostname or "").lower():
                return False
            status = (fault or {}).get("status", 302)
            self.record(status, request_body)
            self.send_response(status)
            self.send_header("Location", base.rstrip("/") + self.path)
            self.send_header("Content-Length", "0")
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            return True

        def apply_fault(self, mode, request_body=b"", fault=None):
            """Answers for the fault modes shared by every route; False when not one of them."""
            if mode == "redirect":
                return self.redirect(fault, request_body)
            if mode == "trickle":
                self.trickle = fault or {}
                return False
            if mode == "500":
                self.send(500, {"detail": "server error"}, request_body=request_body)
            elif mode == "401":
                self.send(401, {"detail": "not authorised"}, request_body=request_body)
            elif mode == "malformed":
                self.send(200, '{"count": 1, "results": [{"id": 1,', request_body=request_body)
            elif mode == "nested":
                self.send(200, "[" * 200000 + "]" * 200000, request_body=request_body)
            elif mode == "wrong_types":
                row = {"id": "7", "category": [], "model": 5, "version": {"v": 1}, "package": 12,
                       "md5": None, "file_hash_sha256": False, "prerequisites": 3, "modify_date": 1}
                self.send(200, {"count": 1, "next": None, "previous": None, "results": [row], **row},
                          request_body=request_body)
            elif mode == "empty_body":
                self.send(200, (fault or {}).get("blanks", ""), request_body=request_body)
            elif mode == "wrong_type":
                self.send(200, "<html>maintenance</html>", "text/html", request_body=request_body)
            elif mode == "stall":
                self.record(0, request_body)
                time.sleep(5)
                self.close_connection = True
            elif mode == "reset":
                self.reset_mid_body(request_body)
            elif mode == "body":
                body = (fault or {}).get("body")
                charset = (fault or {}).get("charset")
                if charset:
                    text = body if isinstance(body, str) else json.dumps(body, ensure_ascii=False)
                    self.send(200, text.encode(charset), "application/json; charset=" + charset,
                              request_body=request_body)
                else:
                    self.send(200, body, (fault or {}).get("content_type", "application/json"),
                              request_body=request_body)
            else:
                return False
            return True

        def reset_mid_body(self, request_body):
            """Headers for a whole profile, half its body, then a TCP reset (no TLS close)."""
            data = json.dumps({"id": 1, "category": 13, "model": "cut", "version": "9.9",
                               "package": self.base() + "/files/cut.zip", "md5": "",
                               "file_hash_sha256": "", "prerequisites": None,
                               "modify_date": "2022-03-04T00:00:00Z"}).encode()
            self.record(200, request_body)
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data[:len(data) // 2])
            self.wfile.flush()
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.connection.close()
            self.close_connection = True

        def fault_settings(self, route):
            return state.setting("faults", {}).get(route)

        def base(self):
            scheme = "https" if self.server.tls else "http"
            return scheme + "://" + (self.headers.get("Host") or "localhost")

        def expand(self, obj):
            return json.loads(json.dumps(obj).replace("{base}", self.base()))

        def authorised(self):
            auth = self.headers.get("authorization", "")
            return auth.startswith("JWT ") and auth[4:] in state.tokens

        def do_POST(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
            if self.path.split("?")[0] != "/developer/api-token-auth/":
                return self.send(404, {"detail": "not found"}, request_body=body)
            mode = state.fault("token")
            if mode and self.apply_fault(mode, body, self.fault_settings("token")):
                return
            form = urllib.parse.parse_qs(body.decode("utf-8", "replace"))
            given = form.get("Token", [""])[0]
            ctype = self.headers.get("Content-Type", "")
            if ctype != "application/x-www-form-urlencoded" or given not in (state.args.access_token or []):
                return self.send(401, {"detail": "invalid access token"}, request_body=body)
            if mode == "token_number":
                return self.send(200, {"token": 12345}, request_body=body)
            self.send(200, {"token": state.new_token()}, request_body=body)

        def do_HEAD(self):
            self.do_GET()

        def serve_file(self, name):
            """A package file below --files, whole or one byte range."""
            root = state.args.files
            rel = os.path.normpath(urllib.parse.unquote(name))
            path = os.path.join(root, rel) if root else ""
            if not root or rel.startswith("..") or os.path.isabs(rel) or not os.path.isfile(path):
                return self.send(404, {"detail": "not found"})
            st = os.stat(path)
            size = st.st_size
            start, end, status = 0, size - 1, 200
            rng = self.headers.get("Range")
            headers = {"Accept-Ranges": "bytes",
                       "Last-Modified": email.utils.formatdate(st.st_mtime, usegmt=True)}
            if rng is not None:
                m = re.fullmatch(r"\s*bytes\s*=\s*(\d+)\s*-\s*(\d*)\s*", rng)
                if not m or int(m.group(1)) >= size or (m.group(2) and int(m.group(2)) < int(m.group(1))):
                    self.record(416)
                    self.send_response(416)
                    self.send_header("Content-Range", "bytes */%d" % size)
                    self.send_header("Content-Length", "0")
                    self.send_header("Connection", "close")
                    self.end_headers()
                    self.close_connection = True
                    return
                start = int(m.group(1))
                end = min(int(m.group(2)), size - 1) if m.group(2) else size - 1
                status = 206
                headers["Content-Range"] = "bytes %d-%d/%d" % (start, end, size)
            self.record(status)
            self.send_response(status)
            for k, v in headers.items():
                self.send_header(k, v)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(end - start + 1))
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            if self.command == "HEAD":
                return
            try:
                with open(path, "rb") as f:
                    f.seek(start)
                    left = end - start + 1
                    if getattr(self, "trickle", None) is not None:
                        sent = [0]

                        def one_byte():
                            while sent[0] < left:
                                sent[0] += 1
                                yield f.read(1)
                        if not self.trickle_bytes(one_byte()):
                            return
                        left -= sent[0]
                    while left > 0:
                        data = f.read(min(256 * 1024, left))
                        if not data:
                            break
                        self.wfile.write(data)
                        left -= len(data)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
                pass

        def do_GET(self):
            url = urllib.parse.urlsplit(self.path)
            path = url.path
            if path.startswith("/files/"):
                if state.fault("files") == "trickle":
                    self.trickle = self.fault_settings("files") or {}
                return self.serve_file(path[len("/files/"):])
            if path == "/api/v1/app/getcountrycode":
                mode = state.fault("country")
                if mode and self.apply_fault(mode, fault=self.fault_settings("country")):
                    return
                return self.send(state.setting("country_status", 200), state.setting("country_body", ""),
                                 "text/plain")
            prefix = "/developer/lumo/v1/"
            if not path.startswith(prefix):
                return self.send(404, {"detail": "not found"})
            rest = path[len(prefix):].strip("/").split("/")
            if rest[0] == "profiles" and len(rest) == 1:
                return self.list_profiles(url)
            if rest[0] in ("profiles", "dependencies") and len(rest) == 2:
                route = "profile" if rest[0] == "profiles" else "dependencies"
                mode = state.fault(route)
                if mode and self.apply_fault(mode, fault=self.fault_settings(route)):
                    return
                if not self.authorised():
                    return self.send(401, {"detail": "token missing or unknown"})
                if route == "profile":
                    found = [p for p in state.catalogue["profiles"] if str(p.get("id")) == rest[1]]
                    if not found:
                        return self.send(404, {"detail": "not found"})
                    return self.send(200, self.expand(found[0]))
                items = state.catalogue.get("dependencies", {}).get(rest[1])
                if items is None:
                    return self.send(404, {"detail": "not found"})
                return self.send(200, {"count": len(items), "next": None, "previous": None,
                                       "results": self.expand(items)})
            self.send(404, {"detail": "not found"})

        def list_profiles(self, url):
            query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
            page = int(query.pop("page", ["1"])[0])
            mode = state.fault("list", page)
            if mode and self.apply_fault(mode, fault=self.fault_settings("list")):
                return
            if not self.authorised():
                return self.send(401, {"detail": "token missing or unknown"})
            if mode == "empty":
                return self.send(200, {"count": 0, "next": None, "previous": None, "results": []})

            answer_as = state.setting("answer_parameters", {})

            def matches(p):
                for key, values in query.items():
                    field = "category" if key == "category__id__exact" else key
                    wanted = answer_as.get(values[0], values[0]) if key == "parameters" else values[0]
                    if str(p.get(field)) != wanted:
                        return False
                return True

            profiles = list(state.catalogue["profiles"])
            series = state.setting("series", None)
            if series:
                versions = series.get("versions") or ["1.0.%d" % i for i in range(series["count"])]
                for i, version in enumerate(versions):
                    profiles.append({"id": 1000 + i, "category": series.get("category", 1),
                                     "model": series["model"],
                                     "version": version, "parameters": "none", "advanced_param1": "",
                                     "advanced_param2": "", "advanced_param3": "",
                                     "package": "{base}/files/%d.zip" % (1000 + i),
                                     "md5": "%032x" % (1000 + i), "file_hash_sha256": "%064x" % (1000 + i),
                                     "prerequisites": None, "modify_date": "2023-01-01T00:00:00Z",
                                     "brand": 1, "status": 1})
            found = [p for p in profiles if matches(p)]
            size = state.args.page_size
            pages = max(1, (len(found) + size - 1) // size)

            def page_url(n, base=None):
                q = [(k, v[0]) for k, v in query.items()] + [("page", str(n))]
                return (base or self.base()) + url.path + "?" + urllib.parse.urlencode(
                    q, quote_via=urllib.parse.quote)

            next_base = state.setting("next_base", None)
            endless = state.setting("endless_pages", None)
            if endless is not None:
                time.sleep(float(endless.get("delay", 0)))
            if mode == "loop":
                nxt = page_url(page, next_base)
            elif page < pages or endless is not None:
                nxt = page_url(page + 1, next_base)
            elif mode == "cycle":
                nxt = page_url(1, next_base)
            else:
                nxt = None
            prev = page_url(page - 1) if page > 1 else None
            count = max(len(found), 1) if endless is not None else len(found)
            self.send(200, {"count": count, "next": nxt, "previous": prev,
                            "results": self.expand(found[(page - 1) * size:page * size])})

    return Handler


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    ca = os.environ.get("VYX_TEST_CA_DIR", "")
    p = argparse.ArgumentParser()
    p.add_argument("--catalogue", required=True)
    p.add_argument("--categories")
    p.add_argument("--port", type=int, action="append")
    p.add_argument("--plain-port", type=int, action="append")
    p.add_argument("--bind", default="127.0.0.1")
    p.add_argument("--cert", default=os.path.join(ca, "server.pem"))
    p.add_argument("--key", default=os.path.join(ca, "server.key"))
    p.add_argument("--access-token", action="append")
    p.add_argument("--page-size", type=int, default=2)
    p.add_argument("--files")
    p.add_argument("--log")
    p.add_argument("--ready")
    p.add_argument("--control")
    args = p.parse_args()
    if args.categories is None:
        args.categories = os.path.join(os.path.dirname(os.path.abspath(args.catalogue)), "categorylist.ini")
    state = State(args)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    servers = []
    for port, tls in [(p, True) for p in (args.port or [443])] + [(p, False) for p in (args.plain_port or [])]:
        server = Server((args.bind, port), make_handler(state, args.log))
        server.tls = tls
        if tls:
            server.socket = context.wrap_socket(server.socket, server_side=True)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        servers.append(server)
    if args.ready:
        with open(args.ready + ".tmp", "w") as f:
            f.write(" ".join(str(s.server_address[1]) for s in servers))
        os.replace(args.ready + ".tmp", args.ready)
    parent = os.getppid()
    while os.getppid() == parent:
        time.sleep(0.2)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
