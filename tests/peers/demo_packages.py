#!/usr/bin/env python3
"""Builds the package files of a demo catalogue and the catalogue to serve.

A demo catalogue (tests/fixtures/content/demo-*.json) is a catalogue of
content_service.py with one more top-level key, "packages": file name ->
recipe. Each recipe becomes a zip whose one folder holds the installer the
update flows run (a small shell script under the recipe's "program" name,
"setup.exe" by default; "uninstall" adds an uninstall.bat beside it):

  "packages": {
    "board-hal.zip": {
      "program": "setup.exe",
      "registry": [["HKCR\\\\...\\\\{GUID}", "Version", "2.4.0.0"]]
    }
  }

The installer appends a line to $VYX_ROOT/demo/installers.log (the package,
its own file name, its arguments: "board-hal.zip setup.exe /quiet") and
registers every "registry" value with vyxreg (found on PATH), as a real
installer registers its version; run with an argument containing "uninstall"
it deletes them instead. A flash tool that takes its device away has "away":
{"vendor": "2D19", "product": "1A61", "back-after": 20}: the installer
unplugs that USB device of the simulated machine (vyx-simmachine, on PATH as
vyxreg is) and exits 0; "back-after" real seconds later its "registry" values
are registered and the device is plugged in again; without "back-after" it
stays out (and nothing is registered). "helpers" (file name -> what it is for) adds small programs
beside it that only log their call (the lighting service's keyboard check). A recipe with "content" (file name -> text) is a
lighting content kit instead: those files in the folder, no installer (the
update flows copy them into the device's content folder). "zeros": N puts an
entry of N zero bytes ("zeros.bin" in the folder) before all the others, so
that a package unpacks to more than its small file (a test's small temporary
folder). Profiles whose "md5" or "file_hash_sha256" is "{md5}"
or "{sha256}" get the digests of their package file.

Usage: demo_packages.py --catalogue FILE --out DIR
  writes DIR/files/<name> for every recipe and DIR/catalogue.json
"""
import argparse
import hashlib
import json
import os
import shlex
import sys
import zipfile

SCRIPT_HEAD = "#!/bin/sh\n# Demo installer of %s: registers what it installs with vyxreg.\n"


def installer(name, recipe, uninstall_only=False):
    lines = [SCRIPT_HEAD % name,
             'log="${VYX_ROOT:?}/demo/installers.log"\n',
             'mkdir -p "$(dirname "$log")"\n',
             'echo "%s ${0##*/} $*" >> "$log"\n' % shlex.quote(name)]
    adds, deletes = [], []
    for key, value_name, data in recipe.get("registry", []):
        q = shlex.quote
        adds.append("vyxreg add %s /v %s /d %s /f > /dev/null || exit 1\n" % (q(key), q(value_name), q(data)))
        deletes.append("vyxreg delete %s /v %s /f > /dev/null 2>&1\n" % (q(key), q(value_name)))
    if uninstall_only:
        lines += deletes + ["exit 0\n"]
    elif "away" in recipe:
        away = recipe["away"]
        device = '"$VYX_ROOT" %s %s > /dev/null' % (shlex.quote(away["vendor"]), shlex.quote(away["product"]))
        lines.append("vyx-simmachine usb unplug %s || exit 1\n" % device)
        if "back-after" in away:
            lines.append("(sleep %d\n" % int(away["back-after"]))
            lines += adds
            lines.append("vyx-simmachine usb plug %s) < /dev/null > /dev/null 2>&1 &\n" % device)
        lines.append("exit 0\n")
    else:
        lines.append('case " $* " in *uninstall*)\n')
        lines += ["  " + d for d in deletes]
        lines.append("  exit 0 ;;\nesac\n")
        lines += adds + ["exit 0\n"]
    return "".join(lines)


def add_program(archive, path, text):
    info = zipfile.ZipInfo(path, date_time=(2024, 3, 1, 0, 0, 0))
    info.external_attr = (0o100755 << 16)
    info.compress_type = zipfile.ZIP_DEFLATED
    archive.writestr(info, text)


def build_zip(path, name, recipe):
    folder = recipe.get("folder", os.path.splitext(name)[0])
    program = recipe.get("program", "setup.exe")
    with zipfile.ZipFile(path, "w") as archive:
        if recipe.get("zeros"):
            info = zipfile.ZipInfo("%s/zeros.bin" % folder, date_time=(2024, 3, 1, 0, 0, 0))
            info.external_attr = (0o100644 << 16)
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, bytes(int(recipe["zeros"])))
        if "content" in recipe:  # a lighting content kit: files only, no installer
            for extra, text in recipe["content"].items():
                archive.writestr("%s/%s" % (folder, extra), text)
            return
        add_program(archive, "%s/%s" % (folder, program), installer(name, recipe))
        if recipe.get("uninstall"):
            add_program(archive, "%s/uninstall.bat" % folder, installer(name, recipe, uninstall_only=True))
        # A helper logs as an installer does: the package, its own file name,
        # its arguments ("helpers" names the helper and what it is for).
        for helper in recipe.get("helpers", {}):
            add_program(archive, "%s/%s" % (folder, helper),
                        "#!/bin/sh\nlog=\"${VYX_ROOT:?}/demo/installers.log\"\necho %s \"${0##*/} $*\" >> \"$log\"\n"
                        % shlex.quote(name))
        for extra, text in recipe.get("files", {}).items():
            archive.writestr("%s/%s" % (folder, extra), text)


def digests(path):
    with open(path, "rb") as f:
        data = f.read()
    return hashlib.md5(data).hexdigest(), hashlib.sha256(data).hexdigest()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--catalogue", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    with open(args.catalogue) as f:
        catalogue = json.load(f)
    recipes = catalogue.pop("packages", {})
    files = os.path.join(args.out, "files")
    os.makedirs(files, exist_ok=True)
    sums = {}
    for name, recipe in recipes.items():
        if os.path.basename(name) != name or name.startswith("."):
            sys.exit("demo_packages: bad package name %r" % name)
        path = os.path.join(files, name)
        build_zip(path, name, recipe)
        sums[name] = digests(path)
    rows = list(catalogue.get("profiles", []))
    for items in catalogue.get("dependencies", {}).values():
        rows.extend(items)
    for row in rows:
        package = row.get("package") or ""
        name = package.rsplit("/files/", 1)[-1] if "/files/" in package else None
        if name is None:
            continue
        if name not in sums:
            sys.exit("demo_packages: profile %s names %s, which has no recipe" % (row.get("id"), name))
        md5, sha256 = sums[name]
        if row.get("md5") == "{md5}":
            row["md5"] = md5
        if row.get("file_hash_sha256") == "{sha256}":
            row["file_hash_sha256"] = sha256
    with open(os.path.join(args.out, "catalogue.json"), "w") as f:
        json.dump(catalogue, f, indent=1)
    for name in sorted(sums):
        print("package %s: %d bytes, sha256 %s" % (name, os.path.getsize(os.path.join(files, name)), sums[name][1]))


if __name__ == "__main__":
    main()
