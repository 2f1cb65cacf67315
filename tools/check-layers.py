#!/usr/bin/env python3
"""Checks that the folders form layers: no folder includes, directly or
through others, a folder that includes it. Reads every #include "..." of the
sources under the given root (the repository by default) and prints each
circle of folders with the includes that close it; status 1 when there is
one.

    check-layers.py [ROOT]
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
SOURCES = (".h", ".hpp", ".cpp", ".cc")
SKIP = {".git", "__pycache__"}


def sources(root):
    for top, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in SKIP and not d.startswith("build"))
        for name in sorted(files):
            if name.endswith(SOURCES):
                yield os.path.join(top, name)


def folder_of(root, path):
    return os.path.relpath(os.path.dirname(path), root)


def include_edges(root):
    """(from folder, to folder) -> the first 'file includes header' seen."""
    edges = {}
    for path in sources(root):
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        here = folder_of(root, path)
        for header in INCLUDE.findall(text):
            # As the compiler looks: beside the file first, then from the root.
            local = os.path.join(os.path.dirname(path), header)
            target = local if os.path.exists(local) else os.path.join(root, header)
            if not os.path.exists(target):
                continue  # a system header named with quotes
            there = folder_of(root, os.path.normpath(target))
            if there != here:
                edges.setdefault((here, there), "%s includes %s" % (
                    os.path.relpath(path, root), header))
    return edges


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


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), ".."))
    edges = include_edges(root)
    groups = circles(edges)
    for group in groups:
        print("folders that include each other: %s" % ", ".join(group))
        for (a, b), example in sorted(edges.items()):
            if a in group and b in group:
                print("  %s -> %s: %s" % (a, b, example))
    return 1 if groups else 0


if __name__ == "__main__":
    sys.exit(main())
