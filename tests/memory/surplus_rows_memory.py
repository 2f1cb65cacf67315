#!/usr/bin/env python3
"""A weight table with very many surplus rows must not make nert hold the
"Wrong size for matrix" lines it writes for them.

The table is read ahead on a thread of its own; the lines for its surplus rows
(one per weight column of every surplus row) are written when the stage takes
the table. The run below has a memory limit far below the text of those lines
but well above what the largest table itself takes in memory, so it passes
only when what is kept for the lines does not grow with their number. Its
standard error is counted while it streams, never held whole.
"""
import argparse
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import threading

# The first weight table of the first network read gets the surplus rows; it
# has 96 weight columns, so every surplus row draws 96 lines.
STEM, COLUMNS = "abp", 96
SURPLUS_ROWS = 15000

# Each warning line holds the table's path; long directory names make the
# text of the lines (about 700 MB here, so that a run keeping it needs well
# over 1 GB) many times the memory that the table itself takes once read
# (under 100 MB: one short text per cell).
LONG_NAME = "surplus-rows-" + "x" * 200
TABLE_DIR = os.path.join(LONG_NAME, LONG_NAME, "tab")

# The limit is on the data segment and private writable mappings
# (RLIMIT_DATA) rather than on the address space (RLIMIT_AS): thread stacks
# count either way, but malloc's per-thread arenas reserve address space that
# only RLIMIT_AS counts, so RLIMIT_AS would depend on the number of cores and
# on the C library. The limit leaves room (more than twice what the run
# needs) for the other tables, every thread's stack and the table read as
# text and as rows.
LIMIT_BYTES = 256 * 1024 * 1024

CHUNK = 1 << 20

# A run that has not ended by then is killed, and the test fails.
TIMEOUT_SECONDS = 600


def limit_memory():
    resource.setrlimit(resource.RLIMIT_DATA, (LIMIT_BYTES, LIMIT_BYTES))


def write_table(source, target):
    """The table as generated, followed by SURPLUS_ROWS well-formed rows."""
    shutil.copyfile(source, target)
    row = b" ".join([b"0.5"] * (COLUMNS + 1)) + b"\n"
    block = row * 1000
    with open(target, "ab") as out:
        for _ in range(SURPLUS_ROWS // 1000):
            out.write(block)
        out.write(row * (SURPLUS_ROWS % 1000))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--nert", required=True)
    ap.add_argument("--tables", required=True)
    ap.add_argument("--data", required=True)
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix="nert-memory-")
    try:
        tab_dir = TABLE_DIR
        shutil.copytree(args.tables, os.path.join(work, tab_dir))
        name = STEM + ".level1.WI.tab"
        write_table(os.path.join(args.tables, name), os.path.join(work, tab_dir, name))

        # Relative to the run directory, as the line names it.
        line = ("Wrong size for matrix %s/%s ... \n" % (tab_dir, name)).encode()
        expected = SURPLUS_ROWS * COLUMNS
        proc = subprocess.Popen(
            [os.path.abspath(args.nert), "-in",
             os.path.join(os.path.abspath(args.data), "ubiquitin", "shifts.tab"),
             "-tabDir", tab_dir],
            cwd=work, env={"PATH": os.environ.get("PATH", "/usr/bin:/bin")},
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            preexec_fn=limit_memory)
        # Killed when it runs too long, and whenever this script leaves it.
        killed = threading.Event()

        def kill():
            killed.set()
            proc.kill()

        timer = threading.Timer(TIMEOUT_SECONDS, kill)
        timer.start()
        warnings = other = 0
        carry = b""
        try:
            while True:
                chunk = proc.stderr.read(CHUNK)
                if not chunk:
                    break
                text = carry + chunk
                end = text.rfind(b"\n") + 1
                whole, carry = text[:end], text[end:]
                found = whole.count(line)
                warnings += found
                other += whole.count(b"\n") - found
                if len(carry) > CHUNK:  # no line of the run is this long
                    proc.kill()
                    break
            status = proc.wait()
        finally:
            timer.cancel()
            if proc.poll() is None:
                proc.kill()
                proc.wait()

        failures = []
        if killed.is_set():
            failures.append("the run did not end within %d s (and was killed)" % TIMEOUT_SECONDS)
        if status != 0:
            failures.append("exit status %d (0 expected)" % status)
        if not os.path.exists(os.path.join(work, "predNERT.tab")):
            failures.append("no summary table written")
        if warnings != expected:
            failures.append("%d warning lines, %d expected" % (warnings, expected))
        if carry:
            failures.append("standard error ends in an unfinished line")
        if failures:
            print("FAILED: " + "; ".join(failures))
            print("(%d other lines on standard error)" % other)
            return 1
        print("%d warning lines within a %d MB data limit" % (warnings, LIMIT_BYTES >> 20))
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
