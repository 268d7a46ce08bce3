#!/usr/bin/env python3
"""Fails when a native source includes across the layers it must not cross.

  src/platform  the C++ library and the operating system (and the plain result type)
  src/core      what every topic uses; nothing of the topics, the shell or main, and of the
                platform only the headers allowed by name below
  topics        core, platform, their own folder, and the pairs allowed below
  src/shell     core, platform, itself, and the topics allowed below
  src/main      anything: it wires the program together

Usage: check_layers.py SRC_DIR
"""
import pathlib
import re
import sys

TOPICS = {"config", "files", "python", "windows", "account", "ai", "exercises"}
LOWER = {"core", "platform"}

# Includes across folders that the design allows, as (from, to).
ALLOWED = {
    ("platform", "core/result.h"),  # the plain value-or-error type, C++ only
    ("core", "platform/system_error.h"),  # the argument reader's refusals read as the system's own errors
    ("core", "platform/directory_watcher.h"),  # AppState owns the work folder's watcher
    ("core", "platform/executable.h"),  # the folder of the executable, beside which state files live
    ("windows", "files"),  # plot windows read figures through the guarded file read
    ("account", "files/list_files.h"),  # the backend's file list is made of the explorer's records
    ("shell", "config"),  # the shell is built from the application's configuration
    ("shell", "windows"),  # the shell implements the plot windows' factory
    ("shell", "files"),  # the byte service reads and writes through the guarded file commands
    ("shell", "account/http_client.h"),  # the update service fetches through the one HTTP client
    ("ai", "account/http_client.h"),  # the AI question goes through the one HTTP client
    ("ai", "account/body_text.h"),  # and its replies are read as the other backend replies
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def allowed(layer, target):
    folder = target.split("/", 1)[0]
    if folder == layer or (layer, folder) in ALLOWED or (layer, target) in ALLOWED:
        return True
    if "/" not in target:  # a file beside the includer or a generated header
        return True
    if layer == "main":
        return True
    if layer == "platform":
        return False
    if layer == "core":
        return False  # the platform only by name, in ALLOWED
    # topics and the shell
    return folder in LOWER


def main():
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "src")
    faults = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in {".h", ".hpp", ".cpp", ".cc"} or not path.is_file():
            continue
        layer = path.relative_to(src).parts[0]
        if layer not in TOPICS | LOWER | {"shell", "main"}:
            faults.append(f"{path}: folder {layer!r} is not a known layer; add it to {__file__}")
            continue
        for n, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            m = INCLUDE.match(line)
            if m and not allowed(layer, m.group(1)):
                faults.append(f"{path}:{n}: {layer} may not include \"{m.group(1)}\"")
    for f in faults:
        print(f)
    if faults:
        print(f"{len(faults)} include(s) cross the layers")
        return 1
    print("layers hold")
    return 0


if __name__ == "__main__":
    sys.exit(main())
