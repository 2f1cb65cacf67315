#!/usr/bin/env python3
"""The command line of nert-tables at its edges.

A refusal is one line on standard error, exit status 1 (not a crash) and no
output directory; an accepted call writes the directory and prints nothing.
An option given last lacks its value; a seed must fit 64 bits; the triplet
database holds from 1 to 23999 rows, and nert runs on a directory of either
end.
"""
import argparse
import os
import subprocess
import sys
import tempfile

USAGE = "usage: nert-tables <outDir> [--triplets N] [--seed S]"
SEED_RANGE = "--seed must be a whole number from 0 to 18446744073709551615, not '{}'"
TRIPLET_RANGE = "--triplets must be a whole number from 1 to 23999, not '{}'"

# Arguments after the output directory, and the line of a refusal (None: accepted).
CASES = [
    (["--triplets"], f"--triplets needs a value ({USAGE})"),
    (["--seed"], f"--seed needs a value ({USAGE})"),
    (["--triplets", "5", "--seed"], f"--seed needs a value ({USAGE})"),
    (["--seed", "7", "--triplets"], f"--triplets needs a value ({USAGE})"),
    (["--seed", "18446744073709551615"], None),
    (["--seed", "18446744073709551616"], SEED_RANGE.format("18446744073709551616")),
    (["--seed", "18446744073709551625"], SEED_RANGE.format("18446744073709551625")),
    (["--seed", "36893488147419103232"], SEED_RANGE.format("36893488147419103232")),
    (["--seed", "184467440737095516150"], SEED_RANGE.format("184467440737095516150")),
    (["--seed", "99999999999999999999999"], SEED_RANGE.format("99999999999999999999999")),
    (["--triplets", "1"], None),
    (["--triplets", "0"], TRIPLET_RANGE.format("0")),
    (["--triplets", "23999"], None),
    (["--triplets", "24000"], TRIPLET_RANGE.format("24000")),
]


def database_rows(path):
    """Rows of a generated table: the lines after the FORMAT line's blank line."""
    with open(path) as f:
        text = f.read()
    body = text[text.index("\nFORMAT ") :].split("\n\n", 1)[1]
    return len([line for line in body.split("\n") if line.strip()])


# Seconds a run may take; one still running then is killed (and the test fails).
TIMEOUT = 600

# The database size of the accepted cases that set one.
DATABASE_ROWS = {("--triplets", "1"): 1, ("--triplets", "23999"): 23999}


def nert_problem(nert, tables, shifts, work):
    """None when nert predicts over the table directory, else what went wrong."""
    os.makedirs(work)
    argv = [os.path.abspath(nert), "-in", os.path.abspath(shifts), "-tabDir", tables]
    run = subprocess.run(argv, cwd=work, capture_output=True, text=True, timeout=TIMEOUT)
    if run.returncode != 0 or "Can't" in run.stderr:
        return f"nert ended with status {run.returncode}: {run.stderr[-300:]!r}"
    if not os.path.exists(os.path.join(work, "predNERT.tab")):
        return "nert wrote no summary"
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--nert-tables", required=True)
    ap.add_argument("--nert", help="also run nert over the directories of the database's ends")
    ap.add_argument("--shifts", help="the input table of those runs")
    args = ap.parse_args()

    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        for n, (options, refusal) in enumerate(CASES):
            out = os.path.join(tmp, f"tables-{n}")
            run = subprocess.run(
                [args.nert_tables, out] + options, capture_output=True, text=True,
                timeout=TIMEOUT
            )
            got = (run.returncode, run.stdout, run.stderr, os.path.exists(out))
            if refusal is None:
                want = (0, "", "", True)
            else:
                want = (1, "", f"nert-tables: {refusal}\n", False)
            problem = None
            if got != want:
                problem = f"got {got!r}, expected {want!r}"
            elif tuple(options) in DATABASE_ROWS:
                rows = database_rows(os.path.join(out, "orven.tab"))
                wanted = DATABASE_ROWS[tuple(options)]
                if rows != wanted:
                    problem = f"orven.tab has {rows} rows, expected {wanted}"
                elif args.nert:
                    problem = nert_problem(args.nert, out, args.shifts, out + "-run")
            if problem:
                failures += 1
                print(f"FAIL {' '.join(options)}: {problem}")
    if failures:
        print(f"{failures} of {len(CASES)} cases failed")
        return 1
    print(f"all {len(CASES)} cases passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
