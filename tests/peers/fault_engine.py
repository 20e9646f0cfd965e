"""The fault engine shared by the HTTPS peers (content_service.py, https_file_server.py).

A peer's fault settings are a JSON object: built-in ones from its command line,
overlaid by the control file the test writes. The file is re-read whenever it
changes (time stamp, size or inode), which also restarts every countdown. A
countdown says for how many more requests a fault applies (-1: every one,
0: no more); `take` counts one down.
"""
import json
import os
import sys
import threading


class FaultEngine:
    def __init__(self, control, name, countdowns, initial=None, keep_on_error=True):
        """control: the control file (or None); name: the peer's name for its
        error lines; countdowns(settings) -> {key: count}; keep_on_error: a bad
        control file keeps the settings in force (else they are emptied)."""
        self.control = control
        self.name = name
        self.countdowns = countdowns
        self.initial = dict(initial or {})
        self.keep_on_error = keep_on_error
        self.lock = threading.Lock()
        self.stamp = None
        self.settings = dict(self.initial)
        self.left = countdowns(self.settings)

    def reload(self, force=False):
        """Re-reads the control file when it changed; True when the settings were replaced."""
        stamp = None
        if self.control and os.path.exists(self.control):
            st = os.stat(self.control)
            stamp = (st.st_mtime_ns, st.st_size, st.st_ino)
        if not force and stamp == self.stamp:
            return False
        settings = dict(self.initial)
        if stamp is not None:
            try:
                with open(self.control) as f:
                    text = f.read()
                if text.strip():
                    settings.update(json.loads(text))
            except (OSError, ValueError) as e:
                print("%s: bad control file: %s" % (self.name, e), file=sys.stderr)
                if self.keep_on_error:
                    return False
                settings = dict(self.initial)
        self.stamp = stamp
        self.settings = settings
        self.left = self.countdowns(settings)
        self.on_reload()
        return True

    def on_reload(self):
        """Called after the settings were replaced (for a peer's own counters)."""

    def take(self, key):
        """True when the fault `key` applies to this request (and counts it down)."""
        n = self.left.get(key, 0)
        if n == 0:
            return False
        if n > 0:
            self.left[key] = n - 1
        return True

    def get(self, key, default=None):
        return self.settings.get(key, default)
