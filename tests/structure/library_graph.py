#!/usr/bin/env python3
"""Checks the tree's library graph as CMake reports it (the --graphviz output of a configure, with the
file API's code model of the same configure).

    library_graph.py cycles --source SRC --scratch DIR [--interface NAME=IMPLEMENTER ...]
                            [--apart LIBRARY=OTHER,... ...] [--no-sources LIBRARY=REGEX ...]
    library_graph.py symbols --source SRC --scratch DIR --build BUILD
                             [--interface NAME=IMPLEMENTER ...] [--whole-archive LIBRARY=REASON ...]
    library_graph.py includes --source SRC --scratch DIR

All configure SRC into the scratch folder DIR to read the graph, so the build tree itself is never
reconfigured while its tests run.

A declared interface NAME is an interface target whose sources are its headers; IMPLEMENTER (a
comma-separated list) names the libraries that define what those headers declare.

cycles: fails when two or more of the project's libraries link each other in a circle (PUBLIC,
PRIVATE and INTERFACE links alike), counting each declared interface as a link to its implementers
unless they are top libraries (linked by no library of the project, only by programs and shared
libraries: a plug-in point), and names each such group with the links that close it. --apart fails
when LIBRARY reaches one of the OTHERs through its links; --no-sources when LIBRARY compiles a source
whose path matches REGEX.

symbols: for each static library built in BUILD, a symbol that one of its objects leaves undefined
and that another of the project's static libraries defines must be defined by a library it links,
directly or through others. Through a declared interface it links, a library may leave undefined only
what the interface's headers declare, defined by one of its implementers. A symbol the C library
defines is the C library's, even where a library of the project defines it too (a replacement that
interposes on it, as the tests' support does with dlclose). A library linked whole
($<LINK_LIBRARY:WHOLE_ARCHIVE,..> in a CMake file of the tree, or a target's
LINK_LIBRARY_OVERRIDE_<library> set to WHOLE_ARCHIVE) is an exception to "a program takes what it
calls": each must be listed with --whole-archive and its reason, which the check prints; an unlisted
one, or a listed one that nothing links whole, fails the check.

includes: a library's files (its sources and the headers of its folder) include, with quotes, only
headers of the library itself, of the libraries it links (directly or through others) and of the
declared interfaces it links. A header belongs to the library whose sources share its folder (or,
where several libraries share a folder, the one with a source of its stem), and to each target that
lists it among its sources.
"""

import ctypes
import os
import re
import subprocess
import sys


class Graph:
    """The project's targets and their link edges, from CMake's --graphviz output of a configure."""

    def __init__(self, kinds, edges):
        self.kinds = kinds  # target name -> shape ("octagon" static, "pentagon" interface, ...)
        self.edges = edges  # target name -> names it links (PUBLIC, PRIVATE and INTERFACE alike)

    def libraries(self):
        return sorted(n for n, k in self.kinds.items() if k in LIBRARY_SHAPES)

    def closure(self, name):
        seen = set()
        todo = [name]
        while todo:
            for d in self.edges.get(todo.pop(), ()):
                if d not in seen:
                    seen.add(d)
                    todo.append(d)
        return seen


NODE = re.compile(r'^\s*"(node\d+)"\s*\[\s*label\s*=\s*"([^"]*)",\s*shape\s*=\s*(\w+)')
EDGE = re.compile(r'^\s*"(node\d+)"\s*->\s*"(node\d+)"')
# Static, shared, module, interface and object libraries; imported targets and link items that are
# not targets have other shapes (or carry "::" in their name) and are left out.
LIBRARY_SHAPES = ("octagon", "doubleoctagon", "tripleoctagon", "pentagon", "hexagon")


def parse_graphviz(text):
    names = {}
    kinds = {}
    edges = {}
    for line in text.splitlines():
        m = NODE.match(line)
        if m:
            names[m.group(1)] = m.group(2)
            if "::" not in m.group(2) and not m.group(2).startswith("<"):
                kinds[m.group(2)] = m.group(3)
            continue
        m = EDGE.match(line)
        if m and m.group(1) in names and m.group(2) in names:
            a, b = names[m.group(1)], names[m.group(2)]
            if a in kinds and b in kinds:
                edges.setdefault(a, set()).add(b)
    return Graph(kinds, edges)


def configure_graph(source, scratch, cmake="cmake", defines=()):
    """Configures `source` into the folder `scratch` with --graphviz and returns its graph."""
    os.makedirs(scratch, exist_ok=True)
    with open(os.path.join(scratch, "CMakeGraphVizOptions.cmake"), "w") as fh:
        fh.write("set(GRAPHVIZ_GENERATE_PER_TARGET FALSE)\nset(GRAPHVIZ_GENERATE_DEPENDERS FALSE)\n")
    dot = os.path.join(scratch, "graph.dot")
    if os.path.exists(dot):
        os.remove(dot)
    request_codemodel(scratch)
    run = subprocess.run([cmake, "-S", source, "-B", scratch, "-G", "Ninja", f"--graphviz={dot}",
                          *[f"-D{d}" for d in defines]],
                         capture_output=True, text=True)
    if run.returncode != 0 or not os.path.exists(dot):
        raise SystemExit(f"library_graph: configuring {source} failed:\n{run.stdout}{run.stderr}")
    with open(dot) as fh:
        return parse_graphviz(fh.read())


def strongly_connected(nodes, edges):
    """Tarjan's algorithm, iterative; returns the components of two or more nodes."""
    index = {}
    low = {}
    on_stack = set()
    stack = []
    result = []
    counter = 0
    for root in nodes:
        if root in index:
            continue
        work = [(root, iter(edges.get(root, ())))]
        index[root] = low[root] = counter
        counter += 1
        stack.append(root)
        on_stack.add(root)
        while work:
            node, it = work[-1]
            advanced = False
            for succ in it:
                if succ not in index:
                    index[succ] = low[succ] = counter
                    counter += 1
                    stack.append(succ)
                    on_stack.add(succ)
                    work.append((succ, iter(edges.get(succ, ()))))
                    advanced = True
                    break
                if succ in on_stack:
                    low[node] = min(low[node], index[succ])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1:
                    result.append(component)
    return result


def top_libraries(graph, helpers=()):
    """The libraries that no library of the project links (only programs, shared libraries, object
    libraries of programs and the tests' own helper libraries `helpers` link them)."""
    linked = set()
    for user, deps in graph.edges.items():
        if graph.kinds.get(user) in ("octagon", "pentagon", "tripleoctagon") and user not in helpers:
            linked.update(deps)
    return {n for n in graph.libraries() if n not in linked}


def interface_edges(graph, interfaces, helpers=()):
    """The graph's links with each declared interface linking its implementers, but for implementers
    that are top libraries (the interface is then a plug-in point)."""
    top = top_libraries(graph, helpers)
    edges = {n: set(d) for n, d in graph.edges.items()}
    for name, iface in interfaces.items():
        for impl in iface.implementers:
            if impl not in top:
                edges.setdefault(name, set()).add(impl)
    return edges


def find_cycles(graph, interfaces=None, helpers=()):
    """The groups of two or more libraries that link each other in a circle, each sorted by name; a
    declared interface counts as a link to its implementers unless they are top libraries."""
    libs = graph.libraries()
    all_edges = interface_edges(graph, interfaces or {}, helpers)
    edges = {n: sorted(d for d in all_edges.get(n, ()) if d in graph.kinds) for n in libs}
    return sorted(sorted(g) for g in strongly_connected(libs, edges))


def report_cycles(graph, interfaces=None, helpers=(), apart=None, no_sources=None, model=None):
    interfaces = interfaces or {}
    failures = 0
    groups = find_cycles(graph, interfaces, helpers)
    all_edges = interface_edges(graph, interfaces, helpers)
    for group in groups:
        print("library_graph: these libraries link each other in a circle: " + " ".join(group))
        for name in group:
            inner = sorted(d for d in all_edges.get(name, ()) if d in group)
            how = " (a declared interface, to its implementers)" if name in interfaces else ""
            print(f"  {name} links {' '.join(inner)}{how}")
        failures += 1
    for name, others in sorted((apart or {}).items()):
        reached = sorted(set(others) & graph.closure(name))
        if reached:
            print(f"library_graph: {name} links {' '.join(reached)}, which it is to stay apart from")
            failures += 1
    for name, pattern in sorted((no_sources or {}).items()):
        target = (model or {}).get(name)
        bad = sorted(s for s in (target.sources if target else ()) if re.search(pattern, s))
        if bad:
            print(f"library_graph: {name} compiles {len(bad)} source(s) matching {pattern}: {' '.join(bad[:6])}")
            failures += 1
    if not failures:
        plug = sorted(n for n, i in interfaces.items() if set(i.implementers) <= top_libraries(graph, helpers))
        print(f"library_graph: {len(graph.libraries())} libraries, no cycle"
              + (f" (plug-in points: {' '.join(plug)})" if plug else ""))
    return 1 if failures else 0


class Interface:
    """A declared interface: the libraries that implement it and the names its headers declare."""

    def __init__(self, implementers, declared=(), headers=()):
        self.implementers = list(implementers)
        # None: the interface stands for every symbol its implementers define.
        self.declared = None if declared is None else set(declared)
        self.headers = list(headers)


def interfaces_from(pairs, model, source, whole=False):
    """{name: Interface} of NAME=IMPLEMENTER,... pairs, each with the declarations of the headers its
    interface target lists (with `whole`, each standing for everything its implementers define)."""
    result = {}
    for name, implementers in pairs.items():
        target = model.get(name)
        headers = [h for h in (target.sources if target else ()) if h.endswith(_HEADER_SUFFIXES)]
        declared = set()
        for h in headers:
            with open(os.path.join(source, h), encoding="utf-8", errors="replace") as fh:
                declared |= header_declarations(fh.read())
        result[name] = Interface(implementers, None if whole else declared, headers)
    return result


NM_LINE = re.compile(r"^(?P<object>[^:]+):\s*(?:[0-9a-fA-F]+\s+)?(?P<type>[A-Za-z])\s+(?P<name>\S+)$")


def archive_symbols(nm, archive):
    """(defined, undefined by object) of a static archive; weak and common definitions count as
    definitions, undefined weak references are left out."""
    out = subprocess.run([nm, "-A", "--no-sort", archive], check=True, capture_output=True,
                         text=True).stdout
    defined = set()
    undefined = {}
    for line in out.splitlines():
        # nm -A prints "archive:object: [value] type name".
        rest = line[len(archive) + 1:] if line.startswith(archive + ":") else line
        m = NM_LINE.match(rest)
        if not m:
            continue
        kind = m.group("type")
        name = m.group("name")
        if kind == "U":
            undefined.setdefault(m.group("object"), set()).add(name)
        elif kind in "wv":
            continue
        elif kind.isupper() or kind in ("u", "i"):
            defined.add(name)
    for obj in undefined:
        undefined[obj] -= defined
    return defined, undefined


def library_archives(model, build, names):
    """The archive of each named static library in the build tree BUILD: the path CMake gives that
    target (its artifact, relative to the build tree), so that an archive of the same name left in
    another folder of the build tree (a library that has moved folders) is never read in its place."""
    found = {}
    for name in names:
        target = model.get(name)
        if target is None or target.kind != "STATIC_LIBRARY" or not target.artifacts:
            continue
        found[name] = os.path.join(build, target.artifacts[0])
    return found


def c_library_defines(symbols):
    """Those of `symbols` that the C library itself defines (looked up in this process's global
    scope, where the C library is loaded)."""
    try:
        libc = ctypes.CDLL(None)
    except OSError:
        return set()
    found = set()
    for sym in symbols:
        try:
            getattr(libc, sym)
        except AttributeError:
            continue
        found.add(sym)
    return found


def symbol_violations(graph, archives, interfaces, nm="nm"):
    """For each static library, the symbols its objects leave undefined that another of the given
    libraries defines although the library does not link it, and that no declared interface it links
    declares in its headers (defined by one of that interface's implementers):
    {library: {symbol: (object, owners)}}."""
    symbols = {name: archive_symbols(nm, path) for name, path in archives.items()}
    definers = {}
    for name, (defined, _) in symbols.items():
        for sym in defined:
            definers.setdefault(sym, set()).add(name)
    candidates = {}
    for name in sorted(symbols):
        reach = graph.closure(name) | {name}
        missing = {}
        for obj, syms in symbols[name][1].items():
            for sym in syms:
                owners = definers.get(sym)
                if owners and not owners & reach:
                    missing.setdefault(sym, (obj, owners))
        if missing:
            candidates[name] = (reach, missing)
    wanted = sorted({sym for _, missing in candidates.values() for sym in missing})
    names = {sym: symbol_name(d) for sym, d in zip(wanted, demangle(wanted))}
    from_c_library = c_library_defines(wanted)
    result = {}
    for name, (reach, missing) in candidates.items():
        through = [interfaces[i] for i in sorted(reach) if i in interfaces]
        left = {}
        for sym, (obj, owners) in missing.items():
            if sym in from_c_library:
                continue
            if any(owners & set(i.implementers) and (i.declared is None or names[sym] in i.declared) for i in through):
                continue
            left[sym] = (obj, owners)
        if left:
            result[name] = left
    return result


def demangle(symbols):
    """The symbols as the source spells them (c++filt, one per line); as they are without c++filt."""
    if not symbols:
        return []
    try:
        run = subprocess.run(["c++filt"], input="\n".join(symbols) + "\n", capture_output=True, text=True)
        lines = run.stdout.splitlines()
        if run.returncode == 0 and len(lines) == len(symbols):
            return lines
    except OSError:
        pass
    return list(symbols)


WHOLE_ARCHIVE = re.compile(r"\$<LINK_LIBRARY:WHOLE_ARCHIVE,([A-Za-z0-9_.+-]+)>")
# A library that reaches a link through others is taken whole by overriding its feature there.
WHOLE_ARCHIVE_OVERRIDE = re.compile(r"LINK_LIBRARY_OVERRIDE_([A-Za-z0-9_.+-]+)\s+WHOLE_ARCHIVE\b")


def whole_archive_links(source):
    """{library: [CMake files]} for every library some CMake file of the tree links whole."""
    found = {}
    for dirpath, dirnames, filenames in os.walk(source):
        # Fixture projects of tests are not part of the tree's build.
        dirnames[:] = [d for d in dirnames if not d.startswith(".") and not d.startswith("build") and d != "fixtures"]
        for f in filenames:
            if f != "CMakeLists.txt" and not f.endswith(".cmake"):
                continue
            path = os.path.join(dirpath, f)
            with open(path, encoding="utf-8") as fh:
                text = fh.read()
            for name in WHOLE_ARCHIVE.findall(text) + WHOLE_ARCHIVE_OVERRIDE.findall(text):
                found.setdefault(name, []).append(os.path.relpath(path, source))
    return found


def report_symbols(graph, model, source, build, interfaces, whole_archive, nm="nm"):
    statics = [n for n, k in graph.kinds.items() if k == "octagon"]
    archives = library_archives(model, build, statics)
    absent = sorted(set(statics) - {n for n, path in archives.items() if os.path.isfile(path)})
    if absent:
        print(f"library_graph: not built in {build}: "
              + " ".join(f"{n} ({os.path.relpath(archives[n], build)})" if n in archives else n for n in absent))
        return 1
    for spec, iface in sorted(interfaces.items()):
        unknown = [i for i in iface.implementers if i not in graph.kinds]
        if graph.kinds.get(spec) != "pentagon" or unknown:
            print(f"library_graph: {spec} is not an interface target, or {' '.join(unknown)} is no library")
            return 1
        names = "all their symbols" if iface.declared is None else f"{len(iface.declared)} names"
        print(f"library_graph: {spec} is a declared interface of {' '.join(iface.headers) or 'no header'} "
              f"({names}) that {' '.join(iface.implementers)} implement(s)")
    failures = 0
    linked_whole = whole_archive_links(source)
    for name, reason in sorted(whole_archive.items()):
        if name not in linked_whole:
            print(f"library_graph: {name} is listed as linked whole, but no CMake file links it whole")
            failures += 1
        else:
            print(f"library_graph: {name} is linked whole: {reason}")
    for name, files in sorted(linked_whole.items()):
        if name not in whole_archive:
            print(f"library_graph: {' '.join(sorted(set(files)))} link {name} whole, which the list of "
                  "whole-archive links with their reasons does not name")
            failures += 1
    violations = symbol_violations(graph, archives, interfaces, nm)
    shown = sorted({sym for missing in violations.values() for sym in sorted(missing)[:12]})
    readable = dict(zip(shown, demangle(shown)))
    for name, missing in violations.items():
        owners_all = sorted({o for _, owners in missing.values() for o in owners})
        print(f"library_graph: {name} uses symbols of libraries it does not link: {' '.join(owners_all)}")
        for sym, (obj, owners) in sorted(missing.items())[:12]:
            print(f"  {obj}: {readable.get(sym, sym)} (in {' '.join(sorted(owners))})")
        if len(missing) > 12:
            print(f"  ... and {len(missing) - 12} more")
    if not violations:
        print(f"library_graph: {len(archives)} static libraries, each links every library whose symbols it uses")
    return 1 if violations or failures else 0


# ---- What a header declares -------------------------------------------------------------------------

_TOKEN = re.compile(r'[A-Za-z_]\w*|::|\[\[|\]\]|\S')
_SPECIFIERS = {"alignas", "decltype", "__attribute__", "noexcept", "sizeof", "alignof", "static_assert"}


def _strip_source(text):
    """The text without comments, literals and preprocessor lines (a literal becomes the token STR)."""
    out = []
    i = 0
    n = len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c == "#":
            # A preprocessor line, with its continuations.
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    i += 1
                i += 1
            continue
        if c == "/" and text.startswith("//", i):
            while i < n and text[i] != "\n":
                i += 1
            continue
        if c == "/" and text.startswith("/*", i):
            end = text.find("*/", i + 2)
            i = n if end < 0 else end + 2
            out.append(" ")
            continue
        if c == 'R' and text.startswith('R"', i):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if m:
                end = text.find(")" + m.group(1) + '"', i)
                i = n if end < 0 else end + len(m.group(1)) + 2
                out.append(" STR ")
                continue
        if c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            i = j + 1
            out.append(" STR ")
            continue
        if c == "\n":
            line_start = True
            out.append(c)
            i += 1
            continue
        if not c.isspace():
            line_start = False
        out.append(c)
        i += 1
    return "".join(out)


def _skip_attributes(tokens):
    out = []
    depth = 0
    for t in tokens:
        if t == "[[":
            depth += 1
        elif t == "]]" and depth:
            depth -= 1
        elif not depth:
            out.append(t)
    return out


def _declared_name(tokens):
    """The name a declaration statement declares (a function or a variable), or None."""
    tokens = _skip_attributes(tokens)
    while len(tokens) >= 2 and tokens[0] in ("public", "private", "protected") and tokens[1] == ":":
        tokens = tokens[2:]
    if not tokens or tokens[0] in ("using", "typedef", "friend", "static_assert", "namespace", "enum", "return"):
        return None
    if tokens[0] == "template":
        # Skip the template's parameter list.
        depth = 0
        for k, t in enumerate(tokens[1:], 1):
            if t == "<":
                depth += 1
            elif t == ">":
                depth -= 1
                if depth == 0:
                    tokens = tokens[k + 1:]
                    break
    angle = 0
    for k, t in enumerate(tokens):
        if t == "<":
            angle += 1
        elif t == ">" and angle:
            angle -= 1
        elif t == "=" and angle == 0 and "operator" not in tokens[:k]:
            break  # an initialised variable
        elif t == "(" and angle == 0:
            if k and tokens[k - 1] == "operator":
                return "operator()"
            j = k - 1
            while j > 0 and re.match(r"[^\w\s]+$", tokens[j]) and tokens[j] != "::":
                j -= 1
            if j < k - 1 and tokens[j] == "operator":
                return "operator" + "".join(tokens[j + 1:k])
            if k and re.match(r"[A-Za-z_]\w*$", tokens[k - 1]) and tokens[k - 1] not in _SPECIFIERS:
                # "Name(" (with "~" before a destructor's name)
                name = tokens[k - 1]
                if k >= 2 and tokens[k - 2] == "~":
                    name = "~" + name
                # A qualified declaration ("Outer::Name(") keeps its qualification.
                j = k - 1
                while j >= 2 and tokens[j - 1] == "::" and re.match(r"[A-Za-z_]\w*$", tokens[j - 2]):
                    name = tokens[j - 2] + "::" + name
                    j -= 2
                return name
            if k and tokens[k - 1] in _SPECIFIERS:
                continue
            return None
    # A variable: the last name before an initialiser or an array bound.
    if tokens[0] in ("class", "struct", "union"):
        return None
    name = None
    for t in tokens:
        if t in ("=", "[", "{"):
            break
        if re.match(r"[A-Za-z_]\w*$", t) and t not in ("const", "constexpr", "inline", "static", "extern",
                                                       "volatile", "thread_local", "mutable"):
            name = t
    return name if len(tokens) > 1 else None


def header_declarations(text):
    """The qualified names that a C++ header declares at namespace and class scope: its functions and
    variables ("Host::Internal::SetOSDTimer", "GSDumpReplayerCpu") and its classes. Names inside
    function bodies, enumerations, initialisers and anonymous namespaces are left out."""
    tokens = _TOKEN.findall(_strip_source(text))
    names = set()
    scope = []  # a name per open brace: a namespace or class name, "" for a transparent one, None to ignore
    statement = []

    def qualified(name):
        parts = [s for s in scope if s]
        return "::".join(parts + [name])

    def ignored():
        return any(s is None for s in scope)

    for t in tokens:
        if t == ";":
            if not ignored():
                name = _declared_name(statement)
                if name:
                    names.add(qualified(name))
            statement = []
        elif t == "{":
            head = _skip_attributes(statement)
            kind = None
            if head and head[0] == "inline":
                head = head[1:]
            if head and head[0] == "namespace":
                parts = [x for x in head[1:] if x != "::"]
                if not parts:
                    scope.append(None)  # anonymous: internal linkage
                else:
                    scope.append("::".join(parts))
                kind = "namespace"
            elif head[:2] == ["extern", "STR"]:
                scope.append("")
                kind = "linkage"
            elif "enum" in head:
                scope.append(None)
                kind = "enum"
            else:
                keyword = next((i for i, x in enumerate(head) if x in ("class", "struct", "union")), None)
                if keyword is not None and "(" not in head[:keyword] and "=" not in head:
                    rest = head[keyword + 1:]
                    while rest and rest[0] in ("alignas", "__attribute__"):
                        depth = 0
                        for k, x in enumerate(rest[1:], 1):
                            depth += x == "("
                            depth -= x == ")"
                            if depth == 0:
                                rest = rest[k + 1:]
                                break
                    if rest and re.match(r"[A-Za-z_]\w*$", rest[0]):
                        if not ignored():
                            names.add(qualified(rest[0]))
                        scope.append(rest[0])
                        kind = "class"
            if kind is None:
                # A function's body or an initialiser: a function defined here is declared here too.
                if not ignored():
                    name = _declared_name(statement)
                    if name and "(" in statement:
                        names.add(qualified(name))
                scope.append(None)
            statement = []
        elif t == "}":
            if scope:
                scope.pop()
            statement = []
        elif t == ":" and not ignored() and statement in (["public"], ["private"], ["protected"]):
            statement = []
        else:
            statement.append(t)
    return names


_SPECIAL_SYMBOL = re.compile(r"^(?:vtable for |typeinfo for |typeinfo name for |VTT for |construction vtable for )(.*)$")


def symbol_name(demangled):
    """The qualified name of a demangled symbol, without parameters, template arguments and ABI tags:
    "Host::GetHTTPUserAgent[abi:cxx11]()" -> "Host::GetHTTPUserAgent"; "vtable for X" -> "X"."""
    m = _SPECIAL_SYMBOL.match(demangled)
    if m:
        demangled = m.group(1)
    demangled = demangled.replace("[abi:cxx11]", "")
    operators = []

    def keep(m):
        operators.append(m.group(0).replace(" ", ""))
        return "\x00%d\x00" % (len(operators) - 1)

    text = re.sub(r"operator\s*(?:\(\)|\[\]|[^\w\s(]+)", keep, demangled)
    out = []
    depth = 0
    for c in text:
        if c == "<":
            depth += 1
        elif c == ">":
            depth -= 1
        elif depth == 0 and c == "(":
            break
        elif depth == 0:
            out.append(c)
    name = "".join(out).strip()
    # A template function's name comes after its return type.
    name = name.rsplit(" ", 1)[-1]
    return re.sub("\x00(\\d+)\x00", lambda m: operators[int(m.group(1))], name)


# ---- The file API's code model: each target's folder and sources ------------------------------------

def request_codemodel(scratch):
    query = os.path.join(scratch, ".cmake", "api", "v1", "query")
    os.makedirs(query, exist_ok=True)
    open(os.path.join(query, "codemodel-v2"), "w").close()


class Target:
    def __init__(self, name, kind, folder, sources, artifacts=(), defines=()):
        self.name = name
        self.kind = kind  # "STATIC_LIBRARY", "INTERFACE_LIBRARY", "EXECUTABLE", ...
        self.folder = folder  # where it is declared, relative to the source root
        self.sources = sources  # relative to the source root; generated files outside it are left out
        self.artifacts = list(artifacts)  # what building it makes, relative to the build tree
        self.defines = set(defines)  # the macro names its sources are compiled with (without values)


def read_codemodel(scratch):
    """{target name: Target} from the code model a configure of `scratch` replied with."""
    import glob
    import json
    reply = os.path.join(scratch, ".cmake", "api", "v1", "reply")
    index = sorted(glob.glob(os.path.join(reply, "index-*.json")))
    if not index:
        raise SystemExit(f"library_graph: no code model in {reply}")
    with open(index[-1]) as fh:
        objects = json.load(fh)["objects"]
    model = next(o for o in objects if o["kind"] == "codemodel")
    with open(os.path.join(reply, model["jsonFile"])) as fh:
        config = json.load(fh)["configurations"][0]
    targets = {}
    for entry in config["targets"]:
        with open(os.path.join(reply, entry["jsonFile"])) as fh:
            t = json.load(fh)
        sources = [s["path"] for s in t.get("sources", ()) if not os.path.isabs(s["path"]) and not s.get("isGenerated")]
        artifacts = [a["path"] for a in t.get("artifacts", ())]
        # A macro that every compile group of the target defines is defined in each of its sources.
        groups = [{d["define"].split("=", 1)[0] for d in g.get("defines", ())} for g in t.get("compileGroups", ())]
        defines = set.intersection(*groups) if groups else set()
        targets[t["name"]] = Target(t["name"], t["type"], t["paths"]["source"], sources, artifacts, defines)
    return targets


# ---- Includes ---------------------------------------------------------------------------------------

_HEADER_SUFFIXES = (".h", ".hpp", ".inl")
_INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def header_owners(model):
    """{header path: set of targets}: a header a library lists is that library's; any other header is
    the library's whose sources share its folder. Where several targets compile sources of one folder
    (libraries, or a library and programs), the header is the one's with a source of its stem, else
    theirs together, so that a program's header is no file of a library beside it."""
    listed = {}
    folders = {}
    stems = {}
    for t in model.values():
        if t.kind != "EXECUTABLE" and not t.kind.endswith("_LIBRARY"):
            continue
        for s in t.sources:
            if s.endswith(_HEADER_SUFFIXES) and t.kind != "EXECUTABLE":
                listed.setdefault(s, set()).add(t.name)
            folder = os.path.dirname(s)
            folders.setdefault(folder, set()).add(t.name)
            stems.setdefault((folder, os.path.splitext(os.path.basename(s))[0]), set()).add(t.name)
    return listed, folders, stems


def owners_of(path, owners):
    listed, folders, stems = owners
    folder = os.path.dirname(path)
    libs = set(folders.get(folder, ()))
    if len(libs) > 1:
        by_stem = stems.get((folder, os.path.splitext(os.path.basename(path))[0]))
        if by_stem:
            libs = set(by_stem)
    return libs | listed.get(path, set())


_CONDITION = re.compile(r"^\s*#\s*(if|ifdef|ifndef|elif|else|endif)\b(.*)$")
_DEFINED = re.compile(r"^(!?)\s*defined\s*\(?\s*([A-Za-z_]\w*)\s*\)?$")


def quoted_includes(text, defines=()):
    """The quoted includes of a file, but for those that a conditional rules out for a target whose
    sources are compiled with the macros `defines`: "#ifdef NAME", "#ifndef NAME", "#if defined(NAME)"
    and "#if !defined(NAME)" with NAME one of them, and the "#else" branches of those. Any other
    condition is taken as true and false at once (both branches count)."""
    found = []
    # Per open conditional: whether its branch so far is known to be skipped, and the known value of
    # its condition (None: unknown).
    stack = []
    for line in text.splitlines():
        m = _CONDITION.match(line)
        if m:
            kind, rest = m.group(1), m.group(2).split("//")[0].strip()
            if kind in ("if", "ifdef", "ifndef"):
                value = None
                if kind == "ifdef" and rest in defines:
                    value = True
                elif kind == "ifndef" and rest in defines:
                    value = False
                elif kind == "if":
                    d = _DEFINED.match(rest)
                    if d and d.group(2) in defines:
                        value = not d.group(1)
                stack.append([value is False, value])
            elif kind == "elif" and stack:
                # Skipped when an earlier branch was known to be taken; else unknown.
                stack[-1] = [stack[-1][1] is True, True if stack[-1][1] is True else None]
            elif kind == "else" and stack:
                stack[-1] = [stack[-1][1] is True, None if stack[-1][1] is None else not stack[-1][1]]
            elif kind == "endif" and stack:
                stack.pop()
            continue
        if any(skipped for skipped, _ in stack):
            continue
        inc = _INCLUDE.match(line)
        if inc:
            found.append(inc.group(1))
    return found


def resolve_include(source, including, name):
    """The tree-relative path a quoted include names: beside the including file, else from the source
    root; None for a file that is not in the tree (generated, or a system header)."""
    beside = os.path.normpath(os.path.join(os.path.dirname(including), name))
    if os.path.isfile(os.path.join(source, beside)):
        return beside
    rooted = os.path.normpath(name)
    if os.path.isfile(os.path.join(source, rooted)):
        return rooted
    return None


def library_files(source, model, owners, name):
    """The files of a library: its sources and the headers of its folders that are its alone."""
    t = model[name]
    files = set(t.sources)
    for folder in {os.path.dirname(s) for s in t.sources}:
        try:
            entries = os.listdir(os.path.join(source, folder))
        except OSError:
            continue
        for f in entries:
            path = os.path.normpath(os.path.join(folder, f))
            if f.endswith(_HEADER_SUFFIXES) and owners_of(path, owners) == {name}:
                files.add(path)
    return sorted(files)


def include_violations(graph, model, source, interface_headers):
    """For each library, the headers its files include that belong to libraries it does not reach by its
    links (nor to an interface it links): {library: [(file, header, owners)]}."""
    owners = header_owners(model)
    result = {}
    for name in sorted(model):
        t = model[name]
        # An interface target is a list of headers; the libraries that compile code are checked.
        if t.kind not in ("STATIC_LIBRARY", "OBJECT_LIBRARY", "SHARED_LIBRARY"):
            continue
        reach = graph.closure(name) | {name}
        allowed_headers = set()
        for iface in reach:
            allowed_headers.update(interface_headers.get(iface, ()))
        found = []
        for f in library_files(source, model, owners, name):
            try:
                with open(os.path.join(source, f), encoding="utf-8", errors="replace") as fh:
                    text = fh.read()
            except OSError:
                continue
            for inc in quoted_includes(text, t.defines):
                path = resolve_include(source, f, inc)
                if path is None or path in allowed_headers:
                    continue
                libs = {o for o in owners_of(path, owners) if model[o].kind != "EXECUTABLE"}
                if libs and not libs & reach:
                    found.append((f, path, libs))
        if found:
            result[name] = found
    return result


def report_includes(graph, model, source, interface_headers):
    violations = include_violations(graph, model, source, interface_headers)
    for name, found in violations.items():
        owners_all = sorted({o for _, _, libs in found for o in libs})
        print(f"library_graph: {name} includes headers of libraries it does not link: {' '.join(owners_all)}")
        for f, path, libs in found[:12]:
            print(f"  {f}: {path} (of {' '.join(sorted(libs))})")
        if len(found) > 12:
            print(f"  ... and {len(found) - 12} more")
    if not violations:
        print(f"library_graph: every library includes only headers of the libraries it links and of its interfaces")
    return 1 if violations else 0


def main(argv):
    import argparse
    parser = argparse.ArgumentParser(description="Checks the tree's library graph.")
    parser.add_argument("mode", choices=("cycles", "symbols", "includes"))
    parser.add_argument("--source", required=True, help="the source tree to configure")
    parser.add_argument("--scratch", required=True, help="a folder for the graph's configure")
    parser.add_argument("--build", help="the build tree whose archives the symbol check reads")
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--nm", default="nm")
    parser.add_argument("-D", dest="defines", action="append", default=[], help="a cache entry for the configure")
    parser.add_argument("--interface", action="append", default=[], metavar="NAME=IMPLEMENTER")
    parser.add_argument("--whole-archive", action="append", default=[], metavar="LIBRARY=REASON")
    parser.add_argument("--apart", action="append", default=[], metavar="LIBRARY=OTHER,...")
    parser.add_argument("--no-sources", action="append", default=[], metavar="LIBRARY=REGEX")
    parser.add_argument("--interfaces-cover-implementers", action="store_true",
                        help="symbols: an interface covers every symbol of its implementers, not only what its headers declare")
    args = parser.parse_args(argv)

    def pairs(items, what):
        out = {}
        for item in items:
            key, _, value = item.partition("=")
            if not key or not value:
                parser.error(f"{what} wants NAME=VALUE, got {item}")
            out[key] = value
        return out

    graph = configure_graph(args.source, args.scratch, args.cmake, args.defines)
    model = read_codemodel(args.scratch)
    interfaces = interfaces_from({k: v.split(",") for k, v in pairs(args.interface, "--interface").items()},
                                 model, args.source, args.interfaces_cover_implementers)
    if args.mode == "cycles":
        # The tests' and benchmarks' own helper libraries are not libraries of the project.
        helpers = {n for n, t in model.items() if t.folder.split("/")[0] in ("tests", "bench")}
        apart = {k: v.split(",") for k, v in pairs(args.apart, "--apart").items()}
        return report_cycles(graph, interfaces, helpers, apart, pairs(args.no_sources, "--no-sources"), model)
    if args.mode == "includes":
        return report_includes(graph, model, args.source, {})
    if not args.build:
        parser.error("symbols needs --build")
    return report_symbols(graph, model, args.source, args.build, interfaces,
                          pairs(args.whole_archive, "--whole-archive"), args.nm)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
