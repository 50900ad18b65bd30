#!/usr/bin/env python3
"""Checks the batches of a unity build: the sources of one batch are one
translation unit, so what a source keeps to itself meets the other sources.

  check-file-local-names.py --build DIR    every batch CMake wrote under DIR
  check-file-local-names.py SOURCE...      the sources given, as one batch

Fails when two sources of a batch define a file-local name alike (a function,
variable or type of an anonymous namespace, or a static function or variable,
in one namespace or one inside the other: a call could reach the other
source's overload), or when a source leaves a macro defined (it would reach
the sources after it). Definitions are found by Universal Ctags.
"""
import json
import pathlib
import re
import shutil
import subprocess
import sys

LOCAL_KINDS = {"function", "prototype", "variable", "class", "struct", "union", "enum", "typedef"}
MACRO_NAME = re.compile(r"[A-Z][A-Z0-9_]*")
DEFINE = re.compile(r"^\s*#\s*(define|undef)\s+([A-Za-z_][A-Za-z0-9_]*)")


def batches_of(build):
    """{batch file: [source, ...]} from the batch files CMake wrote."""
    batches = {}
    for batch in sorted(pathlib.Path(build).rglob("Unity/unity_*")):
        if not re.fullmatch(r"unity_\d+_(c|cxx)\.(c|cxx)", batch.name):
            continue
        sources = re.findall(r'^#include "(.*)"$', batch.read_text(), re.M)
        if sources:
            batches[str(batch)] = sources
    return batches


def file_local_names(sources):
    """{source: [(name, scope, line, aliased type), ...]}; scope without its anonymous namespaces."""
    found = {source: [] for source in sources}
    if not sources:
        return found
    if not shutil.which("ctags"):
        sys.exit("ctags not found: install universal-ctags (cmake/debian-packages.txt)")
    tags = subprocess.run(
        ["ctags", "--output-format=json", "--languages=C,C++", "--language-force=C++", "--kinds-C++=+p-m",
         "--fields=+KZsSn", "--extras=+F", "-o", "-"] + sorted(set(sources)),
        check=True, capture_output=True, text=True).stdout
    for line in tags.splitlines():
        tag = json.loads(line)
        if tag.get("_type") != "tag" or tag["kind"] not in LOCAL_KINDS or tag["name"].startswith("__anon"):
            continue
        if MACRO_NAME.fullmatch(tag["name"]):
            continue  # a macro's use at namespace level (TEST(...) { ... }), not a name of the source
        if tag.get("scopeKind", "namespace") != "namespace":
            continue  # members and enumerators
        segments = tag.get("scope", "").split("::") if tag.get("scope") else []
        anonymous = any(s.startswith("__anon") for s in segments)
        static = tag.get("file", False) and tag["kind"] in ("function", "variable")
        if anonymous or static:
            scope = tuple(s for s in segments if not s.startswith("__anon"))
            # An alias of one type in both sources is no clash: its meaning is the same.
            alias = tag.get("typeref") if tag["kind"] == "typedef" else None
            found.setdefault(tag["path"], []).append((tag["name"], scope, tag.get("line", 0), alias))
    return found


def kept_macros(source):
    """The macros a source defines and does not undefine again, with their lines."""
    live = {}
    with open(source, errors="replace") as text:
        for number, line in enumerate(text, 1):
            match = DEFINE.match(line)
            if match:
                if match.group(1) == "define":
                    live.setdefault(match.group(2), number)
                else:
                    live.pop(match.group(2), None)
    return live


def nested(a, b):
    shorter = min(len(a), len(b))
    return a[:shorter] == b[:shorter]


def check_batch(sources, names):
    faults = []
    seen = {}  # name -> [(source, scope, line, aliased type)]
    met = set()  # (name, source, other source)
    for source in sources:
        for name, scope, line, alias in names.get(source, []):
            for other, other_scope, other_line, other_alias in seen.get(name, []):
                if other == source or not nested(scope, other_scope) or (name, other, source) in met:
                    continue
                if alias is not None and alias == other_alias:
                    continue
                met.add((name, other, source))
                faults.append(f"{name}: file-local in {other}:{other_line} and {source}:{line}")
            seen.setdefault(name, []).append((source, scope, line, alias))
    for source in sources:
        for macro, line in kept_macros(source).items():
            faults.append(f"{macro}: defined at {source}:{line} and not undefined by its end")
    return faults


def main(argv):
    if len(argv) == 3 and argv[1] == "--build":
        batches = batches_of(argv[2])
    elif len(argv) > 1 and not argv[1].startswith("-"):
        batches = {"the sources given": argv[1:]}
    else:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    names = file_local_names([s for sources in batches.values() for s in sources])
    failed = False
    for batch, sources in batches.items():
        faults = check_batch(sources, names)
        if faults:
            failed = True
            print(f"{batch}: one translation unit of {len(sources)} sources")
            for fault in faults:
                print(f"  {fault}")
    if failed:
        print("Give the name another spelling in one source (or #undef the macro at the source's end).")
        return 1
    print(f"{len(batches)} batches, no file-local name met another")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
