#!/usr/bin/env python3
"""Checks the tree's library graph as CMake reports it (the --graphviz output of a configure).

    library_graph.py cycles --source SRC --scratch DIR
    library_graph.py symbols --source SRC --scratch DIR --build BUILD
                             [--interface NAME=IMPLEMENTER ...] [--whole-archive LIBRARY=REASON ...]

Both configure SRC into the scratch folder DIR to read the graph, so the build tree itself is never
reconfigured while its tests run.

cycles: fails when two or more of the project's libraries link each other in a circle (PUBLIC,
PRIVATE and INTERFACE links alike), and names each such group with the links that close it.

symbols: for each static library built in BUILD, a symbol that one of its objects leaves undefined
and that another of the project's static libraries defines must be defined by a library it links,
directly or through others. A declared interface NAME (an interface target) whose implementer is
IMPLEMENTER lets a library that links NAME leave IMPLEMENTER's symbols to the program that links
both (IMPLEMENTER may be a comma-separated list). A library linked whole ($<LINK_LIBRARY:WHOLE_ARCHIVE,..>
in a CMake file of the tree, or a target's LINK_LIBRARY_OVERRIDE_<library> set to WHOLE_ARCHIVE) is
an exception to "a program takes what it calls": each must be listed with --whole-archive and its
reason, which the check prints; an unlisted one, or a listed one that nothing links whole, fails the
check.
"""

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


def find_cycles(graph):
    """The groups of two or more libraries that link each other in a circle, each sorted by name."""
    libs = graph.libraries()
    edges = {n: sorted(d for d in graph.edges.get(n, ()) if d in graph.kinds) for n in libs}
    return sorted(sorted(g) for g in strongly_connected(libs, edges))


def report_cycles(graph):
    groups = find_cycles(graph)
    if not groups:
        print(f"library_graph: {len(graph.libraries())} libraries, no cycle")
        return 0
    for group in groups:
        print("library_graph: these libraries link each other in a circle: " + " ".join(group))
        for name in group:
            inner = sorted(d for d in graph.edges.get(name, ()) if d in group)
            print(f"  {name} links {' '.join(inner)}")
    return 1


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


def find_archives(build, names):
    """The archive file of each named static library in the build tree."""
    wanted = {f"lib{n}.a": n for n in names}
    found = {}
    for dirpath, dirnames, filenames in os.walk(build):
        dirnames[:] = [d for d in dirnames if d not in ("CMakeFiles", ".cmake")]
        for f in filenames:
            if f in wanted and wanted[f] not in found:
                found[wanted[f]] = os.path.join(dirpath, f)
    return found


def symbol_violations(graph, archives, interfaces, nm="nm"):
    """For each static library, the symbols its objects leave undefined that another of the given
    libraries defines although the library does not link it: {library: {symbol: (object, owners)}}."""
    symbols = {name: archive_symbols(nm, path) for name, path in archives.items()}
    definers = {}
    for name, (defined, _) in symbols.items():
        for sym in defined:
            definers.setdefault(sym, set()).add(name)
    result = {}
    for name in sorted(symbols):
        reach = graph.closure(name) | {name}
        for iface in list(reach):
            reach.update(interfaces.get(iface, ()))
        missing = {}
        for obj, syms in symbols[name][1].items():
            for sym in syms:
                owners = definers.get(sym)
                if owners and not owners & reach:
                    missing.setdefault(sym, (obj, owners))
        if missing:
            result[name] = missing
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


def report_symbols(graph, source, build, interfaces, whole_archive, nm="nm"):
    statics = [n for n, k in graph.kinds.items() if k == "octagon"]
    archives = find_archives(build, statics)
    absent = sorted(set(statics) - set(archives))
    if absent:
        print(f"library_graph: not built in {build}: {' '.join(absent)}")
        return 1
    for spec, implementers in sorted(interfaces.items()):
        unknown = [i for i in implementers if i not in graph.kinds]
        if graph.kinds.get(spec) != "pentagon" or unknown:
            print(f"library_graph: {spec} is not an interface target, or {' '.join(unknown)} is no library")
            return 1
        print(f"library_graph: {spec} is a declared interface that {' '.join(implementers)} implement(s)")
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


def main(argv):
    import argparse
    parser = argparse.ArgumentParser(description="Checks the tree's library graph.")
    parser.add_argument("mode", choices=("cycles", "symbols"))
    parser.add_argument("--source", required=True, help="the source tree to configure")
    parser.add_argument("--scratch", required=True, help="a folder for the graph's configure")
    parser.add_argument("--build", help="the build tree whose archives the symbol check reads")
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--nm", default="nm")
    parser.add_argument("-D", dest="defines", action="append", default=[], help="a cache entry for the configure")
    parser.add_argument("--interface", action="append", default=[], metavar="NAME=IMPLEMENTER")
    parser.add_argument("--whole-archive", action="append", default=[], metavar="LIBRARY=REASON")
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
    if args.mode == "cycles":
        return report_cycles(graph)
    if not args.build:
        parser.error("symbols needs --build")
    interfaces = {k: v.split(",") for k, v in pairs(args.interface, "--interface").items()}
    return report_symbols(graph, args.source, args.build, interfaces,
                          pairs(args.whole_archive, "--whole-archive"), args.nm)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
