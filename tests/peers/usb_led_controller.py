#!/usr/bin/env python3
"""A USB LED controller on the simulated machine.

Plugs one simulated HID device into <machine>/hid/ (docs/simulated-hid.md):
listens on <machine>/hid/<name>.sock, then writes <name>.dev describing it.
Answers the controller's 65-byte requests from a small scenario file (JSON):

  {
    "vendor": "2D19", "product": "18F3",          # hex texts
    "usage_page": "FF00", "usage": "0001",
    "output_report_length": 65,                    # bytes the device takes per write
    "mode": "normal",                              # normal | silent | wrong_echo | short | wrong_unit
    "wrong_echo_first": 0,                         # answer this many queries with a wrong code first
    "config": {"gen2": true, "unit_count": 2,       # unit_count defaults to len(units)
               "headers": [[1, 2], [1, 3], [0, 0], [0, 0]]},   # [present, kind] per header
    "units": [{"code": 16, "kind": 17, "leds": 0, "gen2_leds": 0},
              {"code": 32, "leds": 60, "gen2_leds": 144}],
    "presence": [1, 1, 0, 0, 0],                   # bytes 2..6 of the presence answer
    "accept_limit": 0                              # >0: greet only this many connections
  }

Modes: silent never answers; wrong_echo answers with byte 1 off by one;
short answers 64-byte reports; wrong_unit answers a unit query for the next
unit index. Each connection is greeted with the device's ids first; with
accept_limit the later ones are closed at once. Every received frame is appended to --log as "<type> <hex>".
SIGTERM unplugs the device (removes the description and the socket).
"""

import struct
import sys
import threading

import sim_hid_device as hid

REPORT_LENGTH = 65
REPORT_ID = 0xEC


class Controller:
    def __init__(self, scenario, log_path):
        self.s = scenario
        self.mode = scenario.get("mode", "normal")
        self.wrong_left = int(scenario.get("wrong_echo_first", 0))
        self.selected_unit = 0
        self.feature = {}
        self.lock = threading.Lock()
        self.log = hid.FrameLog(log_path)

    def configuration(self):
        cfg = self.s.get("config", {})
        units = self.s.get("units", [])
        answer = bytearray(REPORT_LENGTH)
        answer[0x20] = int(cfg.get("unit_count", len(units))) & 0xFF
        if cfg.get("gen2"):
            answer[0x22] = 1
        for h, header in enumerate(cfg.get("headers", [])[:4]):
            answer[7 + 6 * h] = int(header[0]) & 0xFF
            answer[7 + 6 * h + 1] = int(header[1]) & 0xFF
        return answer

    def unit(self, index):
        answer = bytearray(REPORT_LENGTH)
        answer[2] = index & 0xFF
        units = self.s.get("units", [])
        if index < len(units):
            u = units[index]
            answer[3] = int(u.get("code", 0)) & 0xFF
            answer[6] = int(u.get("kind", 0)) & 0xFF
            answer[0x10:0x12] = struct.pack(">H", int(u.get("leds", 0)))
            answer[0x12:0x14] = struct.pack(">H", int(u.get("gen2_leds", 0)))
        return answer

    def presence(self):
        answer = bytearray(REPORT_LENGTH)
        for i, b in enumerate(self.s.get("presence", [])[:5]):
            answer[2 + i] = int(b) & 0xFF
        return answer

    def handle_output(self, report):
        """Returns the input report to send back, or None."""
        if len(report) < 3 or report[0] != REPORT_ID:
            return None
        code = report[1]
        if code == 0x3F:
            return None
        if code == 0x31:  # unit select
            with self.lock:
                self.selected_unit = report[2]
            return None
        if not code & 0x80:
            return None
        query = code & 0x7F
        if query == 0x30:
            answer = self.configuration()
        elif query == 0x31:
            with self.lock:
                index = self.selected_unit
            if self.mode == "wrong_unit":
                index += 1
            answer = self.unit(index)
        elif query == 0x35:
            answer = self.presence()
        else:
            return None
        answer[0] = REPORT_ID
        answer[1] = query
        if self.mode == "silent":
            return None
        with self.lock:
            wrong = self.mode == "wrong_echo" or self.wrong_left > 0
            if self.wrong_left > 0:
                self.wrong_left -= 1
        if wrong:
            answer[1] = (query + 1) & 0xFF
        if self.mode == "short":
            answer = answer[:REPORT_LENGTH - 1]
        return bytes(answer)


def serve_connection(conn, controller):
    def on_frame(kind, payload):
        if kind == ord("O"):
            answer = controller.handle_output(payload)
            if answer is not None:
                return hid.frame(ord("I"), answer)
        elif kind == ord("S") and payload:
            with controller.lock:
                controller.feature[payload[0]] = bytes(payload)
        elif kind == ord("G") and len(payload) == 3:
            wanted = payload[1] | (payload[2] << 8)
            with controller.lock:
                stored = controller.feature.get(payload[0], bytes([payload[0]]))
            return hid.frame(ord("F"), (stored + bytes(wanted))[:wanted])
        return None

    hid.serve_frames(conn, controller.log, on_frame)


def main():
    args, scenario = hid.parse_args(__doc__.splitlines()[0])
    controller = Controller(scenario, args.log)
    lines = [
        "vendor = %s" % scenario.get("vendor", "2D19"),
        "product = %s" % scenario["product"],
        "usage_page = %s" % scenario.get("usage_page", "FF00"),
        "usage = %s" % scenario.get("usage", "0001"),
        "output_report_length = %d" % int(scenario.get("output_report_length", REPORT_LENGTH)),
    ]
    hid.plug(args, scenario, lines, lambda conn: serve_connection(conn, controller),
             accept_limit=int(scenario.get("accept_limit", 0)))


if __name__ == "__main__":
    sys.exit(main())
