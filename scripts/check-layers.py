#!/usr/bin/env python3
"""Checks the layering of src/: a file includes only files of its own layer or of a
lower one, and no two folders include each other.

Layers, lowest first. A file belongs to the layer whose folder is the longest prefix
of its path; a new folder gets its place in this list before it gets files.
Service folders (apis/rest/<service>, apis/streams/<service>) read on their own: one
includes no other service's folder, except a stream on its own exchange's REST folder,
the services built on another one (SERVICE_BASES), and the common/ folder of its kind
(streams may also use apis/rest/common).

Run from anywhere; exits 1 and lists every offending include when the check fails.
"""
import os
import re
import sys

LAYERS = [
    "platform/rtl",
    "platform/net",
    "core/base",
    "core/wire",
    "core/socket",
    "core/log",
    "core/websocket",
    "core/component",
    "http",
    "connections/common",
    "connections/client",
    "connections/subprotocols",
    "connections/server",
    "connections/proxy",
    "connections/balancer",
    "connections",
    "auth",
    "apis/rest",
    "apis/streams",
    "apis",
    "shell",
]

# A streaming service folder that builds on another streaming service.
SERVICE_BASES = {
    "fxcm": {"socketio"},
    "bittrex": {"signalr"},
    "bitstamp": {"pusher"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def layer_of(path):
    best = None
    for i, layer in enumerate(LAYERS):
        if path == layer or path.startswith(layer + "/"):
            if best is None or len(layer) > len(LAYERS[best]):
                best = i
    return best


def service_of(path):
    """("rest" or "streams", service) for a file inside a service folder, else None."""
    parts = path.split("/")
    if len(parts) >= 4 and parts[0] == "apis" and parts[1] in ("rest", "streams"):
        return parts[1], parts[2]
    return None


def service_include_allowed(mine, theirs):
    if theirs is None or mine is None or mine[1] == theirs[1]:
        return True
    # common/ holds what every service of its kind shares; streams may use the REST one.
    if theirs[1] == "common" and (theirs[0] == mine[0] or mine[0] == "streams"):
        return True
    if mine[0] == "streams" and theirs[0] == "streams":
        return theirs[1] in SERVICE_BASES.get(mine[1], set())
    return False


def main():
    src = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    src = os.path.normpath(src)
    problems = []
    folder_edges = {}
    for root, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".h", ".hpp", ".cpp", ".inc")):
                continue
            rel = os.path.relpath(os.path.join(root, name), src)
            mine = layer_of(rel)
            if mine is None:
                problems.append(f"{rel}: its folder has no place in the layer list")
                continue
            with open(os.path.join(root, name), encoding="utf-8", errors="replace") as f:
                text = f.read()
            for target in INCLUDE.findall(text):
                if not os.path.exists(os.path.join(src, target)):
                    # A file beside this one (a generated or private header).
                    continue
                theirs = layer_of(target)
                if theirs is None:
                    problems.append(f"{rel}: includes {target}, whose folder has no layer")
                elif theirs > mine:
                    problems.append(
                        f"{rel} ({LAYERS[mine]}) includes {target} from the higher layer {LAYERS[theirs]}")
                if not service_include_allowed(service_of(rel), service_of(target)):
                    problems.append(f"{rel} includes {target} from another service's folder")
                a, b = os.path.dirname(rel), os.path.dirname(target)
                if a != b:
                    folder_edges.setdefault((a, b), rel + " -> " + target)
    for (a, b), example in sorted(folder_edges.items()):
        if a < b and (b, a) in folder_edges:
            problems.append(f"folders {a} and {b} include each other: {example}; {folder_edges[(b, a)]}")
    for p in problems:
        print(p, file=sys.stderr)
    if problems:
        print(f"layer check: {len(problems)} problem(s)", file=sys.stderr)
        return 1
    print("layer check: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
