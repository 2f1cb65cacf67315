#!/usr/bin/env python3
"""The layer check on small trees of its own, each with its own order: an
include or a call that runs down or stays in its folder passes; one that goes
up, or sideways within a layer, from a folder the order does not place or
into a folder outside the library fails and is named; includes are read
however the preprocessor allows them to be written, and system headers are
left alone. The call cases compile their objects with g++ and are skipped
without it or nm.

    check_layers_test.py --check tools/check-layers.py
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

ORDER = """# bottom up
base
files
tables
orven structure
shifts ann
app
outside: tools tests
"""


def inc(header):
    return '#include "%s"' % header


# The files of each include case: path -> lines. A header is whatever file a
# case names, so only the includes matter.
BELOW = {"base/a.h": [], "files/b.h": [inc("base/a.h")], "structure/s.h": [], "tests/x.h": []}
INCLUDE_CASES = [
    # (name, files added to BELOW, expected status, lines the report must hold)
    ("down and within a folder", {
        "tables/c.cpp": [inc("files/b.h"), "#include <base/a.h>", inc("c.h"), inc("tables/c.h")],
        "tables/c.h": [],
        "orven/o.h": [inc("tables/c.h"), "#include <vector>", "#include <sys/types.h>"],
        "shifts/t.cpp": ["  #  include <structure/s.h>", inc("orven/o.h")],
        "app/main.cpp": [inc("shifts/t.cpp"), "x = 1; // #include \"tests/x.h\""],
        "tests/unit/t.cpp": [inc("Local.h"), inc("app/main.cpp"), inc("tools/g.h")],
        "tests/unit/Local.h": [], "tools/g.h": [inc("base/a.h")],
    }, 0, []),
    ("up, quoted", {"base/up.cpp": [inc("files/b.h")]}, 1,
     ["base/up.cpp:1: includes files/b.h: files is above base"]),
    ("up, in angle brackets", {"base/up.cpp": ["#include <vector>", "#include <files/b.h>"]}, 1,
     ["base/up.cpp:2: includes files/b.h: files is above base"]),
    ("up, with blanks around the hash", {"base/up.cpp": ["", '  #  include "files/b.h"']}, 1,
     ["base/up.cpp:2: includes files/b.h: files is above base"]),
    ("up, with tabs and no blank before the name",
     {"base/up.cpp": ['\t#\tinclude\t"tables/c.h"', '#include"files/b.h"'], "tables/c.h": []}, 1,
     ["base/up.cpp:1: includes tables/c.h: tables is above base",
      "base/up.cpp:2: includes files/b.h: files is above base"]),
    ("up, through the file's own folder", {"files/up.cpp": [inc("../tables/c.h")], "tables/c.h": []}, 1,
     ["files/up.cpp:1: includes ../tables/c.h: tables is above files"]),
    ("sideways in one layer", {"orven/o.cpp": [inc("structure/s.h")],
                               "shifts/t.h": [], "ann/n.cpp": ["#include <shifts/t.h>"]}, 1,
     ["orven/o.cpp:1: includes structure/s.h: orven and structure are one layer",
      "ann/n.cpp:1: includes shifts/t.h: ann and shifts are one layer"]),
    ("a folder the order does not place", {"extra/e.cpp": [inc("base/a.h")]}, 1,
     ["extra: a folder with sources that tools/layers.txt does not place"]),
    ("a library folder includes an outside one", {"app/main.cpp": [inc("tests/x.h")]}, 1,
     ["app/main.cpp:1: includes tests/x.h: tests is outside the library"]),
    ("a circle", {"base/a.h": [inc("files/b.h")]}, 1,
     ["base/a.h:1: includes files/b.h: files is above base",
      "folders that include each other: base, files",
      "  base -> files: base/a.h includes files/b.h",
      "  files -> base: files/b.h includes base/a.h"]),
]

# The sources of the call cases, each built into an object.
DOWN = {
    "base/a.cpp": 'extern "C" int puts(const char*);\n'
                  'int baseValue() { return puts("a system function, no library object\'s"); }\n',
    "files/b.cpp": "int baseValue();\nint filesValue() { return baseValue() + 1; }\n",
    "app/main.cpp": "int filesValue();\nint baseValue();\n"
                    "int appValue() { return filesValue() + baseValue(); }\n",
}
CALL_CASES = [
    ("calls down", {}, 0, []),
    ("a call up", {"base/up.cpp": "int filesValue();\nint baseUp() { return filesValue(); }\n"}, 1,
     ["base/up.cpp: uses filesValue() of files/b.cpp: files is above base"]),
    ("a call sideways", {"shifts/t.cpp": "int annValue();\nint shiftsValue() { return annValue(); }\n",
                         "ann/n.cpp": "int annValue() { return 2; }\n"}, 1,
     ["shifts/t.cpp: uses annValue() of ann/n.cpp: shifts and ann are one layer"]),
    # A weak definition comes from a header or a template: the include check's.
    ("a weak definition above",
     {"files/w.cpp": "template <class T> int twice(T x) { return 2 * x; }\n"
                     "template int twice<int>(int);\n",
      "base/w.cpp": "template <class T> int twice(T);\nint baseTwice() { return twice(1); }\n"}, 0, []),
    ("a call from a folder the order does not place",
     {"extra/e.cpp": "int baseValue();\nint extraValue() { return baseValue(); }\n"}, 1,
     ["extra: a folder with sources that tools/layers.txt does not place"]),
]


def write(root, path, text):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w") as f:
        f.write(text)


def run(check, root, extra=()):
    write(root, "tools/layers.txt", ORDER)
    proc = subprocess.run([sys.executable, check, root] + list(extra), capture_output=True,
                          text=True, timeout=60)
    return proc.returncode, proc.stdout.splitlines(), proc.stderr


def verdict(name, got, want_status, want_lines):
    status, out, err = got
    if status != want_status or any(line not in out for line in want_lines):
        return ["%s: status %d, report %r %s" % (name, status, out, err.strip())]
    return []


def include_cases(check, work):
    failures = []
    for name, files, status, lines in INCLUDE_CASES:
        root = os.path.join(work, "includes", name.replace(" ", "-"))
        for path, text in dict(BELOW, **files).items():
            write(root, path, "".join(line + "\n" for line in text))
        failures += verdict(name, run(check, root), status, lines)
    return failures


def call_cases(check, work):
    compiler = shutil.which("g++")
    if not compiler or not shutil.which("nm") or not sys.platform.startswith("linux"):
        print("skipped: the call cases need g++ and nm on Linux")
        return []
    failures = []
    for name, files, status, lines in CALL_CASES:
        root = os.path.join(work, "calls", name.replace(" ", "-"))
        objects = []
        for path, text in dict(DOWN, **files).items():
            write(root, path, text)
            # Beside the tree, named as the build names them.
            obj = os.path.join(root + "-build", "lib.dir", path + ".o")
            os.makedirs(os.path.dirname(obj), exist_ok=True)
            subprocess.run([compiler, "-c", os.path.join(root, path), "-o", obj], check=True,
                           timeout=60)
            objects.append(obj)
        # Handed over as the build does, in one argument.
        failures += verdict(name, run(check, root, ["--calls", ";".join(objects)]), status, lines)
    return failures


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--check", required=True)
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="nert-layers-")
    try:
        failures = include_cases(args.check, work) + call_cases(args.check, work)
        # Without its order, the check cannot judge a tree.
        root = os.path.join(work, "no-order")
        write(root, "base/a.h", "")
        proc = subprocess.run([sys.executable, args.check, root], capture_output=True, text=True,
                              timeout=60)
        if proc.returncode != 2 or "tools/layers.txt" not in proc.stderr:
            failures.append("no order: status %d, %r" % (proc.returncode, proc.stderr))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
