#!/usr/bin/env python3
"""Checks that the folders keep to their layers, as tools/layers.txt under the
root writes them bottom up.

Includes (the default): every include of a file of the tree, written with
quotes or angle brackets and with any blanks the preprocessor allows, must
name a file of the including file's own folder or of a folder of a lower
layer; folders of one layer do not include each other, no library folder
includes one of the outside folders (tools, tests, ...), and a folder with
sources that the order does not place is an error. Folders that include
each other in a circle are named with the includes that close it.

Calls (--calls): of the given object files of the library, every symbol one
of them uses that another defines must come from its own folder or a lower
layer, by the same rule. Only strong definitions (T, D, B, R) count: weak
ones come from headers and templates, which the include check covers, and a
symbol no object defines (the system's, a sanitizer's) is not the library's.
Needs nm on Linux; elsewhere the check is skipped with status 77.

    check-layers.py [ROOT] [--calls OBJECT...]

Status 0 when the layers hold, 1 with a line for each breach, 2 when the
order cannot be read or an object not be placed.
"""
import os
import re
import shutil
import subprocess
import sys

ORDER = os.path.join("tools", "layers.txt")
# A directive may have blanks before and after its '#', and none or some
# before the name; the name is the file of the tree or a system header.
INCLUDE = re.compile(r'^[ \t\f\v]*#[ \t\f\v]*include[ \t\f\v]*(?:"([^"\n]+)"|<([^>\n]+)>)', re.M)
SOURCES = (".h", ".hh", ".hpp", ".hxx", ".inl", ".ipp", ".c", ".cc", ".cpp", ".cxx")
SKIP = {".git", "__pycache__"}
STRONG = set("TDBR")


class Unusable(Exception):
    """An order or an object the check cannot work with."""


class Layers:
    def __init__(self, root):
        self.rank, self.outside = {}, set()
        path = os.path.join(root, ORDER)
        try:
            with open(path, encoding="utf-8") as f:
                lines = f.read().splitlines()
        except OSError as e:
            raise Unusable("cannot read the layer order %s: %s" % (ORDER, e.strerror))
        layer = 0
        for line in lines:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            outside = line.startswith("outside:")
            names = line[len("outside:"):].split() if outside else line.split()
            for name in names:
                if name in self.rank:
                    raise Unusable("%s places %s twice" % (ORDER, name))
                self.rank[name] = None if outside else layer
                if outside:
                    self.outside.add(name)
            if not outside:
                layer += 1

    def breach(self, here, there):
        """Why a file of folder `here` may not use folder `there`, or None.
        Folders the order does not place are reported on their own."""
        if here == there or here not in self.rank or there not in self.rank:
            return None
        if here in self.outside:
            return None
        if there in self.outside:
            return "%s is outside the library" % there
        if self.rank[there] < self.rank[here]:
            return None
        if self.rank[there] == self.rank[here]:
            return "%s and %s are one layer" % (here, there)
        return "%s is above %s" % (there, here)


def sources(root):
    for top, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in SKIP and not d.startswith("build"))
        for name in sorted(files):
            if name.endswith(SOURCES):
                yield os.path.join(top, name)


def folder_of(rel):
    """The top folder of a path relative to the root ('.' for the root's own files)."""
    parts = rel.split(os.sep)
    return parts[0] if len(parts) > 1 else "."


def includes(root):
    """(file, line, header, file included), all relative to the root, for each
    include of a file of the tree."""
    for path in sources(root):
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        for m in INCLUDE.finditer(text):
            quoted, angled = m.group(1), m.group(2)
            # As the compiler looks: a quoted name beside the file first, then
            # from the root (the include directory); an angled one only there.
            places = [os.path.join(os.path.dirname(path), quoted)] if quoted else []
            places.append(os.path.join(root, quoted or angled))
            target = next((os.path.normpath(p) for p in places if os.path.isfile(p)), None)
            if target is None:
                continue  # a system header
            rel = os.path.relpath(target, root)
            if rel.startswith(os.pardir + os.sep):
                continue
            line = text.count("\n", 0, m.start()) + 1
            yield os.path.relpath(path, root), line, quoted or angled, rel


def circles(edges):
    """The strongly connected groups of more than one folder (Tarjan)."""
    graph = {}
    for a, b in edges:
        graph.setdefault(a, []).append(b)
        graph.setdefault(b, [])
    index, low, stack, on_stack, groups = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for nxt in sorted(graph[node]):
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            group = []
            while True:
                top = stack.pop()
                on_stack.discard(top)
                group.append(top)
                if top == node:
                    break
            if len(group) > 1:
                groups.append(sorted(group))

    sys.setrecursionlimit(10000)
    for node in sorted(graph):
        if node not in index:
            visit(node)
    return groups


def unplaced(layers, folders):
    return ["%s: a folder with sources that %s does not place" % (f, ORDER)
            for f in sorted(set(folders)) if f not in layers.rank]


def check_includes(root, layers):
    report, edges, folders = [], {}, [folder_of(os.path.relpath(p, root)) for p in sources(root)]
    for rel, line, header, target in includes(root):
        here, there = folder_of(rel), folder_of(target)
        folders.append(there)
        why = layers.breach(here, there)
        if why:
            report.append("%s:%d: includes %s: %s" % (rel, line, header, why))
        if here != there:
            edges.setdefault((here, there), "%s includes %s" % (rel, header))
    report[:0] = unplaced(layers, folders)
    for group in circles(edges):
        report.append("folders that include each other: %s" % ", ".join(group))
        for (a, b), example in sorted(edges.items()):
            if a in group and b in group:
                report.append("  %s -> %s: %s" % (a, b, example))
    return report


def source_of(root, obj):
    """The source an object file was built from: the longest tail of its path
    that, less the object suffix, names a file of the tree."""
    stem, ext = os.path.splitext(os.path.abspath(obj))
    if ext not in (".o", ".obj"):
        return None
    parts = stem.split(os.sep)
    for start in range(1, len(parts)):
        rel = os.path.join(*parts[start:])
        if os.path.isfile(os.path.join(root, rel)):
            return rel
    return None


def symbols(obj):
    """The global symbols an object defines strongly, and those it uses."""
    out = subprocess.run(["nm", "-P", "-g", obj], capture_output=True, text=True, check=True).stdout
    defined, used = set(), set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) < 2:
            continue
        if parts[1] == "U":
            used.add(parts[0])
        elif parts[1] in STRONG:
            defined.add(parts[0])
    return defined, used


def demangled(names):
    names = sorted(names)
    if not names or not shutil.which("c++filt"):
        return {n: n for n in names}
    out = subprocess.run(["c++filt"], input="\n".join(names) + "\n", capture_output=True,
                         text=True).stdout.splitlines()
    return dict(zip(names, out)) if len(out) == len(names) else {n: n for n in names}


def check_calls(root, layers, objects):
    placed = {}
    for obj in objects:
        rel = source_of(root, obj)
        if rel is None:
            raise Unusable("no source of the tree for the object %s" % obj)
        placed[obj] = rel
    definers, uses = {}, {}
    for obj, rel in placed.items():
        defined, used = symbols(obj)
        for name in defined:
            definers.setdefault(name, []).append(rel)
        uses[rel] = used
    breaches = []
    for rel, used in sorted(uses.items()):
        for name in used:
            for there in definers.get(name, ()):
                why = layers.breach(folder_of(rel), folder_of(there))
                if why:
                    breaches.append((rel, name, there, why))
    names = demangled({name for _, name, _, _ in breaches})
    report = unplaced(layers, [folder_of(rel) for rel in placed.values()])
    report += sorted("%s: uses %s of %s: %s" % (rel, names[name], there, why)
                     for rel, name, there, why in breaches)
    return report


def main(argv):
    calls = "--calls" in argv
    if calls:
        at = argv.index("--calls")
        # A list handed over by the build comes as one argument, ';' between.
        objects = [o for arg in argv[at + 1:] for o in arg.split(";") if o]
        argv = argv[:at]
    root = os.path.abspath(argv[0] if argv else os.path.join(os.path.dirname(__file__), ".."))
    try:
        layers = Layers(root)
        if not calls:
            report = check_includes(root, layers)
        elif not sys.platform.startswith("linux") or not shutil.which("nm"):
            print("SKIP: the call check needs nm on Linux")
            return 77
        elif not objects:
            raise Unusable("--calls names no object file")
        else:
            report = check_calls(root, layers, objects)
    except Unusable as e:
        print("check-layers: %s" % e, file=sys.stderr)
        return 2
    for line in report:
        print(line)
    return 1 if report else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
