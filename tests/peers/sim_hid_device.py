"""What every simulated HID device peer shares (docs/simulated-hid.md).

The command line (--machine, --name, --scenario, --log), the log of received
frames, the frame format ("<type> <length LE16> <payload>"), the socket and
description files under <machine>/hid/, unplugging on SIGTERM, and the accept
loop that greets each connection with the device's ids and serves it on its
own thread. A peer supplies the description lines and what to do with each
received frame.
"""

import argparse
import json
import os
import signal
import socket
import struct
import threading

# Returned by a frame handler to close the connection.
CLOSE = object()


def frame(kind, payload):
    return struct.pack("<BH", kind, len(payload)) + payload


class FrameLog:
    """Appends every received frame to the --log file as "<type> <hex>"."""

    def __init__(self, log_path):
        self.lock = threading.Lock()
        self.log = open(log_path, "a", buffering=1) if log_path else None

    def record(self, kind, payload):
        if self.log:
            with self.lock:
                self.log.write("%s %s\n" % (chr(kind), payload.hex()))


def parse_args(description):
    """The peer's options and its scenario (parsed JSON)."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--machine", required=True, help="the machine folder (<root>/machine)")
    parser.add_argument("--name", required=True, help="device name; files <name>.dev and <name>.sock")
    parser.add_argument("--scenario", required=True, help="scenario JSON file")
    parser.add_argument("--log", help="append every received frame here")
    args = parser.parse_args()
    with open(args.scenario) as f:
        scenario = json.load(f)
    return args, scenario


def serve_frames(conn, log, on_frame):
    """Reads frames until the peer closes; on_frame(kind, payload) returns the
    frame to send back, None for no answer, or CLOSE."""
    buf = b""
    try:
        while True:
            chunk = conn.recv(4096)
            if not chunk:
                return
            buf += chunk
            while len(buf) >= 3:
                kind, length = struct.unpack("<BH", buf[:3])
                if len(buf) < 3 + length:
                    break
                payload, buf = buf[3:3 + length], buf[3 + length:]
                log.record(kind, payload)
                answer = on_frame(kind, payload)
                if answer is CLOSE:
                    return
                if answer is not None:
                    conn.sendall(answer)
    except OSError:
        return
    finally:
        conn.close()


def plug(args, scenario, description_lines, serve, accept_limit=0):
    """Listens on <name>.sock, writes <name>.dev (whole, by rename) with the
    description lines and the socket's name, and serves every connection with
    serve(conn) after the greeting; with accept_limit the later connections
    are closed at once. Never returns: SIGTERM unplugs the device."""
    folder = os.path.join(args.machine, "hid")
    os.makedirs(folder, exist_ok=True)
    sock_path = os.path.join(folder, args.name + ".sock")
    dev_path = os.path.join(folder, args.name + ".dev")
    if os.path.exists(sock_path):
        os.unlink(sock_path)
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(sock_path)
    server.listen(16)

    def unplug(*_):
        for p in (dev_path, sock_path):
            try:
                os.unlink(p)
            except OSError:
                pass
        os._exit(0)

    signal.signal(signal.SIGTERM, unplug)
    signal.signal(signal.SIGINT, unplug)

    tmp = dev_path + ".tmp"
    with open(tmp, "w") as f:
        f.write("\n".join(list(description_lines) + ["socket = %s.sock" % args.name, ""]))
    os.rename(tmp, dev_path)

    hello = frame(ord("H"), struct.pack("<HH", int(scenario.get("vendor", "2D19"), 16), int(scenario["product"], 16)))
    accepted = 0
    # Wake up now and then, so a SIGTERM is handled even when it arrived
    # while no system call could be interrupted.
    server.settimeout(0.2)
    while True:
        try:
            conn, _ = server.accept()
        except socket.timeout:
            continue
        conn.settimeout(None)
        accepted += 1
        if accept_limit and accepted > accept_limit:
            # Described but no longer answering: the open fails.
            conn.close()
            continue
        conn.sendall(hello)
        # Workers never take SIGTERM: it must interrupt the main thread's accept.
        signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
        threading.Thread(target=serve, args=(conn,), daemon=True).start()
        signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGTERM, signal.SIGINT})
