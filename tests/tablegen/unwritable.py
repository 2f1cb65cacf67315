#!/usr/bin/env python3
"""nert-tables where one table cannot be written (a directory stands at its
path): one line on standard error naming the file and the system's reason,
exit status 1, nothing on standard output, the directory left as it was and
no temporary file behind. The first reference table, the triplet database and
a network weight table each stand for one stage of the writing.
"""
import argparse
import os
import subprocess
import sys
import tempfile

BLOCKED = ["randcoil.tab", "orven.tab", "ss.level2.WL1.tab"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--nert-tables", required=True)
    args = ap.parse_args()

    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        full = os.path.join(tmp, "full")
        subprocess.run([args.nert_tables, full], check=True)
        names = set(os.listdir(full))
        for n, blocked in enumerate(BLOCKED):
            if blocked not in names:
                failures += 1
                print(f"FAIL {blocked}: not a table nert-tables writes")
                continue
            out = os.path.join(tmp, f"tables-{n}")
            os.makedirs(os.path.join(out, blocked))
            run = subprocess.run([args.nert_tables, out], capture_output=True, text=True)
            got = (run.returncode, run.stdout, run.stderr)
            want = (1, "", f"nert-tables: cannot write {out}/{blocked}: Is a directory\n")
            problem = None
            if got != want:
                problem = f"got {got!r}, expected {want!r}"
            elif os.listdir(os.path.join(out, blocked)):
                problem = "the directory at the table's path is no longer empty"
            else:
                strays = sorted(set(os.listdir(out)) - names)
                if strays:
                    problem = f"left behind: {strays}"
            if problem:
                failures += 1
                print(f"FAIL {blocked}: {problem}")
    if failures:
        print(f"{failures} of {len(BLOCKED)} cases failed")
        return 1
    print(f"all {len(BLOCKED)} cases passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
