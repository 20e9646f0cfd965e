#!/usr/bin/env python3
"""The summary of one demo machine, from what the run left behind.

  - items updated and failed: the control-centre app's count line;
  - per package: the bytes the fake content service sent for it (its request
    log: whole answers and byte ranges, as netpull fetched them), whether the
    agent's digest check passed (its log), and whether its installer ran from
    the unpacked folder, which program with which arguments (the installers'
    own log); for a firmware flash, what its tool's exit means and what the
    device reads after it (a flash is installed only when the device then
    shows the firmware offered; when the agent was restarted after it, that
    reading is said to be the one before the restart);
  - the records' versions as the run left them (after the agent's restart,
    when its log shows more than one start-up);
  - where the records, the registry, the installed content and the log lie.

Usage: demo_summary.py --machine NAME --root ROOT --app FILE --requests FILE
                       --files DIR --installers FILE --log FILE
Prints lines starting with "summary:"; never fails on missing or broken input.
"""
import argparse
import json
import os
import re
import urllib.parse


def read_lines(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()
    except OSError:
        return []


def served_bytes(requests, files):
    """Package name -> [bytes sent, GET requests, ranged parts] from the request
    log. When netpull fetched a package in ranged parts, its first whole answer
    only told the size: the bytes are those of the parts."""
    sent = {}
    for line in read_lines(requests):
        try:
            entry = json.loads(line)
        except ValueError:
            continue
        path = urllib.parse.unquote(str(entry.get("path", "")).split("?")[0])
        if not path.startswith("/files/") or entry.get("method") != "GET" or entry.get("status") not in (200, 206):
            continue
        name = path[len("/files/"):]
        try:
            size = os.path.getsize(os.path.join(files, name))
        except OSError:
            continue
        rng = (entry.get("headers") or {}).get("range")
        m = re.fullmatch(r"\s*bytes\s*=\s*(\d+)\s*-\s*(\d*)\s*", rng or "")
        total = sent.setdefault(name, [0, 0, 0, 0])  # whole bytes, requests, ranged bytes, parts
        total[1] += 1
        if entry.get("status") == 206 and m:
            start = int(m.group(1))
            end = min(int(m.group(2)), size - 1) if m.group(2) else size - 1
            total[2] += max(0, end - start + 1)
            total[3] += 1
        else:
            total[0] += size
    return {name: [t[2] if t[3] else t[0], t[1], t[3]] for name, t in sent.items()}


def bytes_downloaded(got, size):
    """The bytes sent for a package of `size` bytes: "182 of 182 bytes
    downloaded", or, for a package fetched more than once (a kit downloaded
    once per record that has it), "182 bytes, downloaded twice (364 bytes)"."""
    if size <= 0 or got <= size:
        return "%d of %d bytes downloaded" % (got, size)
    times, rest = divmod(got, size)
    text = {1: "once", 2: "twice"}.get(times, "%d times" % times)
    return "%d bytes, downloaded %s%s (%d bytes)" % (size, text, " and in part once more" if rest else "", got)


def version_key(text):
    return [int(part) if part.isdigit() else 0 for part in text.split(".")]


def agent_blocks(log):
    """Package name -> what the agent's log says after its download began. A
    flash (its tool's exit accepted as the flash's success) also gets what the
    device read after the flashes of its item: "read_back" is (device, shown,
    offered), or (device, None, None) when it was not back; "restarted" says
    that an agent's start-up ended after that read-back (the records are then
    the restarted agent's). Also returns the start-ups the log shows."""
    blocks, current, flashes, starts = {}, None, [], 0
    for line in read_lines(log):
        if "[Initialize] Initialize end" in line:
            starts += 1
            for block in blocks.values():
                block["restarted"] = block["read_back"] is not None
            continue
        m = re.search(r"\[Download\] (?:CN )?Path : (\S+)", line)
        if m:
            current = m.group(1).rsplit("/", 1)[-1]
            blocks[current] = {"downloaded": False, "digest": None, "unpack_error": None, "exit": None,
                               "flash": False, "read_back": None, "restarted": False}
            continue
        # The read-back follows every flash of the item, after the last one.
        m = re.search(r"\[FW\] (.+?) (?:reads (\S+) after the flash, offered (\S+)|is not back after its flash)", line)
        if m:
            for flashed in flashes:
                flashed["read_back"] = m.groups()
            flashes = []
            continue
        if current is None:
            continue
        block = blocks[current]
        if "[Update] DeviceFWUpdateSuccess" in line and not block["flash"]:
            block["flash"] = True
            flashes.append(block)
        if "[Download Success]" in line:
            block["downloaded"] = True
        elif "[Download Fail]" in line or "HANDLE Fail" in line:
            block["downloaded"] = False
        elif "MDS Correct" in line:
            block["digest"] = "MD5 matched"
        elif "MDS Incorrect" in line or "did not pass its digest check" in line:
            block["digest"] = "mismatch"
        elif "[UnzipWithShell]" in line and block["unpack_error"] is None:
            block["unpack_error"] = line.split("[UnzipWithShell]", 1)[1].strip()
        m = re.search(r"\[Update\] exit_code : (-?\d+)", line)
        if m:
            block["exit"] = int(m.group(1))
    return blocks, starts


def installer_runs(path):
    """Package name -> the program and arguments of each run of its
    installers, in order: "setup.exe /quiet", "uninstall.bat"."""
    runs = {}
    for line in read_lines(path):
        name, _, run = line.partition(" ")
        runs.setdefault(name, []).append(run.strip())
    return runs


def read_ini(path):
    """Sections in file order, each a dict of its keys; UTF-16 files too."""
    try:
        with open(path, "rb") as f:
            raw = f.read()
    except OSError:
        return []
    text = raw.decode("utf-16") if raw[:2] in (b"\xff\xfe", b"\xfe\xff") else raw.decode("utf-8", "replace")
    sections = []
    for line in text.lstrip("\ufeff").splitlines():
        line = line.strip()
        if line.startswith("[") and line.endswith("]"):
            sections.append((line[1:-1], {}))
        elif sections and "=" in line:
            key, value = line.split("=", 1)
            sections[-1][1][key.strip()] = value.strip()
    return sections


# Count key, the prefix of its version keys in a record, and the kind's label.
KINDS = (("HALCount", "", "HAL"), ("ContentCount", "Content", "kit"), ("HTMLCount", "HTML", "pages"),
         ("SDKCount", "SDK", "SDK"), ("FWCount", "FW", "firmware"), ("MosaiCount", "Mosai", "lid firmware"),
         ("Count", "", "version"), ("APCount", "", "version"))


# What a record writes for a version it has none of.
NO_VERSION = ("", "0", "none")


def record_versions(keys):
    """"kind installed -> offered" texts of a record section, item 0 of each
    kind; a kind with no version installed nor offered is left out."""
    shown, prefixes = [], set()
    for count, prefix, label in KINDS:
        if prefix in prefixes:
            continue
        local, server = keys.get(prefix + "LocalVersion"), keys.get(prefix + "ServerVersion")
        if count not in keys and not (prefix == "" and local):
            continue
        if local is None or server is None or (local in NO_VERSION and server in NO_VERSION):
            continue
        text = "%s %s" % (label if count in keys else "version", "not installed" if local in NO_VERSION else local)
        if server != local and server not in NO_VERSION:
            text += " (offered %s)" % server
        prefixes.add(prefix)
        shown.append(text)
    return shown


def device_name(section, keys):
    """The one name a device goes by in the demo's lines: its shown name, else
    its model name; the record's section name ("ALL MB", a model with its USB
    ids) is the agent's key, not a name."""
    return keys.get("DisplayName") or keys.get("Name") or section


def device_labels(devices):
    """Section -> the label of its record in the demo's lines: the device's
    name (device_name), or, where two records go by the same name (two PIDs of
    one model), each one's section, which tells them apart."""
    names = [device_name(section, keys) for section, keys in devices]
    return {section: section if names.count(name) > 1 else name
            for (section, _), name in zip(devices, names)}


def main():
    p = argparse.ArgumentParser()
    for flag in ("--machine", "--root", "--app", "--requests", "--files", "--installers", "--log"):
        p.add_argument(flag, required=True)
    a = p.parse_args()
    tag = "summary: %s:" % a.machine

    counts = [l for l in read_lines(a.app) if l.startswith("app: items updated:")]
    m = re.search(r"updated: (\d+), failed: (\d+)", counts[-1]) if counts else None
    if m:
        print("%s items updated %s, failed %s" % (tag, m.group(1), m.group(2)))
    else:
        print("%s items updated 0, failed 0 (the update did not run)" % tag)

    sent = served_bytes(a.requests, a.files)
    blocks, starts = agent_blocks(a.log)
    runs = installer_runs(a.installers)
    try:
        names = sorted(os.listdir(a.files))
    except OSError:
        names = []
    for name in names:
        size = os.path.getsize(os.path.join(a.files, name))
        got, requests, ranged = sent.get(name, [0, 0, 0])
        block = blocks.get(name)
        parts = ["%s through netpull in %d request%s%s" %
                 (bytes_downloaded(got, size), requests, "" if requests == 1 else "s",
                  " (%d ranged parts)" % ranged if ranged else "")]
        if block is None:
            parts.append("not fetched by the agent")
        else:
            if block["digest"] == "mismatch":
                parts.append("digest MISMATCH")
            elif block["downloaded"]:
                parts.append("digest checked" + (" (%s)" % block["digest"] if block["digest"] else ""))
            if block["unpack_error"]:
                parts.append("not unpacked (%s)" % block["unpack_error"])
        ran = runs.get(name, [])
        if ran:
            parts.append("unpacked, installer ran %d time%s (%s)" %
                         (len(ran), "" if len(ran) == 1 else "s", "; ".join(ran)))
            if len(ran) >= 3 and "uninstall" in ran[1] and "uninstall" not in ran[0] and ran[0] == ran[2]:
                parts.append("installed, removed and installed again: the HAL flow does so when the "
                             "installed HAL is older than 2.3.0 or none")
            if block is not None and block["flash"]:
                # The tool's accepted exit says only that it ran: the firmware
                # is what the device shows afterwards.
                parts.append("exit code %s (accepted as the flash tool's success; what the device reads after "
                             "the flash decides)" % block["exit"])
                device, shown, offered = block["read_back"] or (None, None, None)
                # What the read-back showed is the flash's outcome then: after
                # a restart the records below may show more.
                then = " (at the flash, before the agent's restart)" if block["restarted"] else ""
                if device is None:
                    parts.append("no read-back of the device in the agent's log: not known to be installed")
                elif shown is None:
                    parts.append("%s is not back after its flash: not installed%s" % (device, then))
                elif version_key(shown) >= version_key(offered):
                    parts.append("%s reads %s after the flash: installed%s" % (device, shown, then))
                else:
                    parts.append("%s reads %s after the flash, offered %s: not installed (the flash changed nothing)%s"
                                 % (device, shown, offered, then))
            else:
                if block is not None and block["exit"] is not None:
                    parts.append("exit code %d" % block["exit"])
                parts.append("installed")
        elif block is not None and block["downloaded"] and block["digest"] != "mismatch" and not block["unpack_error"]:
            parts.append("unpacked (content, no installer)")
        print("%s package %s: %s" % (tag, name, ", ".join(parts)))

    data = os.path.join(a.root, "drive_c", "ProgramData", "Kova", "Vyx Pulse Agent")
    if starts > 1:
        print("%s the records below are as the agent left them after its restart (its log shows %d start-ups)"
              % (tag, starts))
    devices = read_ini(os.path.join(data, "deviceinfo.ini"))
    labels = device_labels(devices)
    if devices:
        print("%s recorded devices: %s" % (tag, ", ".join(
            "%s (%s)" % (labels[name], keys.get("DeviceType", "?")) for name, keys in devices
            if keys.get("Plugin", "1") == "1")))
    for record in ("versioninfo.ini", "optioninfo.ini", "deviceinfo.ini"):
        for name, keys in read_ini(os.path.join(data, record)):
            versions = record_versions(keys)
            if versions:
                shown = labels.get(name, name) if record == "deviceinfo.ini" else name
                print("%s %s [%s]: %s" % (tag, record, shown, ", ".join(versions)))
    print("%s records: %s/{deviceinfo,versioninfo,optioninfo}.ini" % (tag, data))
    print("%s registry (installed versions): %s/registry; device content: %s/DeviceContent" % (tag, a.root, data))
    print("%s installers' log: %s" % (tag, a.installers))
    print("%s agent log: %s" % (tag, a.log))
    print("%s content service requests: %s" % (tag, a.requests))


if __name__ == "__main__":
    main()
