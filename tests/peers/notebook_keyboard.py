#!/usr/bin/env python3
"""The maker's notebook keyboard or LED matrix on the simulated machine.

Plugs one simulated HID device into <machine>/hid/ (docs/simulated-hid.md):
listens on <machine>/hid/<name>.sock, then writes <name>.dev describing it
with its top-level collections. Answers feature reports from a small scenario
file (JSON):

  {
    "kind": "keyboard",                    # keyboard | matrix
    "vendor": "2D19", "product": "1866",   # hex texts
    "collections": [["FF31", "0080", 64],  # usage page, usage, feature report length
                    ["FF31", "0079", 64]],
    "identification": "KovaComputerCo",    # the text the device expects (bytes 1-14)
    "status_type": 3, "layout_type": 1, "led_list": 2,   # keyboard status answer, bytes 9, 12, 13
    "mode": "normal"                       # normal | wrong_echo | refuse_check
  }

Keyboard: a status request (byte 1..5 = 05 20 31 00 08) after the right
identification makes the next feature read answer the request's bytes 0-5
followed by the status values; without the right identification the answer
carries zeros (no echo). wrong_echo answers with byte 1 off by one.
The layout query (byte 1 = 0xB9) makes the next feature read answer the
scenario's "layout_answer" in byte 4.
Matrix: the 0xC2 check (byte 1) is answered by a feature read that echoes it;
refuse_check closes the connection at that read instead.
A feature read with nothing pending answers the last report set with that id.
Every received frame is appended to --log as "<type> <hex>". SIGTERM unplugs
the device (removes the description and the socket).
"""

import sys

import sim_hid_device as hid

STATUS_REQUEST = bytes([0x05, 0x20, 0x31, 0x00, 0x08])
MATRIX_CHECK = 0xC2
LAYOUT_QUERY = 0xB9


class Device:
    def __init__(self, scenario, log_path):
        self.s = scenario
        self.kind = scenario.get("kind", "keyboard")
        self.mode = scenario.get("mode", "normal")
        self.expected = scenario.get("identification", "KovaComputerCo").encode("ascii")[:14]
        self.log = hid.FrameLog(log_path)


class Connection:
    """One open handle: identification and pending answers are per handle."""

    def __init__(self, device):
        self.d = device
        self.identified = False
        self.pending = None
        self.last = {}

    def set_feature(self, report):
        d = self.d
        if not report:
            return
        self.last[report[0]] = bytes(report)
        if report[1:15] == d.expected:
            self.identified = True
            return
        if d.kind == "keyboard" and report[1:6] == STATUS_REQUEST:
            answer = bytearray(max(len(report), 16))
            if self.identified:
                answer[0:6] = report[0:6]
                if d.mode == "wrong_echo":
                    answer[1] = (answer[1] + 1) & 0xFF
                answer[9] = int(d.s.get("status_type", 0)) & 0xFF
                answer[12] = int(d.s.get("layout_type", 0)) & 0xFF
                answer[13] = int(d.s.get("led_list", 0)) & 0xFF
            self.pending = bytes(answer)
        elif d.kind == "keyboard" and len(report) > 1 and report[1] == LAYOUT_QUERY:
            answer = bytearray(max(len(report), 5))
            answer[0] = report[0]
            answer[1] = LAYOUT_QUERY
            answer[4] = int(d.s.get("layout_answer", 0)) & 0xFF
            self.pending = bytes(answer[:len(report)]) if len(report) >= 5 else bytes(answer)
        elif d.kind == "matrix" and len(report) > 1 and report[1] == MATRIX_CHECK:
            self.pending = "refuse" if d.mode == "refuse_check" else bytes(report)

    def get_feature(self, report_id, wanted):
        """The answer bytes, or None to close the connection."""
        answer = self.pending
        self.pending = None
        if answer == "refuse":
            return None
        if answer is None:
            answer = self.last.get(report_id, bytes([report_id]))
        return (answer + bytes(wanted))[:wanted]


def serve_connection(conn, device):
    state = Connection(device)

    def on_frame(kind, payload):
        if kind == ord("S"):
            state.set_feature(payload)
        elif kind == ord("G") and len(payload) == 3:
            answer = state.get_feature(payload[0], payload[1] | (payload[2] << 8))
            if answer is None:
                return hid.CLOSE
            return hid.frame(ord("F"), answer)
        return None

    hid.serve_frames(conn, device.log, on_frame)


def main():
    args, scenario = hid.parse_args(__doc__.splitlines()[0])
    device = Device(scenario, args.log)
    lines = ["vendor = %s" % scenario.get("vendor", "2D19"), "product = %s" % scenario["product"]]
    for page, usage, feature in scenario.get("collections", [["FF31", "0080", 64]]):
        lines.append("collection = %s:%s:%d" % (page, usage, int(feature)))
    hid.plug(args, scenario, lines, lambda conn: serve_connection(conn, device))


if __name__ == "__main__":
    sys.exit(main())
