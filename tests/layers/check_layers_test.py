#!/usr/bin/env python3
"""The layer check on small trees of its own: a circle of folders, direct or
through a third folder, fails it and is named with the includes that close
it; includes that only run down, and a header beside its file, pass.

    check_layers_test.py --check tools/check-layers.py
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile


def tree(root, files):
    for path, includes in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write("".join('#include "%s"\n' % h for h in includes) + "#include <vector>\n")


CASES = [
    # (name, files, expected status, lines the report must hold)
    ("down only", {"base/a.h": [], "files/b.h": ["base/a.h"], "app/c.cpp": ["files/b.h", "base/a.h"],
                   "tests/unit/t.cpp": ["Local.h", "app/c.cpp"], "tests/unit/Local.h": []}, 0, []),
    ("back up", {"base/a.h": ["files/b.h"], "files/b.h": ["base/a.h"]}, 1,
     ["folders that include each other: base, files",
      "  base -> files: base/a.h includes files/b.h",
      "  files -> base: files/b.h includes base/a.h"]),
    ("through a third folder", {"base/a.cpp": ["files/b.h"], "files/b.h": ["tables/c.h"],
                                "tables/c.h": ["base/a.h"], "base/a.h": [], "app/d.cpp": ["base/a.h"]},
     1, ["folders that include each other: base, files, tables",
         "  tables -> base: tables/c.h includes base/a.h"]),
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--check", required=True)
    args = ap.parse_args()
    failures = []
    work = tempfile.mkdtemp(prefix="nert-layers-")
    try:
        for name, files, status, lines in CASES:
            root = os.path.join(work, name.replace(" ", "-"))
            tree(root, files)
            proc = subprocess.run([sys.executable, args.check, root], capture_output=True,
                                  text=True, timeout=60)
            out = proc.stdout.splitlines()
            if proc.returncode != status or any(line not in out for line in lines):
                failures.append("%s: status %d, report %r" % (name, proc.returncode, out))
            if status == 1 and "app" in " ".join(out):
                failures.append("%s: a folder outside the circle was named: %r" % (name, out))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
