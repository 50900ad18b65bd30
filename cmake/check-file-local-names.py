#!/usr/bin/env python3
"""Checks the batches of a unity build: the sources of one batch are one
translation unit, so what a source leaves behind reaches the sources after it.

  check-file-local-names.py [--headers ROOT] [--live LIST] --build DIR
        every batch CMake wrote under DIR (with LIST: only those of the
        folders LIST names, one a line; batches of removed targets are left)
  check-file-local-names.py [--headers ROOT] SOURCE...
        the sources given, as one batch

ROOT (default: the tree this script is in) holds the project's headers. The
rules say what alone a source of a batch may leave to the sources after it,
and they all run in both forms:

  names: a name a source keeps to itself (a function, variable or type of an
      anonymous namespace, a static function or variable) or brings in at
      file scope with a using-declaration is not written in any other source
      of its batch (whatever it means there: a later source's lookup of it
      could meet the first source's). A file-local function is not named like
      a name the headers use (a header's template, instantiated at the
      batch's end, could reach it by argument-dependent lookup) nor like a
      function a header declares in its namespace or one around it.
  using-directives: one at namespace scope, in a source or in a header it
      includes, reaches every later source whose code is in its namespace. A
      later source that does not have the same directive (itself or through
      its own headers) writes none of the names the directive's namespace
      declares.
  preprocessor: a source leaves no macro defined and undefines none it did
      not define; it leaves no pragma state behind (every push popped, no
      pack, optimize or diagnostic setting outside a push it pops).

Definitions are found by Universal Ctags; the names a source writes are its
identifiers outside comments, literals and preprocessor lines (member names
after . and -> left out).
"""
import json
import pathlib
import re
import shutil
import subprocess
import sys

LOCAL_KINDS = {"function", "prototype", "variable", "class", "struct", "union", "enum", "typedef"}
DECLARED_KINDS = LOCAL_KINDS | {"namespace"}
MACRO_NAME = re.compile(r"[A-Z][A-Z0-9_]*")
DEFINE = re.compile(r"^\s*#\s*(define|undef)\s+([A-Za-z_][A-Za-z0-9_]*)")
PRAGMA = re.compile(r"^\s*#\s*pragma\s+(.*?)\s*$")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
USING_DECLARATION = re.compile(r"^\s*using\s+(?:typename\s+)?(?:::)?((?:\w+::)+)(\w+)\s*;", re.M)
CALL = re.compile(r"()\b([A-Za-z_]\w*)\s*\(\s*[^)\s]")
IDENTIFIER = re.compile(r"()\b([A-Za-z_]\w*)")
# Pragmas that change nothing after the source: the header guard and messages.
HARMLESS_PRAGMA = re.compile(r"^(once|message\b|GCC\s+(warning|error|poison)\b)")
# Pragma states with a stack: what opens one, what closes it.
STACKS = [
    ("pack", re.compile(r"^pack\s*\(\s*push\b"), re.compile(r"^pack\s*\(\s*pop\b")),
    ("GCC diagnostic", re.compile(r"^GCC\s+diagnostic\s+push\b"), re.compile(r"^GCC\s+diagnostic\s+pop\b")),
    ("GCC options", re.compile(r"^GCC\s+push_options\b"), re.compile(r"^GCC\s+pop_options\b")),
    ("GCC visibility", re.compile(r"^GCC\s+visibility\s+push\b"), re.compile(r"^GCC\s+visibility\s+pop\b")),
]


def batches_of(build, live=None):
    """{batch file: [source, ...]} from the batch files CMake wrote; with live, only under those folders."""
    batches = {}
    roots = [pathlib.Path(folder) for folder in live] if live is not None else [pathlib.Path(build)]
    for root in roots:
        if not root.is_dir():
            continue
        for batch in sorted(root.rglob("unity_*")):
            if not re.fullmatch(r"unity_\d+_(c|cxx)\.(c|cxx)", batch.name) or batch.parent.name != "Unity":
                continue
            sources = re.findall(r'^#include "(.*)"$', batch.read_text(errors="replace"), re.M)
            if sources:
                batches[str(batch)] = sources
    return batches


def tags_of(paths, kinds="+pU-m"):
    """Universal Ctags' tags of the paths, as dictionaries."""
    if not shutil.which("ctags"):
        sys.exit("ctags not found: install universal-ctags (cmake/debian-packages.txt)")
    if not paths:
        return []
    out = subprocess.run(
        ["ctags", "--output-format=json", "--languages=C,C++", "--language-force=C++", f"--kinds-C++={kinds}",
         "--fields=+KZsSne", "--fields-C++=+{template}", "--extras=+F", "-o", "-"] + sorted(set(paths)),
        check=True, capture_output=True, text=True).stdout
    return [tag for tag in map(json.loads, out.splitlines()) if tag.get("_type") == "tag"]


def scope_of(tag):
    """The namespaces around a tag, anonymous ones left out."""
    segments = tag.get("scope", "").split("::") if tag.get("scope") else []
    return tuple(s for s in segments if not s.startswith("__anon"))


def at_namespace_scope(tag):
    return tag.get("scopeKind", "namespace") == "namespace"


def code_of(path):
    """The source without comments, literals and preprocessor lines (lines kept)."""
    text = pathlib.Path(path).read_text(errors="replace")
    text = re.sub(r'R"([^()\s\\]{0,16})\((.|\n)*?\)\1"', lambda m: "\n" * m.group(0).count("\n"), text)
    pattern = re.compile(r'//[^\n]*|/\*(.|\n)*?\*/|"(\\.|[^"\\\n])*"|\'(\\.|[^\'\\\n])*\'')
    text = pattern.sub(lambda m: "\n" * m.group(0).count("\n") if m.group(0).startswith("/*") else " ", text)
    return re.sub(r"^\s*#[^\n]*(\\\n[^\n]*)*", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.M)


def unqualified(pattern, code):
    """The names a pattern finds in code that are not members (after . or ->) nor qualified (after X::)."""
    found = set()
    for match in pattern.finditer(code):
        before = code[:match.start(2)].rstrip()[-3:]
        if before.endswith(".") or before.endswith("->"):
            continue
        if before.endswith("::") and re.search(r"[\w>]\s*::$", code[max(0, match.start(2) - 80):match.start(2)]):
            continue
        found.add(match.group(2))
    return found


class Source:
    """What one file declares, writes, includes and leaves behind."""

    def __init__(self, path, tags):
        self.path = path
        self.tags = tags
        self.code = code_of(path)
        self.written = unqualified(IDENTIFIER, self.code)
        self.uncommented = re.sub(r"//[^\n]*|/\*(.|\n)*?\*/", " ", pathlib.Path(path).read_text(errors="replace"))
        self.includes = INCLUDE.findall(pathlib.Path(path).read_text(errors="replace"))
        self.opens = {scope_of(t) + (t["name"],) for t in tags
                      if t["kind"] == "namespace" and not t["name"].startswith("__anon")}
        self.directives = [(tuple(t["name"].lstrip(":").split("::")), scope_of(t), t.get("line", 0))
                           for t in tags if t["kind"] == "using" and at_namespace_scope(t)]
        self.scopes = {(t["name"], t.get("line", 0)): t.get("scope", "").split("::") for t in tags}
        self.locals = self._file_local_names() + self._using_declarations()

    def _file_local_names(self):
        found = []
        for tag in self.tags:
            if tag["kind"] not in LOCAL_KINDS or tag["name"].startswith("__anon") or not at_namespace_scope(tag):
                continue
            if MACRO_NAME.fullmatch(tag["name"]):
                continue  # a macro's use at namespace level (TEST(...) { ... }), not a name of the source
            segments = tag.get("scope", "").split("::") if tag.get("scope") else []
            anonymous = any(s.startswith("__anon") for s in segments)
            static = is_static(tag)
            if anonymous or static:
                kind = "function" if tag["kind"] in ("function", "prototype") else tag["kind"]
                found.append((tag["name"], scope_of(tag), tag.get("line", 0), kind))
        return found

    def _using_declarations(self):
        """Names a using-declaration outside functions and classes brings in, with the namespace it stands in."""
        bodies = [(t["line"], t.get("end", t["line"])) for t in self.tags
                  if t["kind"] in ("function", "class", "struct", "union", "enum") and "end" in t]
        spaces = [(t["line"], t.get("end", t["line"]), scope_of(t) + (t["name"],)) for t in self.tags
                  if t["kind"] == "namespace" and "end" in t]
        found = []
        for match in USING_DECLARATION.finditer(self.code):
            line = self.code.count("\n", 0, match.start(2)) + 1
            if any(first < line <= last for first, last in bodies):
                continue
            around = max((s for s in spaces if s[0] <= line <= s[1]), key=lambda s: s[0], default=None)
            scope = tuple(n for n in (around[2] if around else ()) if not n.startswith("__anon"))
            found.append((match.group(2), scope, line, "using " + match.group(1) + match.group(2)))
        return found

    def kept_macros(self):
        """Macros defined and not undefined by the end, and macros undefined that the source did not define."""
        live, foreign = {}, {}
        with open(self.path, errors="replace") as text:
            for number, line in enumerate(text, 1):
                match = DEFINE.match(line)
                if not match:
                    continue
                if match.group(1) == "define":
                    live.setdefault(match.group(2), number)
                elif match.group(2) in live:
                    live.pop(match.group(2))
                else:
                    foreign.setdefault(match.group(2), number)
        return live, foreign

    def pragma_faults(self):
        """Pragma state the source leaves to the sources after it."""
        faults = []
        open_stacks = {name: [] for name, _, _ in STACKS}
        with open(self.path, errors="replace") as text:
            for number, line in enumerate(text, 1):
                match = PRAGMA.match(line)
                if not match:
                    continue
                pragma = match.group(1)
                if HARMLESS_PRAGMA.match(pragma):
                    continue
                for name, push, pop in STACKS:
                    if push.match(pragma):
                        open_stacks[name].append(number)
                        break
                    if pop.match(pragma):
                        if open_stacks[name]:
                            open_stacks[name].pop()
                        else:
                            faults.append(f"#pragma {pragma} at {self.path}:{number} pops what it did not push")
                        break
                else:
                    family = "GCC diagnostic" if pragma.startswith("GCC diagnostic") else None
                    if not (family and open_stacks[family]):
                        faults.append(f"#pragma {pragma} at {self.path}:{number} is in force after the source")
        for name, lines in open_stacks.items():
            for number in lines:
                faults.append(f"#pragma {name} push at {self.path}:{number} is not popped by the source's end")
        return faults


def is_static(tag):
    """A static function or variable (Universal Ctags also marks a source's prototypes and namespaces)."""
    if not tag.get("file", False) or tag["kind"] not in ("function", "variable", "prototype"):
        return False
    return tag["kind"] != "prototype" or re.search(r"\bstatic\b", tag.get("pattern", "")) is not None


def namespace_names(tags, kinds=DECLARED_KINDS, functions_only=False):
    """{namespace: {name, ...}}: names declared at namespace scope, file-local ones left out."""
    found = {}
    for tag in tags:
        if not at_namespace_scope(tag) and tag["kind"] != "enumerator":
            continue
        if tag["kind"] not in kinds or (functions_only and tag["kind"] not in ("function", "prototype")):
            continue
        if any(s.startswith("__anon") for s in tag.get("scope", "").split("::")) or is_static(tag):
            continue
        if tag["name"].startswith("operator") or tag["name"].startswith("__anon"):
            continue
        scope = scope_of(tag)
        if tag["kind"] == "enumerator":
            scope = scope[:-1]  # an unscoped enumeration's values are its namespace's names
        found.setdefault(scope, set()).add(tag["name"])
    return found


def encloses(outer, inner):
    return inner[:len(outer)] == outer


def resolved(named, scope, declared):
    """The namespace a using-directive in scope names: the innermost one that exists."""
    for depth in range(len(scope), -1, -1):
        if scope[:depth] + named in declared:
            return scope[:depth] + named
    return named


class Tree:
    """The project's headers: what they declare and write, and which includes which."""

    def __init__(self, root):
        self.root = pathlib.Path(root)
        # Build trees and the check's own probes (tests/file_local) are not the project's headers.
        self.headers = [str(p) for p in self.root.rglob("*.h")
                        if not any(part.startswith("build") or part.startswith(".")
                                   for part in p.relative_to(self.root).parts)
                        and not p.relative_to(self.root).as_posix().startswith("tests/file_local/")]
        tags = tags_of(self.headers)
        self.declared = namespace_names(tags)
        self.functions = namespace_names(tags, functions_only=True)
        by_path = {}
        for tag in tags:
            by_path.setdefault(tag["path"], []).append(tag)
        self.directives = {}  # header -> [(named, scope, line)]
        for path, header_tags in by_path.items():
            found = [(tuple(t["name"].lstrip(":").split("::")), scope_of(t), t.get("line", 0))
                     for t in header_tags if t["kind"] == "using" and at_namespace_scope(t)]
            if found:
                self.directives[path] = found
        # Unqualified calls within the headers' templates (a class template's members included).
        self.template_calls = {}
        self.includes = {}
        for header in self.headers:
            lines = code_of(header).split("\n")
            for tag in by_path.get(header, []):
                if "template" in tag and "end" in tag:
                    body = "\n".join(lines[tag["line"] - 1:tag["end"]])
                    self.template_calls.setdefault(header, set()).update(unqualified(CALL, body))
            self.includes[header] = INCLUDE.findall(pathlib.Path(header).read_text(errors="replace"))
        self.by_suffix = {}
        for header in self.headers:
            parts = pathlib.Path(header).parts
            for depth in range(1, min(4, len(parts)) + 1):
                self.by_suffix.setdefault("/".join(parts[-depth:]), []).append(header)

    def resolve(self, name, beside):
        """The project header an #include "name" in the file `beside` means, if any."""
        near = str(pathlib.Path(beside).parent / name)
        if pathlib.Path(near).is_file() and near in self.includes:
            return near
        found = self.by_suffix.get(name, [])
        return found[0] if len(found) == 1 else (near if near in self.includes else None)

    def closure(self, path, includes):
        """Every project header a file includes, directly or through others."""
        seen, todo = set(), [(name, path) for name in includes]
        while todo:
            name, beside = todo.pop()
            header = self.resolve(name, beside)
            if header and header not in seen:
                seen.add(header)
                todo += [(n, header) for n in self.includes.get(header, [])]
        return seen


def reaches(scope, source):
    """Whether code of the source lies in the namespace scope (the global one: always)."""
    return not scope or any(encloses(scope, opened) for opened in source.opens)


def meanings(source, tree):
    """{name: {(scope, origin), ...}} for the names the source writes: where a declaration of it stands at
    namespace scope for the source (the headers', its own, the using-declarations' and -directives' it has),
    and the namespace the declared entity is of (a file-local one: of the source alone)."""
    found = {}
    for names in (tree.declared, namespace_names(source.tags)):
        for namespace, declared in names.items():
            for name in declared & source.written:
                found.setdefault(name, set()).add((namespace, namespace))
    for name, scope, _, kind in source.locals:
        origin = resolved(tuple(kind[6:].split("::")[:-1]), scope, tree.declared) if kind.startswith("using ") \
            else scope + (source.path,)
        found.setdefault(name, set()).add((scope, origin))
    for named, scope, _ in source.directives:
        namespace = resolved(named, scope, tree.declared)
        for name in tree.declared.get(namespace, set()) & source.written:
            found.setdefault(name, set()).add((scope, namespace))
    return found


def name_faults(sources, tree, template_calls):
    """Names a source keeps to itself or brings in with a using-declaration that another source of its batch
    writes where they reach, meaning a name of the same or an outer namespace."""
    faults = []
    meant = [meanings(s, tree) for s in sources]
    for index, source in enumerate(sources):
        for name, scope, line, kind in source.locals:
            using = kind.startswith("using ")
            # A using-declaration reaches the later sources only; a file-local name also the earlier ones'
            # templates, instantiated at the batch's end.
            for other_index, other in enumerate(sources):
                if other is source or (using and other_index < index) or not reaches(scope, other):
                    continue
                if using and any(k == kind for _, _, _, k in other.locals):
                    continue  # its own using-declaration of the same name: the name means the same there
                origin = resolved(tuple(kind[6:].split("::")[:-1]), scope, tree.declared) if using \
                    else scope + (source.path,)
                if not any(encloses(outer, scope) and other_origin != origin
                           for outer, other_origin in meant[other_index].get(name, ())):
                    continue  # written there for the same entity, or for a name of an inner scope, which hides it
                if not using and kind != "function" and any(n == name and s == scope for n, s, _, _ in other.locals):
                    continue  # defined twice in one namespace: the compiler refuses it
                what = f"brought in by {kind}" if using else "file-local"
                faults.append(f"{name}: {what} at {source.path}:{line} reaches {other.path}, where {name} "
                              "means a name of its namespace or one around it")
            if kind != "function":
                continue
            declaring = [ns for ns, names in tree.functions.items() if name in names and encloses(ns, scope)]
            if declaring:
                where = "::".join(declaring[0]) or "the global namespace"
                faults.append(f"{name}: file-local at {source.path}:{line} and declared in {where} by a header")
                continue
            # Argument-dependent lookup from a header's template, at the batch's end, reaches a static function
            # for its namespace's types, and a function of an anonymous namespace for that namespace's types:
            # another source's file-local types there.
            static = not any(s.startswith("__anon") for s in source.scopes.get((name, line), ()))
            typed = static or any(k not in ("function", "variable") and s == scope and not k.startswith("using")
                                  for other in sources if other is not source for _, s, _, k in other.locals)
            if typed and name in template_calls:
                faults.append(f"{name}: file-local function at {source.path}:{line} and called by a header's "
                              "template (at the batch's end argument-dependent lookup could reach it)")
    # A function of a source that no header declares is as much the source's own: a header's template
    # instantiated at the batch's end reaches it by argument-dependent lookup where the source alone does not.
    for source in sources:
        for namespace, names in namespace_names(source.tags, functions_only=True).items():
            for name in sorted(names & template_calls):
                if name not in tree.functions.get(namespace, set()) and not MACRO_NAME.fullmatch(name):
                    where = "::".join(namespace) or "the global namespace"
                    faults.append(f"{name}: defined in {where} by {source.path} alone and called by a header's "
                                  "template (at the batch's end argument-dependent lookup could reach it)")
    return faults


def has_directive(source, headers, tree, namespace, scope):
    """Whether a source has, itself or through its headers, a directive naming namespace at scope."""
    own = [(named, where) for named, where, _ in source.directives]
    own += [(named, where) for header in headers for named, where, _ in tree.directives.get(header, [])]
    return any(where == scope and resolved(named, where, tree.declared) == namespace for named, where in own)


def directive_faults(sources, tree, batch_declared, closures):
    """Using-directives that reach a later source which writes a name of their namespace without having them."""
    faults = []
    for index, source in enumerate(sources):
        found = [(named, scope, f"{source.path}:{line}") for named, scope, line in source.directives]
        for header in sorted(closures[index]):
            found += [(named, scope, f"{header}:{line}") for named, scope, line in tree.directives.get(header, [])]
        for named, scope, where in found:
            namespace = resolved(named, scope, batch_declared)
            names = batch_declared.get(namespace, set())
            for later, headers in zip(sources[index + 1:], closures[index + 1:]):
                if scope and not any(encloses(scope, opened) for opened in later.opens):
                    continue  # the later source's code is never where the directive is
                if has_directive(later, headers, tree, namespace, scope):
                    continue
                around = tuple(a for a, b in zip(scope, namespace) if a == b)
                other_meaning = meanings(later, tree)
                met = sorted(n for n in names & later.written
                             if any(origin != namespace and encloses(where, around)
                                    for where, origin in other_meaning.get(n, ())))
                if met:
                    faults.append(f"{', '.join(met[:3])}: using namespace {'::'.join(namespace)} at {where} "
                                  f"reaches {later.path}, which writes it without the directive")
    return faults


def check_batch(sources, tree):
    batch_declared = {k: set(v) for k, v in tree.declared.items()}
    for source in sources:
        for k, v in namespace_names(source.tags).items():
            batch_declared.setdefault(k, set()).update(v)
    closures = [tree.closure(s.path, s.includes) for s in sources]
    template_calls = set()
    for header in set().union(*closures):
        template_calls |= tree.template_calls.get(header, set())
    faults = name_faults(sources, tree, template_calls) + directive_faults(sources, tree, batch_declared, closures)
    for index, source in enumerate(sources):
        live, foreign = source.kept_macros()
        for macro, line in live.items():
            faults.append(f"{macro}: defined at {source.path}:{line} and not undefined by its end")
        # Undefining another's macro reaches the later sources that write it, and the standard headers
        # included after it read their own (NDEBUG, the reserved _NAMES).
        for macro, line in foreign.items():
            later = [o for o in sources[index + 1:] if re.search(rf"\b{macro}\b", o.uncommented)]
            if later or macro == "NDEBUG" or macro.startswith("_"):
                where = f"{later[0].path} writes it" if later else "the standard headers read it"
                faults.append(f"{macro}: undefined at {source.path}:{line}, which did not define it ({where})")
        faults += source.pragma_faults()
    return faults


def main(argv):
    args = argv[1:]
    headers_root = str(pathlib.Path(__file__).resolve().parent.parent)
    live = None
    while len(args) >= 2 and args[0] in ("--headers", "--live"):
        if args[0] == "--headers":
            headers_root = args[1]
        else:
            # No list: the build compiles nothing in batches (-DTAVIX_UNITY=OFF).
            listed = pathlib.Path(args[1])
            live = [line.strip() for line in listed.read_text().splitlines() if line.strip()] \
                if listed.is_file() else []
        args = args[2:]
    if len(args) == 2 and args[0] == "--build":
        batches = batches_of(args[1], live)
    elif args and not args[0].startswith("-"):
        batches = {"the sources given": args}
    else:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    missing = sorted({s for sources in batches.values() for s in sources if not pathlib.Path(s).is_file()})
    if missing:
        print("sources of the batches that are not there (configure again): " + ", ".join(missing))
        return 1
    all_sources = sorted({s for sources in batches.values() for s in sources})
    by_path = {s: [] for s in all_sources}
    for tag in tags_of(all_sources):
        by_path.setdefault(tag["path"], []).append(tag)
    parsed = {s: Source(s, by_path[s]) for s in all_sources}
    tree = Tree(headers_root)
    failed = False
    for batch, sources in batches.items():
        faults = check_batch([parsed[s] for s in sources], tree)
        if faults:
            failed = True
            print(f"{batch}: one translation unit of {len(sources)} sources")
            for fault in faults:
                print(f"  {fault}")
    if failed:
        print("Give the name another spelling (or move it into the function or class that uses it); undefine the "
              "macro or pop the pragma by the source's end; give the later source the directive too.")
        return 1
    print(f"{len(batches)} batches, nothing of a source reaches another")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
