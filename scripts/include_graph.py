#!/usr/bin/env python3
"""Checks the include graph of src/: no loop, no room reaching up.

A unit is a header and its source of the same name (X.h with X.cpp); unit A
depends on unit B when either file of A includes B.h. Two checks:

- No loop: no unit depends on itself through a chain of others.
- No room above: a room is a folder whose CMakeLists.txt makes a library
  (add_library(zv_NAME STATIC ...)); a file may include headers of its own
  room and of the rooms its library links, directly or through them
  (target_link_libraries). The CMake files are the one declaration of who
  may use whom.

Usage: include_graph.py [SOURCE_ROOT]   (default: the tree this script is in)
Exit status 0 when both hold, 1 with one line per fault otherwise.
"""

import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
LIBRARY = re.compile(r'add_library\(\s*(zv_\w+)\s+(STATIC|INTERFACE|SHARED|OBJECT)')
LINKS = re.compile(r'target_link_libraries\(\s*(zv_\w+)([^)]*)\)', re.S)


def rooms_of(src):
    """Room folder (relative to src) -> library, and library -> linked libraries."""
    room_lib, links = {}, {}
    for cmake in sorted(src.rglob("CMakeLists.txt")):
        text = cmake.read_text()
        folder = cmake.parent.relative_to(src).as_posix()
        for lib, kind in LIBRARY.findall(text):
            if kind != "INTERFACE" and folder not in room_lib:
                room_lib[folder] = lib
            links.setdefault(lib, set())
        for lib, rest in LINKS.findall(text):
            links.setdefault(lib, set()).update(re.findall(r"\bzv_\w+", rest))
    return room_lib, links


def closure(lib, links):
    seen, todo = set(), [lib]
    while todo:
        for dep in links.get(todo.pop(), ()):
            if dep not in seen:
                seen.add(dep)
                todo.append(dep)
    return seen


def room_of(path, room_lib):
    """The deepest room folder holding `path` (relative to src), or None."""
    parts = pathlib.PurePosixPath(path).parts
    for n in range(len(parts) - 1, 0, -1):
        folder = "/".join(parts[:n])
        if folder in room_lib:
            return folder
    return None


def find_cycles(graph):
    """Every strongly connected part of more than one unit (or a unit on itself)."""
    index, low, stack, on, parts = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        # Iterative Tarjan: the graph is small, but recursion limits are not.
        work = [(v, iter(sorted(graph.get(v, ()))))]
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        while work:
            node, edges = work[-1]
            for w in edges:
                if w not in index:
                    index[w] = low[w] = counter[0]
                    counter[0] += 1
                    stack.append(w)
                    on.add(w)
                    work.append((w, iter(sorted(graph.get(w, ())))))
                    break
                if w in on:
                    low[node] = min(low[node], index[w])
            else:
                work.pop()
                if work:
                    low[work[-1][0]] = min(low[work[-1][0]], low[node])
                if low[node] == index[node]:
                    part = []
                    while True:
                        w = stack.pop()
                        on.discard(w)
                        part.append(w)
                        if w == node:
                            break
                    if len(part) > 1 or node in graph.get(node, ()):
                        parts.append(sorted(part))

    for v in sorted(graph):
        if v not in index:
            visit(v)
    return parts


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    src = root / "src"
    room_lib, links = rooms_of(src)
    allowed = {room: {lib} | closure(lib, links) for room, lib in room_lib.items()}

    faults = []
    graph = {}
    files = sorted(p for p in src.rglob("*") if p.suffix in (".h", ".cpp"))
    for path in files:
        rel = path.relative_to(src).as_posix()
        unit = rel.rsplit(".", 1)[0]
        graph.setdefault(unit, set())
        room = room_of(rel, room_lib)
        for target in INCLUDE.findall(path.read_text(errors="replace")):
            if not (src / target).is_file():
                continue  # a system or generated header
            target_unit = target.rsplit(".", 1)[0]
            if target_unit != unit:
                graph[unit].add(target_unit)
            target_room = room_of(target, room_lib)
            if room and target_room and room_lib[target_room] not in allowed[room]:
                faults.append(f"src/{rel}: includes {target}, but {room_lib[room]} "
                              f"does not link {room_lib[target_room]} ({target_room})")
    for part in find_cycles(graph):
        faults.append("include loop between units: " + ", ".join(part))

    for fault in faults:
        print(fault)
    if not faults:
        print(f"{len(files)} files in {len(room_lib)} rooms: no include loop, no room reaching up")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
