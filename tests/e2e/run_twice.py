#!/usr/bin/env python3
"""Determinism: two runs of nert on the same input write identical tables.

Runs the whole pipeline (-nertAll, a reference structure) twice, each in an
empty directory, and compares every file written, byte for byte."""
import argparse
import filecmp
import os
import subprocess
import sys
import tempfile


def run(nert, args, where):
    os.makedirs(where)
    done = subprocess.run([nert] + args, cwd=where, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=300)
    if done.returncode != 0:
        sys.exit(f"nert ended with status {done.returncode}")
    return sorted(os.listdir(where))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--nert", required=True)
    ap.add_argument("--tables", required=True)
    ap.add_argument("--data", required=True)
    a = ap.parse_args()
    args = ["-in", os.path.join(a.data, "ubiquitin", "shifts.tab"), "-tabDir", a.tables,
            "-ref", os.path.join(a.data, "ubiquitin", "model1.pdb"), "-nertAll"]
    with tempfile.TemporaryDirectory() as top:
        first = run(os.path.abspath(a.nert), args, os.path.join(top, "one"))
        second = run(os.path.abspath(a.nert), args, os.path.join(top, "two"))
        if first != second or not first:
            sys.exit(f"different files written: {first} and {second}")
        _, mismatch, errors = filecmp.cmpfiles(os.path.join(top, "one"), os.path.join(top, "two"),
                                               first, shallow=False)
        if mismatch or errors:
            sys.exit(f"tables differ between two runs: {mismatch + errors}")
        print(f"{len(first)} tables identical in two runs")


if __name__ == "__main__":
    main()
