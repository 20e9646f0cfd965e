#!/usr/bin/env python3
"""A scripted agent on the UI socket for the demo app's test: one connection
on 127.0.0.1:PORT, answers in the frames of docs/ui-socket-messages.md.

  79 -> 79 "SUPPORT\\n"
  81 -> 82 the update list: the service with the type "none", as the agent
        lists its own software, the board, and a notebook's entry (type
        "Laptop", never outdated); before the check the service
        is already outdated (as the agent's start-up check leaves it), after
        it both are, after the update run none again (mode "stale": still
        outdated after the update; mode "fail": the board still is)
  83 -> 84 "[CHECKEND]\\n" (mode "silent": no answer)
  85 -> 87, 95, 89 for "LUMO Service"; for the board 87 with its display
        name "KX-Z9 STRATA (KX-7E01)", 95, then 89 "ALL MB,0" (mode "fail":
        90 "ALL MB,12"; mode "quiet": the 89 comes QUIET_SECONDS after the
        95); a result without a start for "Device Kit"; then 91

Usage: scripted_agent.py PORT MODE READY_FILE
"""
import socket
import struct
import sys
import time

# Mode "quiet": the board says nothing this long (real seconds) between its
# progress and its result, as a flashed device's read-back does.
QUIET_SECONDS = 24

ITEM = ('<Name key="%s" type="%s" ErrorCode="0"><item key="%s" count="1"><LocalVersion>%s</LocalVersion>'
        '<ServerVersion>%s</ServerVersion><ModifyDate>2024/03/01</ModifyDate></item></Name>')


def listing(service_outdated, board_outdated):
    rows = [("LUMO Service", "none", "Service", "5.1.0.0", "5.2.0.0" if service_outdated else "5.1.0.0"),
            ("KX-Z9 STRATA", "Desktop", "HAL", "2.3.1.0", "2.4.0.0" if board_outdated else "2.3.1.0"),
            ("KX717VA", "Laptop", "HAL", "1.0.3.0", "1.0.3.0")]
    return '<?xml version="1.0" encoding="UTF-8"?><root>' + "".join(ITEM % r for r in rows) + "</root>"


def frame(kind, payload):
    data = payload.encode()
    return struct.pack("<BBBBI", 0xAC, 1, 3, kind, len(data)) + data


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def main():
    port, mode, ready = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(1)
    open(ready, "w").close()
    server.settimeout(30)
    conn, _ = server.accept()
    conn.settimeout(30)
    state = "start"
    while True:
        header = read_exact(conn, 8)
        if header is None:
            return
        _, _, _, kind, length = struct.unpack("<BBBBI", header)
        if length:
            read_exact(conn, length)
        if kind == 79:
            conn.sendall(frame(79, "SUPPORT\n"))
        elif kind == 81:
            outdated = state == "checked" or (state == "updated" and mode == "stale")
            board_failed = state == "updated" and mode == "fail"
            conn.sendall(frame(82, listing(outdated or state == "start", outdated or board_failed)))
        elif kind == 83:
            state = "checked"
            if mode != "silent":
                conn.sendall(frame(84, "[CHECKEND]\n"))
        elif kind == 85:
            state = "updated"
            out = frame(87, "LUMO Service") + frame(95, "1,50") + frame(89, "LUMO Service,0")
            out += frame(87, "KX-Z9 STRATA (KX-7E01)") + frame(95, "1,66")
            if mode == "quiet":
                conn.sendall(out)
                out = b""
                time.sleep(QUIET_SECONDS)
            out += frame(90, "ALL MB,12") if mode == "fail" else frame(89, "ALL MB,0")
            out += frame(89, "Device Kit,0")
            conn.sendall(out + frame(96, "NORMAL") + frame(91, "\n"))


if __name__ == "__main__":
    main()
