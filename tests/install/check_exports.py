#!/usr/bin/env python3
"""Fails when a library exports a symbol that is not part of its public interface.

Every defined dynamic symbol must be a public name of its library (as the export
macros mark them in the public headers), or an instantiation of a standard or
JSON library template, which the compiler emits with default visibility in any
library that uses it.
"""
import re
import subprocess
import sys

PUBLIC = {
    "libtavixnet": re.compile(
        r"^((typeinfo|typeinfo name|vtable) for )?("
        r"TavixNet_\w+"
        r"|TavixNet[A-Z]\w*::"
        r"|I\w+Plugin(::|$))"),
    "libtavixdb": re.compile(
        r"^((typeinfo|typeinfo name|vtable) for )?(TavixDb_\w+|TavixDatabase_\w+|I?TavixDb\w*(::|$))"),
    "libtavixcanvas": re.compile(r"^((typeinfo|typeinfo name|vtable) for )?TavixCanvas::(?!.*_internal)"),
    "libtavixcanvas_gio": re.compile(r"^((typeinfo|typeinfo name|vtable) for )?TavixCanvas::(?!.*_internal)"),
}
# What the sanitizers add beside an exported global (its one-definition marker).
SANITIZER = re.compile(r"^__(odr_asan|asan|tsan|ubsan)[._]")
# Template instantiations and their helpers from the standard and JSON libraries.
VAGUE = re.compile(r"(^|[\s<(,*&])(std|__gnu_cxx|nlohmann)::|^(guard variable|typeinfo|typeinfo name|vtable|VTT) for std::")


def exported(path):
    out = subprocess.run(["nm", "-D", "--defined-only", "-C", path], check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3:
            yield parts[1], parts[2]


def main(paths):
    bad = []
    for path in paths:
        name = re.sub(r"\.so.*$", "", path.rsplit("/", 1)[-1])
        public = PUBLIC[name]
        count = 0
        for kind, symbol in exported(path):
            if public.search(symbol):
                count += 1
                continue
            if SANITIZER.search(symbol):
                continue
            if kind in "WVu" and VAGUE.search(symbol.split("(", 1)[0] if not symbol.startswith(("typeinfo", "vtable", "guard", "VTT")) else symbol):
                continue
            bad.append(f"{name}: {kind} {symbol}")
        if count == 0:
            bad.append(f"{name}: exports no public symbol at all")
    for line in bad:
        print("not public:", line)
    print(f"{len(bad)} symbols exported that are not public")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
