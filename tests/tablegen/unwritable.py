#!/usr/bin/env python3
"""nert-tables where one table cannot be written (a directory stands at its
path): one line on standard error naming the file and the system's reason,
exit status 1, nothing on standard output, the directory left as it was and
no temporary file behind. The first reference table, the triplet database and
a network weight table each stand for one stage of the writing. A directory
that cannot be made, and a console that cannot be written, end the same way,
each with its reason and the program's name.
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
        # Under a file where a directory should be, and on a full console.
        blocker = os.path.join(tmp, "a-file")
        open(blocker, "w").close()
        others = [
            ([os.path.join(blocker, "tables")], None,
             f"nert-tables: cannot create directory {blocker}/tables: Not a directory\n"),
            (["--help"], "/dev/full", "nert-tables: write error: No space left on device\n"),
        ]
        for argv, stdout, message in others:
            if stdout and not os.path.exists(stdout):
                continue
            with open(stdout or os.devnull, "w") as out:
                run = subprocess.run([args.nert_tables] + argv, stdout=out,
                                     stderr=subprocess.PIPE, text=True)
            if (run.returncode, run.stderr) != (1, message):
                failures += 1
                print(f"FAIL {argv}: got {(run.returncode, run.stderr)!r}, expected {message!r}")
    if failures:
        print(f"{failures} of {len(BLOCKED)} cases failed")
        return 1
    print(f"all {len(BLOCKED)} cases passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
