#!/usr/bin/env python3
"""Checks the batches of a unity build: the sources of one batch are one
translation unit, so what a source keeps to itself meets the other sources.

  check-file-local-names.py [--headers ROOT] --build DIR
                                           every batch CMake wrote under DIR
  check-file-local-names.py [--headers ROOT] SOURCE...
                                           the sources given, as one batch

Fails when two sources of a batch define a file-local name alike (a function,
variable or type of an anonymous namespace, or a static function or variable,
in one namespace or one inside the other: a call could reach the other
source's overload), or when a source leaves a macro defined (it would reach
the sources after it). With the headers under ROOT it also fails when
  - a file-local function is named like a function a header declares in the
    same namespace or one inside the other (a later source's call meant for
    the header's function could reach the file-local one), and
  - a using-directive of a source reaches a later source of its batch that
    has a file-local function named like a function of the namespace the
    directive names (the later source's call could reach the namespace's
    function).
Definitions are found by Universal Ctags.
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


def tags_of(paths, kinds="+p-m"):
    """Universal Ctags' tags of the paths, as dictionaries."""
    if not shutil.which("ctags"):
        sys.exit("ctags not found: install universal-ctags (cmake/debian-packages.txt)")
    out = subprocess.run(
        ["ctags", "--output-format=json", "--languages=C,C++", "--language-force=C++", f"--kinds-C++={kinds}",
         "--fields=+KZsSn", "--extras=+F", "-o", "-"] + sorted(set(paths)),
        check=True, capture_output=True, text=True).stdout
    return [tag for tag in map(json.loads, out.splitlines()) if tag.get("_type") == "tag"]


def scope_of(tag):
    """The namespaces around a tag, anonymous ones left out."""
    segments = tag.get("scope", "").split("::") if tag.get("scope") else []
    return tuple(s for s in segments if not s.startswith("__anon"))


def namespace_functions(tags):
    """{namespace: {function name, ...}}: functions declared or defined at namespace scope, not file-local."""
    found = {}
    for tag in tags:
        if tag["kind"] not in ("function", "prototype") or tag.get("scopeKind", "namespace") != "namespace":
            continue
        if any(s.startswith("__anon") for s in tag.get("scope", "").split("::")) or tag.get("file", False):
            continue
        if MACRO_NAME.fullmatch(tag["name"]) or tag["name"].startswith("operator"):
            continue
        found.setdefault(scope_of(tag), set()).add(tag["name"])
    return found


def using_directives(tags):
    """{source: [(named namespace, scope, line), ...]}: the using-directives outside functions."""
    found = {}
    for tag in tags:
        if tag["kind"] == "using" and tag.get("scopeKind", "namespace") == "namespace":
            found.setdefault(tag["path"], []).append((tuple(tag["name"].split("::")), scope_of(tag), tag.get("line", 0)))
    return found


def opened_namespaces(tags):
    """{source: {namespace, ...}}: the namespaces each source opens, anonymous ones left out."""
    found = {}
    for tag in tags:
        if tag["kind"] == "namespace" and not tag["name"].startswith("__anon"):
            found.setdefault(tag["path"], set()).add(scope_of(tag) + (tag["name"],))
    return found


def file_local_names(sources, tags=None):
    """{source: [(name, scope, line, aliased type), ...]}; scope without its anonymous namespaces."""
    found = {source: [] for source in sources}
    if not sources:
        return found
    if tags is None:
        tags = tags_of(sources)
    for tag in tags:
        if tag["kind"] not in LOCAL_KINDS or tag["name"].startswith("__anon"):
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
            kind = "function" if tag["kind"] in ("function", "prototype") else tag["kind"]
            found.setdefault(tag["path"], []).append((tag["name"], scope, tag.get("line", 0), alias, kind))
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


def resolved(named, scope, declared):
    """The namespace a using-directive in scope names: the innermost one that exists."""
    for depth in range(len(scope), -1, -1):
        if scope[:depth] + named in declared:
            return scope[:depth] + named
    return named


def encloses(outer, inner):
    return inner[:len(outer)] == outer


def header_faults(sources, names, declared):
    """File-local functions named like a function a header declares in their namespace or one around it:
    a later source's unqualified call meant for the header's function would meet the file-local one first
    or beside it."""
    faults = []
    for source in sources:
        for name, scope, line, _, kind in names.get(source, []):
            if kind != "function":
                continue
            for namespace, functions in declared.items():
                if name in functions and encloses(namespace, scope):
                    where = "::".join(namespace) or "the global namespace"
                    faults.append(f"{name}: file-local in {source}:{line} and declared in {where} by a header")
                    break
    return faults


def directive_faults(sources, names, directives, declared, opens):
    """Using-directives that reach a later source's file-local function named like one of their namespace.
    The directive's names take part in lookups as if declared in the innermost namespace around both the
    directive and the namespace it names: a file-local function there or further out meets them."""
    faults = []
    for index, source in enumerate(sources):
        for named, scope, line in directives.get(source, []):
            namespace = resolved(named, scope, declared)
            functions = declared.get(namespace, set())
            common = 0
            while common < min(len(scope), len(namespace)) and scope[common] == namespace[common]:
                common += 1
            around = scope[:common]
            if index + 1 < len(sources):
                for other, names_there in declared.items():
                    clash = sorted(functions & names_there) if other != namespace and encloses(other, around) else []
                    for name in clash:
                        faults.append(f"{name}: using namespace {'::'.join(namespace)} at {source}:{line} meets "
                                      f"{'::'.join(other) or 'the global namespace'}'s {name} in the later sources")
            for later in sources[index + 1:]:
                if scope and not any(encloses(scope, opened) for opened in opens.get(later, ())):
                    continue  # the later source's code is never where the directive is
                for name, local_scope, local_line, _, kind in names.get(later, []):
                    if kind == "function" and name in functions and encloses(local_scope, around):
                        faults.append(f"{name}: using namespace {'::'.join(namespace)} at {source}:{line} "
                                      f"reaches the file-local {name} of {later}:{local_line}")
    return faults


def check_batch(sources, names, directives=None, declared=None, defined=None, opens=None):
    """declared: the headers' functions by namespace; defined: those and the batch's own."""
    faults = []
    if declared is not None:
        faults += header_faults(sources, names, declared)
        faults += directive_faults(sources, names, directives or {}, defined or declared, opens or {})
    seen = {}  # name -> [(source, scope, line, aliased type)]
    met = set()  # (name, source, other source)
    for source in sources:
        for name, scope, line, alias, _ in names.get(source, []):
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


def project_headers(root):
    """The headers under root, build trees left out."""
    return [str(p) for p in pathlib.Path(root).rglob("*.h")
            if not any(part.startswith("build") or part.startswith(".") for part in p.relative_to(root).parts)]


def main(argv):
    args = argv[1:]
    headers_root = None
    if len(args) >= 2 and args[0] == "--headers":
        headers_root, args = args[1], args[2:]
    if len(args) == 2 and args[0] == "--build":
        batches = batches_of(args[1])
    elif args and not args[0].startswith("-"):
        batches = {"the sources given": args}
    else:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    all_sources = [s for sources in batches.values() for s in sources]
    source_tags = tags_of(all_sources, "+pU-m") if all_sources else []
    names = file_local_names(all_sources, source_tags)
    directives = declared = opens = None
    if headers_root is not None:
        directives = using_directives(source_tags)
        opens = opened_namespaces(source_tags)
        declared = namespace_functions(tags_of(project_headers(headers_root)))
    failed = False
    batch_declared = None
    for batch, sources in batches.items():
        if declared is not None:
            # What the batch's own earlier sources define is declared for the later ones too.
            batch_declared = {k: set(v) for k, v in declared.items()}
            for k, v in namespace_functions([t for t in source_tags if t["path"] in sources]).items():
                batch_declared.setdefault(k, set()).update(v)
        faults = check_batch(sources, names, directives, declared, batch_declared if declared is not None else None, opens)
        if faults:
            failed = True
            print(f"{batch}: one translation unit of {len(sources)} sources")
            for fault in faults:
                print(f"  {fault}")
    if failed:
        print("Give the name another spelling in one source (or #undef the macro at the source's end; "
              "or move the using-directive into a function or a namespace only its source opens).")
        return 1
    print(f"{len(batches)} batches, no file-local name met another")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
