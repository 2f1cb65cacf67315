#!/usr/bin/env python3
"""nert-tables over a table set an earlier run wrote, under a file-size limit
too small for some of its tables: it ends with status 1 and one line naming
the file and the system's reason (not by SIGXFSZ), leaves no temporary file,
and every file is either the earlier one or the new one whole.
"""
import argparse
import errno
import os
import resource
import signal
import subprocess
import sys
import tempfile

# Small enough that some network weight tables do not fit, large enough that
# the database and the first weight tables do.
LIMIT = 256 * 1024
TRIPLETS = "100"

# Seconds a run may take; one still running then is killed (and the test fails).
TIMEOUT = 600


def read_all(directory):
    files = {}
    for name in os.listdir(directory):
        with open(os.path.join(directory, name), "rb") as f:
            files[name] = f.read()
    return files


def limited():
    # Python ignores SIGXFSZ and a child inherits that: give the generator
    # the default action, which kills a program that does not guard itself.
    signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
    resource.setrlimit(resource.RLIMIT_FSIZE, (LIMIT, LIMIT))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--nert-tables", required=True)
    args = ap.parse_args()

    problems = []
    with tempfile.TemporaryDirectory() as tmp:
        out, new_set = os.path.join(tmp, "tables"), os.path.join(tmp, "new")
        for directory, seed in ((out, "1"), (new_set, "2")):
            subprocess.run([args.nert_tables, directory, "--triplets", TRIPLETS, "--seed", seed],
                           check=True, timeout=TIMEOUT)
        earlier, new = read_all(out), read_all(new_set)

        run = subprocess.run(
            [args.nert_tables, out, "--triplets", TRIPLETS, "--seed", "2"],
            capture_output=True, text=True, preexec_fn=limited, timeout=TIMEOUT)
        after = read_all(out)

        if run.returncode != 1:
            problems.append(f"status {run.returncode}, expected 1")
        lines = run.stderr.splitlines()
        failed = None
        if len(lines) == 1 and lines[0].startswith("nert-tables: cannot write "):
            path, _, reason = lines[0][len("nert-tables: cannot write "):].rpartition(": ")
            failed = os.path.basename(path)
            if os.path.dirname(path) != out or failed not in earlier:
                problems.append(f"the line names {path!r}, not a table of {out}")
            if reason != os.strerror(errno.EFBIG):
                problems.append(f"reason {reason!r}, expected {os.strerror(errno.EFBIG)!r}")
        else:
            problems.append(f"standard error {run.stderr!r}, expected one 'cannot write' line")
        if run.stdout:
            problems.append(f"standard output {run.stdout!r}")

        left = sorted(n for n in after if n.endswith(".tmp"))
        if left:
            problems.append(f"temporary files left: {left}")
        if sorted(n for n in after if not n.endswith(".tmp")) != sorted(earlier):
            problems.append("the set of files changed")
        for name in sorted(earlier):
            if name in after and after[name] not in (earlier[name], new[name]):
                problems.append(f"{name} is neither the earlier table nor the new one")
        # The limit is meant to fall in mid-run: some seeded tables replaced,
        # the one that failed (and those after it) kept.
        replaced = [n for n in earlier if earlier[n] != new[n] and after.get(n) == new[n]]
        if not replaced:
            problems.append("no table was replaced: the limit does not fall in mid-run")
        if failed in after and after[failed] != earlier[failed]:
            problems.append(f"{failed}, whose write failed, changed")

    for problem in problems:
        print("FAIL " + problem)
    if problems:
        return 1
    print("the earlier table set survived the file-size limit")
    return 0


if __name__ == "__main__":
    sys.exit(main())
